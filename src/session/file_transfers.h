#pragma once

#include "session/tar_gz_extractor.h"
#include "session/transfer_link.h"
#include "session/transfer_rate.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

// The file transfers of one session over its SFTP channel and SSH client:
// one file down, a whole folder down (packed on the server, unpacked here),
// local files up. Progress is the session's transfer line (TermInfo) plus
// fraction, rate and time left for a progress bar; failures are told to the
// user as failure toasts. Owned by its session, which it reaches only
// through the link; every step after a wait checks that it is still there.
class FileTransfers : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY progressChanged)
    Q_PROPERTY(qint64 bytesPerSecond READ bytesPerSecond NOTIFY progressChanged)
    Q_PROPERTY(qint64 secondsLeft READ secondsLeft NOTIFY progressChanged)
public:
    using DownloadComplete = std::function<void(const QString &localPath)>;

    explicit FileTransfers(TransferLink link, QObject *parent = nullptr);

    // Downloads into the download folder under the sanitised local name,
    // replacing an earlier file of that name; then calls onDownloadComplete
    // with the local path, or shows the file in the file manager.
    QCoro::Task<> downFile(QString remotePath, QString localName,
                           DownloadComplete onDownloadComplete = {});
    // Packs the folder on the server and returns once its download has
    // started; the rest (download, removing both archives, unpacking,
    // showing the folder) follows on its own.
    QCoro::Task<> downFolder(QString remotePath);
    // Unpacks a .tar.gz into the folder, showing its progress; with
    // onlyFolder, only that folder of the archive (TarGzExtractor::extractFolder).
    QCoro::Task<ExtractResult> extractTarGz(QString archivePath, QString outputFolder,
                                            std::optional<QString> onlyFolder = std::nullopt);
    // Asks for local files and uploads them into the remote folder.
    QCoro::Task<> upLoadFile(QString remoteDirectory);
    // The same with the files given; a file that fails is reported and the
    // next one goes on.
    QCoro::Task<> upLoadFiles(QString remoteDirectory, QStringList localPaths);

    // Sets the session's transfer line (and makes its state exist).
    void updateFileTaskString(const QString &text);

    static QString sanitizeFileName(const QString &path);
    // "KestrunDownload" in the user's downloads folder ("" when the platform
    // has none). KESTRUN_DOWNLOAD_DIR replaces the downloads folder.
    static QString getDownLoadPath();
    static bool createFolder(const QString &path);
    static std::pair<QString, QString> getParentDirAndFolderName(const QString &remotePath);

    bool isActive() const { return m_running > 0; }
    double fraction() const { return m_rate.fraction(); }
    qint64 bytesPerSecond() const { return m_rate.bytesPerSecond(); }
    qint64 secondsLeft() const { return m_rate.secondsLeft(); }

signals:
    // Of the transfer that reported last; secondsLeft is -1 while unknown.
    void progressChanged(double fraction, qint64 bytesPerSecond, qint64 secondsLeft);
    void activeChanged(bool active);
    // A file or folder arrived (after it was shown or handed on).
    void downloadFinished(const QString &localPath);
    // After the last file of an upload, with the names that arrived and failed.
    void uploadFinished(const QStringList &uploaded, const QStringList &failed);
    // Also shown as a failure toast.
    void transferFailed(const QString &title, const QString &reason);

private:
    // The local path of the downloaded file, or nothing after a failure
    // (already reported).
    QCoro::Task<std::optional<QString>> fetch(QString remotePath, QString localName);
    QCoro::Task<> finishFolder(QString remoteArchive, QString folder);
    void fail(const QString &title, const QString &reason);
    void begin(qint64 total);
    void report(qint64 done);
    void end();

    TransferLink m_link;
    TransferRate m_rate;
    QElapsedTimer m_clock;
    qint64 m_lastReport = -1;
    int m_running = 0;
};
