/*
 * Downloads one http or https address into a newly made private temporary folder and hands back
 * the path or an error text. downloadFile is the callback front of the coroutine download, which
 * does the work in a fixed order: check the address, ask with HEAD, create the folder, stream the
 * GET body to disk, rename. The HEAD and the GET share one request, so redirects and time-outs
 * apply alike. Failures travel as a Result with an empty path, and the first one ends the run.
 */
#include "cloud/file_downloader.h"

#include "async/start_owned.h"
#include "cloud/connect_timeout.h"
#include "core/logging.h"
#include "platform/loopback_guard.h"
#include "platform/private_folder.h"

#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace {

int statusOf(const QNetworkReply *reply)
{
    // Yields 0 when no HTTP response arrived, because the attribute is then invalid; failureOf
    // relies on that to tell a network failure from a bad status.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Empty when the reply is a success.
QString failureOf(const QNetworkReply *reply)
{
    // Tested first because the time-out works by aborting the reply, which error() alone would
    // report as a plain cancellation.
    if (ConnectTimeout::expired(reply))
        return QStringLiteral("no connection within the time-out");
    const int status = statusOf(reply);
    if (status != 0 && (status < 200 || status > 299))
        return QStringLiteral("HTTP status %1").arg(status);
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    return QString();
}

FileDownloader::Result failed(const QString &error)
{
    return {QString(), error};
}

} // namespace

FileDownloader::FileDownloader(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{}

QString FileDownloader::fileNameFromUrl(const QString &url)
{
    QString text = url;
    while (text.endsWith(QLatin1Char('/')) || text.endsWith(QLatin1Char('\\')))
        text.chop(1);
    // Both separators count, so the name can hold neither and stays a single path component. With
    // none found, cut is -1 and mid(0) keeps the whole text.
    const qsizetype cut =
        std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    const QString name = text.mid(cut + 1);
    // "." and ".." would put the file beside the temporary folder instead of
    // in it.
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        return QString();
    return name;
}

void FileDownloader::downloadFile(const QString &url, Error error, Progress progress,
                                  Success success)
{
    // At most one of the two callbacks runs, and either may be empty.
    startOwned(
        this, download(url, std::move(progress)),
        [error = std::move(error), success = std::move(success)](const Result &result) {
            if (result.ok()) {
                if (success)
                    success(result.path);
            } else if (error) {
                error(result.error);
            }
        },
        QStringLiteral("downloadFile"));
}

// The parameters are taken by value because the coroutine outlives the caller's statement; a
// reference could dangle after the first suspension.
QCoro::Task<FileDownloader::Result> FileDownloader::download(QString url, Progress progress)
{
    // The downloader can be destroyed during any co_await, so self is checked after each one
    // before a member is used.
    QPointer<FileDownloader> self(this);
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() ||
        (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")))
        co_return failed(QStringLiteral("not an http or https address"));
    const QString name = fileNameFromUrl(url);
    if (name.isEmpty())
        co_return failed(QStringLiteral("the address names no file"));
    const QString what = address.path();
    QString refused = co_await LoopbackGuard::refusalForHost(address.host());
    if (!self)
        co_return failed(QStringLiteral("cancelled"));
    if (!refused.isEmpty())
        co_return failed(refused);

    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // Limits the silence between bytes, not the total time, so a slow but steady download is not
    // cut off.
    request.setTransferTimeout(m_readTimeoutMs);

    QNetworkReply *head = m_network->head(request);
    QPointer<QNetworkReply> headGuard(head);
    ConnectTimeout::watch(head, m_connectTimeoutMs);
    co_await head;
    if (!self || !headGuard)
        co_return failed(QStringLiteral("cancelled"));
    // Deletion waits for the event loop, so head stays readable below, where nothing suspends.
    head->deleteLater();
    if (const QString failure = failureOf(head); !failure.isEmpty())
        co_return failed(QStringLiteral("HEAD ") + what + QStringLiteral(": ") + failure);
    if (head->hasRawHeader("Content-Disposition")) {
        const QByteArray disposition = head->rawHeader("Content-Disposition");
        const qsizetype at = disposition.indexOf("filename=");
        if (at < 0)
            co_return failed(QStringLiteral("Content-Disposition names no file"));
        // Read for the record only: the saved file is named after the URL.
        QByteArray offered = disposition.mid(at + 9);
        // For `attachment; filename="a.exe"; size=5` the match is at 12, the text from 21 on is
        // cut at the semicolon, and the quotes are dropped when logging.
        offered = offered.left(offered.indexOf(';') < 0 ? offered.size() : offered.indexOf(';'));
        qCInfo(lcHttp).noquote() << "server names the file"
                                 << QString::fromUtf8(offered.trimmed()).remove(QLatin1Char('"'));
    }

    // A folder of our own for each download: a name in the shared temporary
    // folder could be taken first by someone else, as a symbolic link to a
    // file of ours that the download would then overwrite, or as a file
    // they can swap after the signature check.
    QString folderError;
    const QString folder = PrivateFolder::createUnique(
        QDir::tempPath(), QStringLiteral("kestrun-download-"), &folderError);
    if (folder.isEmpty())
        co_return failed(folderError);
    const QString path = QDir(folder).filePath(name);
    // Written under a working name and renamed once complete, so the file
    // appears whole or not at all.
    const QString partial = path + QStringLiteral(".part");
    auto file = std::make_shared<QFile>();
    QString createError;
    if (!PrivateFolder::createNewFile(partial, *file, &createError)) {
        QDir(folder).removeRecursively();
        co_return failed(createError);
    }

    QNetworkReply *reply = m_network->get(request);
    QPointer<QNetworkReply> guard(reply);
    ConnectTimeout::watch(reply, m_connectTimeoutMs);
    // Writes the body as it arrives instead of holding it in memory. The bodies of other statuses
    // are read but not stored. A short write aborts the reply, so the wait below ends and
    // failureOf reports it.
    connect(reply, &QNetworkReply::readyRead, reply, [reply, file] {
        const QByteArray bytes = reply->readAll();
        if (statusOf(reply) >= 200 && statusOf(reply) <= 299 && file->write(bytes) != bytes.size())
            reply->abort();
    });
    if (progress)
        connect(reply, &QNetworkReply::downloadProgress, reply, progress);
    co_await reply;
    if (!self || !guard)
        co_return failed(QStringLiteral("cancelled"));
    reply->deleteLater();
    QString failure = failureOf(reply);
    if (failure.isEmpty()) {
        // Picks up bytes that readyRead did not deliver. The flush brings out errors, such as a
        // full disk, that QFile's buffer would otherwise hide until close.
        const QByteArray rest = reply->readAll();
        if (file->write(rest) != rest.size() || !file->flush())
            failure = QStringLiteral("cannot write ") + partial + QStringLiteral(": ") +
                      file->errorString();
    }
    // Closed before the rename, since Windows does not rename a file that is open this way.
    file->close();
    if (failure.isEmpty() && !QFile::rename(partial, path))
        failure = QStringLiteral("cannot rename ") + partial;
    if (!failure.isEmpty()) {
        QDir(folder).removeRecursively();
        co_return failed(QStringLiteral("GET ") + what + QStringLiteral(": ") + failure);
    }
    co_return Result{path, QString()};
}
