/*
 * Turns an exception into a log entry, a line in a local file and a JSON event posted over HTTP.
 * guard() hands whatever a callback throws to capture(), which works out the type and text and
 * passes them to captureMessage(); that method then calls writeReport() and send(). All state
 * lives in one shared instance. init() has to run first to supply the data folder and the
 * endpoint; until then a report is only counted, logged and signalled.
 */
#include "platform/error_reporter.h"

#include "platform/private_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>
#include <cxxabi.h>
#include <memory>

// The platform layer sits below core's logging categories.
Q_LOGGING_CATEGORY(lcReport, "kestrun.report")

namespace {

// Yields the readable form of a mangled type name, so "St13runtime_error" becomes
// "std::runtime_error". A name that cannot be demangled is returned as it came.
QString demangled(const char *name)
{
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so the pointer must release it with
    // std::free and not delete.
    std::unique_ptr<char, void (*)(void *)> text(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && text ? QString::fromUtf8(text.get()) : QString::fromUtf8(name);
}

} // namespace

ErrorReporter &ErrorReporter::instance()
{
    static ErrorReporter reporter;
    return reporter;
}

// Both outputs are written only on success, and either pointer may be null. The last path segment
// is the project and whatever precedes it stays as a prefix: "/sub/42" becomes
// "/sub/api/42/store/", while a path ending in a slash has no project and is refused.
bool ErrorReporter::parseDsn(const QString &dsn, QUrl *storeUrl, QString *publicKey)
{
    const QUrl url(dsn, QUrl::StrictMode);
    if (!url.isValid() || url.userName().isEmpty() || url.host().isEmpty())
        return false;
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return false;
    QString path = url.path();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString project = path.mid(slash + 1);
    if (project.isEmpty())
        return false;
    QUrl store;
    store.setScheme(url.scheme());
    store.setHost(url.host());
    // port() is -1 when the DSN names none, and setting -1 leaves the scheme's default port in
    // force.
    store.setPort(url.port());
    store.setPath(path.left(slash) + QStringLiteral("/api/") + project + QStringLiteral("/store/"));
    if (storeUrl)
        *storeUrl = store;
    if (publicKey)
        *publicKey = url.userName();
    return true;
}

// May be called again with new options. The old endpoint and key are dropped first, and parseDsn()
// writes nothing on failure, so an unusable DSN leaves m_storeUrl invalid and send() does nothing.
void ErrorReporter::init(const Options &options)
{
    m_options = options;
    m_storeUrl = QUrl();
    m_publicKey.clear();
    if (!options.dsn.isEmpty() && !parseDsn(options.dsn, &m_storeUrl, &m_publicKey))
        qCWarning(lcReport) << "error-report DSN is not usable; reports stay local";
    if (m_storeUrl.isValid() && !m_network)
        m_network = new QNetworkAccessManager(this);
    m_initialized = true;
}

QString ErrorReporter::reportFilePath() const
{
    return QDir(m_options.dataDir).filePath(QStringLiteral("error_reports.log"));
}

// Rethrowing is how the type behind an exception_ptr is found. A null pointer throws nothing and
// is reported as "unknown" with an empty message.
void ErrorReporter::capture(std::exception_ptr error, const QString &where)
{
    QString type = QStringLiteral("unknown");
    QString message;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        type = demangled(typeid(e).name());
        message = QString::fromUtf8(e.what());
    } catch (...) {
        // Something thrown that is not a std::exception has no what(), but the C++ runtime still
        // knows its type: throw 42 is reported as "int". If the runtime gives no type, "unknown"
        // stays.
        if (const std::type_info *info = abi::__cxa_current_exception_type())
            type = demangled(info->name());
        message = QStringLiteral("non-standard exception");
    }
    captureMessage(type, message, where);
}

void ErrorReporter::captureMessage(const QString &type, const QString &message,
                                   const QString &where)
{
    // The file line and the sent event share this id, so the two can be matched. Id128 is 32 hex
    // digits without braces or dashes.
    const QString eventId = QUuid::createUuid().toString(QUuid::Id128);
    // Raised before reported() is emitted, because that signal announces changes of the
    // reportCount property and its listeners must read the new value.
    ++m_reportCount;
    qCCritical(lcReport).noquote() << "unhandled error in" << where << ":" << type << message;
    writeReport(type, message, where, eventId);
    send(type, message, where, eventId);
    emit reported(type, message);
}

// The exception ends here, so callers must look at the return value to learn that fn stopped
// midway. An empty fn also counts as a failure, since calling it throws std::bad_function_call.
bool ErrorReporter::guard(const std::function<void()> &fn, const QString &where)
{
    try {
        fn();
        return true;
    } catch (...) {
        capture(std::current_exception(), where);
        return false;
    }
}

void ErrorReporter::writeReport(const QString &type, const QString &message, const QString &where,
                                const QString &eventId)
{
    if (m_options.dataDir.isEmpty())
        return;
    PrivateFolder::ensure(m_options.dataDir);
    QFile file(reportFilePath());
    // Must be asked before open(), which creates the file. Only a file made here has its
    // permissions narrowed.
    const bool existed = file.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        qCWarning(lcReport) << "cannot write the error report file" << file.fileName();
        return;
    }
    if (!existed)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // The arg() overload with several strings fills all places in one pass, so a "%1" inside a
    // message is not taken for a placeholder.
    const QString line = QStringLiteral("%1 [%2] %3 in %4: %5\n")
                             .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                                  eventId, type, where, message);
    file.write(line.toUtf8());
}

// Posts the event without waiting and without a retry; the outcome arrives later through sent().
// Nothing is emitted when there is no endpoint.
void ErrorReporter::send(const QString &type, const QString &message, const QString &where,
                         const QString &eventId)
{
    if (!m_storeUrl.isValid() || !m_network)
        return;
    QJsonObject exception{{QStringLiteral("type"), type}, {QStringLiteral("value"), message}};
    const QJsonObject event{
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("level"), QStringLiteral("error")},
        {QStringLiteral("logger"), QStringLiteral("kestrun")},
        {QStringLiteral("release"), m_options.release},
        {QStringLiteral("tags"), QJsonObject{{QStringLiteral("where"), where}}},
        {QStringLiteral("exception"),
         QJsonObject{{QStringLiteral("values"), QJsonArray{exception}}}},
    };
    QNetworkRequest request(m_storeUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-Sentry-Auth",
                         QStringLiteral("Sentry sentry_version=7, sentry_client=kestrun/%1, "
                                        "sentry_key=%2")
                             .arg(m_options.release, m_publicKey)
                             .toUtf8());
    // After 15 seconds without progress the transfer is aborted, so finished() still fires and the
    // reply gets freed.
    request.setTransferTimeout(15000);
    QNetworkReply *reply =
        m_network->post(request, QJsonDocument(event).toJson(QJsonDocument::Compact));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // The reply is the sender of the running signal, so it must be deleted later from the
        // event loop and not on the spot.
        reply->deleteLater();
        const bool ok = reply->error() == QNetworkReply::NoError;
        if (!ok)
            qCWarning(lcReport) << "error report not delivered:" << reply->errorString();
        emit sent(ok);
    });
}
