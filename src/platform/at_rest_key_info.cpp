/*
 * Reads and writes the small JSON file that says where a folder's key is kept and, for a password
 * without a keyring, carries the sealed key itself. read() accepts the file only if it describes
 * some way to reach the key, so callers can rely on the combination of fields they get. write()
 * builds a complete new file beside the old one and renames it over. The id links the file to its
 * keyring entry and to the sealed key.
 */
#include "platform/at_rest_key_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcAtRestKey)

namespace {

// 64 KiB; read() refuses a larger file instead of loading it into memory.
constexpr qint64 kMaxSize = 64 * 1024;

bool fail(QString *error, const QString &text)
{
    qCWarning(lcAtRestKey).noquote() << text;
    if (error)
        *error = text;
    return false;
}

} // namespace

QString AtRestKeyInfo::filePath(const QString &folder)
{
    return QDir(folder).filePath(QString::fromLatin1(kFileName));
}

bool AtRestKeyInfo::exists(const QString &folder)
{
    return QFileInfo::exists(filePath(folder));
}

QString AtRestKeyInfo::keyringEntry() const
{
    return QStringLiteral("store-key:") + id;
}

QByteArray AtRestKeyInfo::sealContext() const
{
    // Sealing and opening must use the same bytes, so a change to the id or to this prefix makes
    // keys that are already sealed impossible to open.
    return QByteArrayLiteral("kestrun at-rest key:") + id.toUtf8();
}

std::optional<AtRestKeyInfo> AtRestKeyInfo::read(const QString &folder, QString *error)
{
    // Cleared first because callers tell the two nullopt cases apart by it: unlock() takes an
    // empty error to mean that there is no file yet and sets up a new protection.
    if (error)
        error->clear();
    const QString path = filePath(folder);
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSize) {
        fail(error, QStringLiteral("cannot read %1").arg(path));
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    const QJsonObject json = doc.object();
    AtRestKeyInfo info;
    info.id = json.value(QStringLiteral("id")).toString();
    info.inKeyring = json.value(QStringLiteral("keyring")).toBool();
    const QJsonValue password = json.value(QStringLiteral("password"));
    if (password.isObject()) {
        info.password = PasswordSeal::Params::fromJson(password.toObject());
        info.sealedKey = QByteArray::fromBase64(
            password.toObject().value(QStringLiteral("sealed")).toString().toLatin1());
    }
    // A password object is present, but fromJson made no parameters from it.
    const bool passwordBroken = password.isObject() && !info.password;
    // Without a keyring the file must carry both the password parameters and the sealed key. With
    // the keyring flag set, it is complete without either.
    const bool nothingOpens = !info.inKeyring && (!info.password || info.sealedKey.isEmpty());
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() || info.id.isEmpty() ||
        passwordBroken || nothingOpens) {
        fail(error, QStringLiteral("%1 is damaged").arg(path));
        return std::nullopt;
    }
    return info;
}

bool AtRestKeyInfo::write(const QString &folder, QString *error) const
{
    QJsonObject json{{QStringLiteral("version"), 1},
                     {QStringLiteral("id"), id},
                     {QStringLiteral("keyring"), inKeyring}};
    if (password) {
        QJsonObject seal = password->toJson();
        if (!sealedKey.isEmpty())
            seal.insert(QStringLiteral("sealed"), QString::fromLatin1(sealedKey.toBase64()));
        json.insert(QStringLiteral("password"), seal);
    }
    const QByteArray bytes = QJsonDocument(json).toJson(QJsonDocument::Indented);
    const QString path = filePath(folder);
    const QByteArray native = QFile::encodeName(path);
    const QByteArray temp = native + ".new-" + QByteArray::number(::getpid());
    ::unlink(temp.constData());
    // The process id keeps writers in different processes apart, and the unlink above clears a
    // leftover that O_EXCL would refuse. The mode gives access to the owner only.
    const int fd =
        ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return fail(error, QStringLiteral("cannot create %1: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    const char *data = bytes.constData();
    size_t left = size_t(bytes.size());
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok) {
            data += n;
            left -= size_t(n);
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    // The data is synced before this point, and rename swaps the name in one step, so a reader
    // finds either the old content or the new. Unlike link in AtRestKey::loadOrCreate, it is meant
    // to replace an existing file.
    if (!ok || ::rename(temp.constData(), native.constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(temp.constData());
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, reason));
    }
    const QByteArray nativeFolder = QFile::encodeName(folder);
    // The rename is an entry in the folder, so the folder is synced as well to make it durable.
    const int dirFd = ::open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}
