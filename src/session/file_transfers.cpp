#include "session/file_transfers.h"

#include "async/start_owned.h"
#include "core/file_pick_prompt.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/shell_quote.h"
#include "core/translator.h"
#include "platform/file_manager.h"
#include "session/term_info.h"
#include "session/transfer_names.h"
#include "ssh/sftp_client.h"
#include "ssh/sftp_packet.h"
#include "ssh/ssh_connection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QStandardPaths>

using namespace std::chrono_literals;

namespace {

constexpr qint64 kReportEveryMs = 50;

// Packing a big folder takes as long as it takes; its listing is bounded.
SshExecLimits packLimits()
{
    SshExecLimits limits;
    limits.maxOutput = 16 * 1024 * 1024;
    limits.timeout = 1h;
    return limits;
}

// A free coroutine with its arguments by value: nothing it touches can be
// freed under it while it waits.
QCoro::Task<SshResult<SshExecResult>> runOn(QPointer<SshConnection> client, QString command,
                                            SshExecLimits limits = {})
{
    if (!client)
        co_return SshError(SshError::Kind::Socket, QStringLiteral("not connected"));
    co_return co_await client->exec(command, limits);
}

// Forced removal, the path one quoted word.
QCoro::Task<> removeRemote(QPointer<SshConnection> client, QString path)
{
    const QString command = QStringLiteral("rm -f -- ") + shellQuote(path);
    co_await runOn(client, command);
}

QCoro::Task<> closeRemote(QPointer<SftpClient> sftp, QByteArray handle)
{
    if (sftp)
        co_await sftp->close(handle);
}

// What went wrong, from the packing command's output: its last line, unless
// that is only tar's closing summary.
QString packFailure(const QByteArray &output)
{
    const QList<QByteArray> lines = output.trimmed().split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString text = QString::fromUtf8(*line).trimmed();
        if (!text.isEmpty() && !text.contains(QLatin1String("Exiting with failure status")))
            return text;
    }
    return QStringLiteral("packing failed");
}

} // namespace

FileTransfers::FileTransfers(TransferLink link, QObject *parent)
    : QObject(parent)
    , m_link(std::move(link))
{
    m_clock.start();
}

QString FileTransfers::sanitizeFileName(const QString &path)
{
    return TransferNames::sanitizeFileName(path);
}

std::pair<QString, QString> FileTransfers::getParentDirAndFolderName(const QString &remotePath)
{
    return TransferNames::getParentDirAndFolderName(remotePath);
}

QString FileTransfers::getDownLoadPath()
{
    QString downloads = qEnvironmentVariable("KESTRUN_DOWNLOAD_DIR");
    if (downloads.isEmpty())
        downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty())
        return QString();
    return QDir::cleanPath(downloads + QStringLiteral("/KestrunDownload"));
}

bool FileTransfers::createFolder(const QString &path)
{
    if (QFileInfo(path).isDir()) {
        qCDebug(lcSession) << "Directory already exists";
        return true;
    }
    if (!QDir().mkpath(path))
        return false;
    qCDebug(lcSession) << "Directory created";
    return true;
}

void FileTransfers::updateFileTaskString(const QString &text)
{
    TermInfo *info = m_link.termInfo;
    info->setFileTranTaskString(text);
    info->ensurePresent();
}

void FileTransfers::fail(const QString &title, const QString &reason)
{
    qCWarning(lcSession).noquote() << title << reason;
    // The toast tells the user; a progress line left standing would claim
    // the transfer still runs.
    updateFileTaskString(QString());
    Notices::showToastFail(title, reason);
    emit transferFailed(title, reason);
}

void FileTransfers::begin(qint64 total)
{
    m_rate.start(total, m_clock.elapsed());
    m_lastReport = -1;
    if (m_running++ == 0)
        emit activeChanged(true);
    report(0);
}

void FileTransfers::report(qint64 done)
{
    const qint64 now = m_clock.elapsed();
    m_rate.update(done, now);
    if (m_lastReport >= 0 && now - m_lastReport < kReportEveryMs && done < m_rate.total())
        return;
    m_lastReport = now;
    emit progressChanged(m_rate.fraction(), m_rate.bytesPerSecond(), m_rate.secondsLeft());
}

void FileTransfers::end()
{
    if (m_running > 0 && --m_running == 0)
        emit activeChanged(false);
}

