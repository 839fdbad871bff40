/*
 * Answers each setting from its environment variable first and from the compiled-in default
 * otherwise. Nothing is cached, so a variable changed while the program runs counts from the next
 * call.
 */
#include "core/build_settings.h"

#include "kestrun_config.h"
#include "platform/private_folder.h"

#include <QDir>
#include <QStandardPaths>

namespace {

// An empty variable counts as unset: it yields the fallback and so cannot blank out a default.
QString fromEnv(const char *name, const char *fallback)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QString::fromUtf8(fallback) : QString::fromUtf8(value);
}

} // namespace

QString BuildSettings::apiUrl()
{
    return fromEnv("KESTRUN_API_URL", KESTRUN_DEFAULT_API_URL);
}
QString BuildSettings::aiUrl()
{
    return fromEnv("KESTRUN_AI_URL", KESTRUN_DEFAULT_AI_URL);
}
QString BuildSettings::reportDsn()
{
    return fromEnv("KESTRUN_REPORT_DSN", KESTRUN_DEFAULT_REPORT_DSN);
}
QString BuildSettings::websiteUrl()
{
    return fromEnv("KESTRUN_WEBSITE_URL", KESTRUN_DEFAULT_WEBSITE_URL);
}
QString BuildSettings::supportMail()
{
    return fromEnv("KESTRUN_SUPPORT_MAIL", KESTRUN_DEFAULT_SUPPORT_MAIL);
}
QString BuildSettings::registerUrl()
{
    return fromEnv("KESTRUN_REGISTER_URL", KESTRUN_DEFAULT_REGISTER_URL);
}
QString BuildSettings::imageUrl()
{
    return fromEnv("KESTRUN_IMAGE_URL", KESTRUN_DEFAULT_IMAGE_URL);
}
QString BuildSettings::chatGroupImageUrl()
{
    return fromEnv("KESTRUN_CHAT_GROUP_IMAGE_URL", KESTRUN_DEFAULT_CHAT_GROUP_IMAGE_URL);
}
QByteArray BuildSettings::updatePublicKey()
{
    // Read as raw bytes, since the key is wanted as PEM bytes and not as a QString. An empty
    // variable falls back to the built-in key.
    const QByteArray value = qgetenv("KESTRUN_UPDATE_PUBLIC_KEY");
    return value.isEmpty() ? QByteArray(KESTRUN_DEFAULT_UPDATE_PUBLIC_KEY) : value;
}
QString BuildSettings::version()
{
    return QStringLiteral(KESTRUN_VERSION);
}

QString BuildSettings::dataDir()
{
    QString dir = QString::fromLocal8Bit(qgetenv("KESTRUN_DATA_DIR"));
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Runs at every call, so a folder deleted in the meantime is asked for again before its path
    // is returned.
    PrivateFolder::ensure(dir, PrivateFolder::Existing::Restrict);
    return dir;
}
