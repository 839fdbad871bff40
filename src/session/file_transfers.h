#pragma once

#include "async/wait_queue.h"
#include "session/tar_gz_extractor.h"
#include "session/transfer_job.h"
#include "session/transfer_journal.h"
#include "session/transfer_link.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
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

    // What to do with a file whose name is taken where it would land.
    enum class ConflictChoice
    {
        Replace,
        Skip,
        KeepBoth,
    };
    struct ConflictAnswer
    {
        ConflictChoice choice = ConflictChoice::Replace;
        // The same for every later conflict of this batch of files.
        bool forAll = false;
    };
    // Asks the user; remote is true when the taken name is on the server.
    using ConflictResolver = std::function<QCoro::Task<ConflictAnswer>(QString name, bool remote)>;

    explicit FileTransfers(TransferLink link, QObject *parent = nullptr);
    ~FileTransfers() override;

    // Without a resolver a taken name is replaced.
    void setConflictResolver(ConflictResolver resolver) { m_resolver = std::move(resolver); }

    // How many files move at once (3 unless set); the rest wait in the queue.
    static void setMaxInFlight(int count);
    static int maxInFlight();
    int runningCount() const { return m_inFlight; }

    // The transfer list, oldest first.
    QList<TransferJob *> jobs() const;
    // Takes up a stopped or failed job again, from the offset its part
    // file reached.
    void resume(TransferJob *job);
    // Takes a finished or stopped job off the list (a part file it kept goes
    // too); a running one is cancelled first.
    void removeJob(TransferJob *job);

    // Downloads into the download folder under the sanitised local name,
    // replacing an earlier file of that name; then calls onDownloadComplete
    // with the local path, or shows the file in the file manager.
    QCoro::Task<> downFile(QString remotePath, QString localName,
                           DownloadComplete onDownloadComplete = {});
    // Streams the folder from the server's tar (nothing is written on the
    // server) and returns once its download has started; the rest
    // (receiving, unpacking, listing what could not be read, showing the
    // folder) follows on its own.
    QCoro::Task<> downFolder(QString remotePath);
    // The command that writes the folder's tar to standard output (tests
    // put a server of their own in its place; empty: the real one).
    static void setPackCommand(const QString &command);
    static QString packCommand(const QString &parent, const QString &folder);
    // Unpacks a .tar.gz into the folder, showing its progress; with
    // onlyFolder, only that folder of the archive (TarGzExtractor::extractFolder).
    QCoro::Task<ExtractResult> extractTarGz(QString archivePath, QString outputFolder,
                                            std::optional<QString> onlyFolder = std::nullopt);
    // Asks for local files and uploads them into the remote folder.
    QCoro::Task<> upLoadFile(QString remoteDirectory);
    // The same with the files given; a file that fails is reported and the
    // next one goes on.
    QCoro::Task<> upLoadFiles(QString remoteDirectory, QStringList localPaths);

    // A local folder, whole, into remoteParent over SFTP as one job (a
    // taken name asks as a file's does); ends when the folder is up.
    QCoro::Task<> upLoadFolder(QString localFolder, QString remoteParent);

    // Sets the session's transfer line (and makes its state exist).
    void updateFileTaskString(const QString &text);

    static QString sanitizeFileName(const QString &path);
    // "KestrunDownload" in the user's downloads folder ("" when the platform
    // has none). KESTRUN_DOWNLOAD_DIR replaces the downloads folder.
    static QString getDownLoadPath();
    static bool createFolder(const QString &path);
    static std::pair<QString, QString> getParentDirAndFolderName(const QString &remotePath);

    // Totals over the files of the current batch (everything queued or
    // running since the list was last idle): bytes done of all bytes, the
    // rates of the running files added up, and the time the rest takes.
    bool isActive() const { return m_active; }
    double fraction() const { return m_fraction; }
    qint64 bytesPerSecond() const { return m_bytesPerSecond; }
    qint64 secondsLeft() const { return m_secondsLeft; }

signals:
    // The totals; secondsLeft is -1 while unknown.
    void progressChanged(double fraction, qint64 bytesPerSecond, qint64 secondsLeft);
    void jobAdded(TransferJob *job);
    void jobRemoved(TransferJob *job);
    void activeChanged(bool active);
    // A file or folder arrived (after it was shown or handed on).
    void downloadFinished(const QString &localPath);
    // After the last file of an upload, with the names that arrived and failed.
    void uploadFinished(const QStringList &uploaded, const QStringList &failed);
    // Also shown as a failure toast.
    void transferFailed(const QString &title, const QString &reason);

private:
    // One batch's answers given "for all".
    struct ConflictPolicy
    {
        std::optional<ConflictChoice> always;
        // One question at a time, so "for all" covers the files behind it.
        bool asking = false;
        WaitQueue asked;
    };
    // The local path of the downloaded file, or nothing after a failure
    // (already reported), a skip or a stop.
    QCoro::Task<std::optional<QString>> fetch(QString remotePath, QString localName);
    QCoro::Task<std::optional<QString>> runDownload(QPointer<TransferJob> job, bool resuming,
                                                    std::shared_ptr<ConflictPolicy> policy);
    // Empty when the file arrived (or was skipped or stopped), else the reason.
    QCoro::Task<QString> runUpload(QPointer<TransferJob> job, bool resuming,
                                   std::shared_ptr<ConflictPolicy> policy);
    QCoro::Task<std::optional<ConflictChoice>> resolve(QString name, bool remote,
                                                       std::shared_ptr<ConflictPolicy> policy);
    QCoro::Task<> streamFolder(QPointer<TransferJob> job, QString parent, QString folder,
                               QString spoolPath);
    // The folder download over SFTP alone (no tar on the server, or no
    // command channel), and the way a stopped folder download goes on.
    QCoro::Task<> walkFolder(QPointer<TransferJob> job, bool resuming, bool holdsSlot);
    QCoro::Task<> runFolderUpload(QPointer<TransferJob> job, bool resuming,
                                  std::shared_ptr<ConflictPolicy> policy);
    // Ends a folder job: the entries left out on its row and in an alert.
    void finishFolder(TransferJob *job, const QList<TransferJob::SkippedEntry> &skipped);
    void restoreJobs();
    void journalChanged(TransferJob *job);
    void fail(const QString &title, const QString &reason);
    TransferJob *addJob(TransferJob::Kind kind, const QString &name, const QString &remote,
                        const QString &local, bool folder = false);
    // Waits for a place among the files in flight; false when the job was
    // stopped or went while it waited.
    QCoro::Task<bool> takeSlot(QPointer<TransferJob> job);
    void releaseSlot();
    void updateTotals();

    TransferLink m_link;
    TransferJournal m_journal;
    ConflictResolver m_resolver;
    QList<QPointer<TransferJob>> m_jobs;
    QList<QPointer<TransferJob>> m_batch;
    // Ids of the jobs in the journal.
    QSet<QString> m_journaled;
    WaitQueue m_slotFreed;
    int m_inFlight = 0;
    bool m_active = false;
    double m_fraction = 0;
    qint64 m_bytesPerSecond = 0;
    qint64 m_secondsLeft = -1;
    qint64 m_lastReport = -1;
    QElapsedTimer m_clock;
};