QCoro::Task<std::optional<QString>> FileTransfers::fetch(QString remotePath, QString localName)
{
    QPointer<FileTransfers> self(this);
    const QString title = i18n(QStringLiteral("下载失败"));
    updateFileTaskString(QStringLiteral("Download:") + localName);

    const QString folder = getDownLoadPath();
    if (folder.isEmpty()) {
        fail(title, QStringLiteral("This system has no downloads folder"));
        co_return std::nullopt;
    }
    if (!createFolder(folder)) {
        fail(title, QStringLiteral("Cannot create %1").arg(folder));
        co_return std::nullopt;
    }
    const QString name = sanitizeFileName(localName);
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + name);
    // A name from the server must not reach outside the download folder.
    if (name.isEmpty() || path == folder || !TransferNames::isInside(folder, path)) {
        fail(title, QStringLiteral("Unsafe file name: %1").arg(localName));
        co_return std::nullopt;
    }
    const QPointer<SftpClient> sftp = m_link.sftp();
    if (!sftp) {
        fail(title, QStringLiteral("%1: SFTP is not available").arg(name));
        co_return std::nullopt;
    }

    const SshResult<QByteArray> handle = co_await sftp->open(remotePath, SftpPacket::OpenRead);
    if (!self)
        co_return std::nullopt;
    if (!handle) {
        fail(title, name + QStringLiteral(": ") + handle.error().message());
        co_return std::nullopt;
    }
    const SshResult<SftpAttributes> attributes = co_await sftp->fstat(*handle);
    if (!self || !sftp)
        co_return std::nullopt;
    const qint64 size = attributes && attributes->hasSize() ? qint64(attributes->size) : -1;

    // The file gets its name only once complete: a broken transfer never
    // leaves something that looks like the finished file.
    QFile part(path + QStringLiteral(".kestrun-part"));
    if (!QDir().mkpath(QFileInfo(path).path()) ||
        !part.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        startOwned(sftp.data(), closeRemote(sftp, *handle), QStringLiteral("close remote file"));
        fail(title, QStringLiteral("%1: %2").arg(path, part.errorString()));
        co_return std::nullopt;
    }

    begin(size);
    const auto progress = [self, name, size](qint64 done) {
        if (!self)
            return;
        self->updateFileTaskString(QStringLiteral("Downloading:") + name + QLatin1Char(' ') +
                                   TransferNames::percent(done, size));
        self->report(done);
    };
    const SshError error = co_await sftp->readFile(*handle, &part, progress, size);
    if (sftp)
        co_await closeRemote(sftp, *handle);
    if (!self) {
        part.remove();
        co_return std::nullopt;
    }
    end();
    part.close();
    if (error || part.error() != QFileDevice::NoError) {
        const QString reason = error ? error.message() : part.errorString();
        part.remove();
        fail(title, name + QStringLiteral(": ") + reason);
        co_return std::nullopt;
    }
    if (QFileInfo(path).isDir() || (QFileInfo::exists(path) && !QFile::remove(path)) ||
        !part.rename(path)) {
        part.remove();
        fail(title, QStringLiteral("Cannot replace %1").arg(path));
        co_return std::nullopt;
    }
    updateFileTaskString(QString());
    co_return path;
}

QCoro::Task<> FileTransfers::downFile(QString remotePath, QString localName,
                                      DownloadComplete onDownloadComplete)
{
    QPointer<FileTransfers> self(this);
    const std::optional<QString> path = co_await fetch(remotePath, localName);
    if (!self || !path)
        co_return;
    if (onDownloadComplete)
        onDownloadComplete(*path);
    else
        FileManager::showItem(*path);
    if (self)
        emit downloadFinished(*path);
}

QCoro::Task<> FileTransfers::downFolder(QString remotePath)
{
    QPointer<FileTransfers> self(this);
    const QString title = i18n(QStringLiteral("下载失败"));
    const auto [parent, folder] = getParentDirAndFolderName(remotePath);
    if (folder.isEmpty() || folder == QLatin1String(".") || folder == QLatin1String("..")) {
        fail(title, QStringLiteral("Not a folder to download: %1").arg(remotePath));
        co_return;
    }
    updateFileTaskString(i18n(QStringLiteral("压缩中")) + QLatin1Char(':') + folder);

    // A name of our own beside the folder: an archive the user keeps there
    // under the folder's name must be neither overwritten nor removed.
    const QString archiveName =
        QStringLiteral(".%1.kestrun-%2.tar.gz")
            .arg(folder)
            .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    const QString remoteArchive = TransferNames::remoteChild(parent, archiveName);
    // A parent that cannot be entered must not pass for tar's exit status 1.
    const QString command = QStringLiteral("cd ") + shellQuote(parent) +
                            QStringLiteral(" 2>&1 || exit 2; tar -czvf ") +
                            shellQuote(archiveName) + QStringLiteral(" -- ") + shellQuote(folder) +
                            QStringLiteral(" 2>&1");
    const SshResult<SshExecResult> packed =
        co_await runOn(m_link.connection(), command, packLimits());
    if (!self)
        co_return;
    if (packed)
        qCDebug(lcSession).noquote() << "packed" << folder << ":\n" << packed->output;
    // tar's 1 means a file changed while it was read: the archive is whole.
    if (!packed || (packed->exitStatus != 0 && packed->exitStatus != 1)) {
        const QString reason = packed ? packFailure(packed->output) : packed.error().message();
        // tar leaves a partial archive behind when it fails.
        co_await removeRemote(m_link.connection(), remoteArchive);
        if (self)
            fail(title, folder + QStringLiteral(": ") + reason);
        co_return;
    }
    startOwned(this, finishFolder(remoteArchive, folder), QStringLiteral("folder download"));
}

QCoro::Task<> FileTransfers::finishFolder(QString remoteArchive, QString folder)
{
    QPointer<FileTransfers> self(this);
    const QPointer<SshConnection> client = m_link.connection();
    const std::optional<QString> archive =
        co_await fetch(remoteArchive, folder + QStringLiteral(".tar.gz"));
    // The server's copy goes whatever happened to ours.
    co_await removeRemote(client, remoteArchive);
    if (!self || !archive)
        co_return;

    const QString output = QFileInfo(*archive).path();
    // Only the folder that was asked for: whatever else the server's archive
    // carries must not land beside it in the download folder.
    const ExtractResult result = co_await extractTarGz(*archive, output, folder);
    QFile::remove(*archive);
    if (!self)
        co_return;
    if (!result.ok) {
        fail(i18n(QStringLiteral("解压失败")), folder + QStringLiteral(": ") + result.error);
        co_return;
    }
    if (!result.skipped.isEmpty())
        qCWarning(lcSession) << "unpacking" << folder << "skipped" << result.skipped.size()
                             << "unsafe entries";
    updateFileTaskString(QString());
    const QString shown = QDir::cleanPath(output + QLatin1Char('/') + folder);
    FileManager::showItem(shown);
    emit downloadFinished(shown);
}

QCoro::Task<ExtractResult> FileTransfers::extractTarGz(QString archivePath, QString outputFolder,
                                                       std::optional<QString> onlyFolder)
{
    QPointer<FileTransfers> self(this);
    const QString name = QFileInfo(archivePath).fileName();
    updateFileTaskString(i18n(QStringLiteral("解压中")) + QLatin1Char(':') + name);
    begin(QFileInfo(archivePath).size());
    const auto progress = [self, name](qint64 consumed, qint64 total) {
        if (!self)
            return;
        self->updateFileTaskString(i18n(QStringLiteral("解压中")) + QLatin1Char(':') + name +
                                   QLatin1Char(' ') + TransferNames::percent(consumed, total));
        self->report(consumed);
    };
    // One co_await per statement: GCC 12 miscompiles co_await inside ?:.
    ExtractResult result;
    if (onlyFolder)
        result = co_await TarGzExtractor::extractFolder(archivePath, outputFolder, *onlyFolder,
                                                        progress, QPointer<QObject>(this));
    else
        result = co_await TarGzExtractor::extract(archivePath, outputFolder, progress,
                                                  QPointer<QObject>(this));
    if (self)
        end();
    co_return result;
}

QCoro::Task<> FileTransfers::upLoadFile(QString remoteDirectory)
{
    QPointer<FileTransfers> self(this);
    const QStringList picked = co_await FilePickPrompt::pickFiles(i18n(QStringLiteral("上传")));
    if (!self || picked.isEmpty())
        co_return;
    co_await upLoadFiles(remoteDirectory, picked);
}

QCoro::Task<> FileTransfers::upLoadFiles(QString remoteDirectory, QStringList localPaths)
{
    QPointer<FileTransfers> self(this);
    const QString uploading = i18n(QStringLiteral("上传中"));
    QStringList uploaded;
    QStringList failed;
    for (const QString &localPath : std::as_const(localPaths)) {
        const QString name = QFileInfo(localPath).fileName();
        updateFileTaskString(uploading + QLatin1Char(':') + name);
        QString error;
        QFile file(localPath);
        const QPointer<SftpClient> sftp = m_link.sftp();
        if (!sftp) {
            error = QStringLiteral("SFTP is not available");
        } else if (!QFileInfo(localPath).isFile()) {
            error = QStringLiteral("not a file");
        } else if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
        } else {
            const qint64 size = file.size();
            begin(size);
            const auto progress = [self, uploading, name, size](qint64 done) {
                if (!self)
                    return;
                self->updateFileTaskString(uploading + QLatin1Char(':') + name +
                                           QStringLiteral(" - ") +
                                           TransferNames::percent(done, size));
                self->report(done);
            };
            const QString remote = TransferNames::remoteChild(remoteDirectory, name);
            const SshError sent = co_await sftp->upload(&file, remote, progress);
            if (!self)
                co_return;
            end();
            if (sent)
                error = sent.message();
        }
        if (error.isEmpty()) {
            uploaded.append(name);
            continue;
        }
        qCWarning(lcSession).noquote()
            << QStringLiteral("Failed to upload file: %1, error: %2").arg(localPath, error);
        failed.append(name);
        const QString title = i18n(QStringLiteral("上传失败"));
        Notices::showToastFail(title, name + QStringLiteral(": ") + error);
        emit transferFailed(title, name + QStringLiteral(": ") + error);
    }
    updateFileTaskString(QString());
    emit uploadFinished(uploaded, failed);
}
