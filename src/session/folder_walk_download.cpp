#include "session/folder_walk_download.h"

#include "async/wait_queue.h"
#include "core/logging.h"
#include "session/stoppable_file.h"
#include "session/transfer_names.h"
#include "session/transfer_resume_check.h"
#include "ssh/sftp_client.h"
#include "ssh/sftp_packet.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <memory>
#include <vector>

namespace {

const QString kPartSuffix = QStringLiteral(".kestrun-part");

QFile::Permissions qtPermissions(quint32 mode)
{
    // Owner read/write (and enter, for folders) always; never set-id bits.
    QFile::Permissions permissions =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    const auto add = [&](quint32 bit, QFile::Permissions flags) {
        if (mode & bit)
            permissions |= flags;
    };
    add(0100, QFile::ExeOwner | QFile::ExeUser);
    add(040, QFile::ReadGroup);
    add(020, QFile::WriteGroup);
    add(010, QFile::ExeGroup);
    add(04, QFile::ReadOther);
    add(02, QFile::WriteOther);
    add(01, QFile::ExeOther);
    return permissions;
}

struct Folder
{
    QString relative;
    quint32 mode = 0755;
};

struct File
{
    QString relative;
    qint64 size = 0;
    quint32 mode = 0644;
};

struct Run
{
    QPointer<SftpClient> sftp;
    QPointer<TransferJob> job;
    QString remoteRoot;
    QString localRoot;
    bool resuming = false;
    QList<Folder> folders;
    qsizetype nextListing = 0;
    int listing = 0;
    // Idle listers wait here for a listing in flight to find more folders.
    WaitQueue listed;
    QList<File> files;
    qsizetype nextFile = 0;
    QList<TransferJob::SkippedEntry> skipped;
    qint64 total = 0;
    qint64 done = 0;
    QString fatal;

    QString remoteOf(const QString &relative) const
    {
        return relative.isEmpty() ? remoteRoot : remoteRoot + QLatin1Char('/') + relative;
    }
    QString localOf(const QString &relative) const
    {
        return relative.isEmpty() ? localRoot : localRoot + QLatin1Char('/') + relative;
    }
    bool going() const { return sftp && job && !job->stopRequested() && fatal.isEmpty(); }
    void skip(const QString &relative, QString reason)
    {
        // SFTP's messages name the path already; the list names it once.
        const QString path = remoteOf(relative);
        if (reason.startsWith(path + QStringLiteral(": ")))
            reason = reason.mid(path.size() + 2);
        skipped.append({path, reason});
    }
};

bool lostLink(const SshError &error)
{
    return error.kind() == SshError::Kind::Socket || error.kind() == SshError::Kind::Channel ||
           error.kind() == SshError::Kind::Protocol;
}

// Lists folders until none is left unlisted; folders found are appended, so
// the workers walk the tree breadth first between them.
QCoro::Task<> listFolders(std::shared_ptr<Run> run)
{
    const auto wakeIdle = qScopeGuard([run] { run->listed.wakeAll(); });
    while (run->going()) {
        if (run->nextListing >= run->folders.size()) {
            if (run->listing == 0)
                co_return;
            co_await run->listed.wait();
            continue;
        }
        const Folder folder = run->folders.at(run->nextListing++);
        ++run->listing;
        const SshResult<QList<SftpDirEntry>> listing =
            co_await run->sftp->listDirectory(run->remoteOf(folder.relative));
        --run->listing;
        const auto wake = qScopeGuard([run] { run->listed.wakeAll(); });
        if (!run->going())
            co_return;
        if (!listing) {
            if (lostLink(listing.error()))
                run->fatal = run->remoteOf(folder.relative) + QStringLiteral(": ") +
                             listing.error().message();
            else if (folder.relative.isEmpty())
                run->fatal = QStringLiteral(
                                 "permission denied: the folder cannot be read on the server (%1)")
                                 .arg(listing.error().message());
            else
                run->skip(folder.relative, listing.error().message());
            continue;
        }
        const QString localFolder = run->localOf(folder.relative);
        for (const SftpDirEntry &entry : *listing) {
            const QString child = folder.relative.isEmpty()
                                      ? entry.name
                                      : folder.relative + QLatin1Char('/') + entry.name;
            const QString safe = TransferNames::sanitizeFileName(entry.name);
            const QString local = QDir::cleanPath(localFolder + QLatin1Char('/') + safe);
            if (safe.isEmpty() || safe != entry.name ||
                !TransferNames::isInside(run->localRoot, local) || local == localFolder) {
                run->skip(child, QStringLiteral("the name is not safe on this computer"));
                continue;
            }
            const SftpAttributes &attributes = entry.attributes;
            const quint32 mode = attributes.permissions & 0777;
            if (attributes.isSymlink()) {
                run->skip(child, QStringLiteral("symbolic link, not followed"));
            } else if (attributes.isDirectory()) {
                if (!QDir().mkpath(run->localOf(child))) {
                    run->fatal = QStringLiteral("cannot create %1").arg(run->localOf(child));
                    co_return;
                }
                run->folders.append({child, mode});
            } else if (attributes.isRegularFile() || !attributes.hasPermissions()) {
                const qint64 size = attributes.hasSize() ? qint64(attributes.size) : 0;
                run->files.append({child, size, mode ? mode : 0644});
                run->total += size;
            } else {
                run->skip(child, QStringLiteral("not a regular file"));
            }
        }
    }
}

// One file into its part, renamed when whole. Empty on success, else why it
// was left out.
QCoro::Task<QString> fetchFile(std::shared_ptr<Run> run, File file)
{
    const QPointer<SftpClient> sftp = run->sftp;
    const QString remote = run->remoteOf(file.relative);
    const QString path = run->localOf(file.relative);
    StoppableFile part(path + kPartSuffix, run->job);
    if (run->resuming && !QFileInfo::exists(part.fileName()) && QFileInfo(path).isFile() &&
        QFileInfo(path).size() == file.size) {
        // Arrived whole in the run that was stopped.
        run->done += file.size;
        if (run->job)
            run->job->progress(run->done);
        co_return QString();
    }
    const SshResult<QByteArray> handle = co_await sftp->open(remote, SftpPacket::OpenRead);
    if (!run->going())
        co_return QString();
    if (!handle) {
        if (lostLink(handle.error()))
            run->fatal = remote + QStringLiteral(": ") + handle.error().message();
        co_return handle.error().message();
    }
    qint64 offset = 0;
    if (run->resuming && QFileInfo::exists(part.fileName()) && part.open(QIODevice::ReadOnly)) {
        offset = co_await TransferResumeCheck::downloadOffset(sftp, *handle, &part, file.size);
        part.close();
    }
    const QIODevice::OpenMode mode =
        offset > 0 ? QIODevice::ReadWrite : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!sftp || !part.open(mode) || (offset > 0 && !part.seek(offset))) {
        const QString reason = part.errorString();
        if (sftp)
            co_await sftp->close(*handle);
        run->fatal = part.fileName() + QStringLiteral(": ") + reason;
        co_return run->fatal;
    }
    run->done += offset;
    qint64 reached = offset;
    const auto progress = [run, &reached](qint64 at) {
        run->done += at - reached;
        reached = at;
        if (run->job)
            run->job->progress(run->done);
    };
    const SshError error =
        co_await sftp->readFile(*handle, &part, progress, file.size, quint64(offset));
    if (sftp)
        co_await sftp->close(*handle);
    part.close();
    if (run->job && run->job->stopRequested())
        co_return QString(); // the part stays for a resume
    if (error) {
        run->done -= reached;
        if (error.kind() == SshError::Kind::Local) {
            part.remove();
            run->fatal = part.fileName() + QStringLiteral(": ") + error.message();
        } else if (lostLink(error)) {
            run->fatal = remote + QStringLiteral(": ") + error.message();
        }
        co_return error.message();
    }
    part.setPermissions(qtPermissions(file.mode));
    if ((QFileInfo::exists(path) && !QFile::remove(path)) || !part.rename(path)) {
        part.remove();
        co_return QStringLiteral("cannot replace %1").arg(path);
    }
    co_return QString();
}

QCoro::Task<> fetchFiles(std::shared_ptr<Run> run)
{
    while (run->going() && run->nextFile < run->files.size()) {
        const File file = run->files.at(run->nextFile++);
        const QString error = co_await fetchFile(run, file);
        if (!error.isEmpty() && run->fatal.isEmpty())
            run->skip(file.relative, error);
    }
}

} // namespace

QCoro::Task<FolderWalkDownload::Result> FolderWalkDownload::run(QPointer<SftpClient> sftp,
                                                                QPointer<TransferJob> job,
                                                                QString remoteFolder,
                                                                QString localFolder, bool resuming)
{
    auto run = std::make_shared<Run>();
    run->sftp = sftp;
    run->job = job;
    run->remoteRoot = remoteFolder;
    run->localRoot = QDir::cleanPath(localFolder);
    run->resuming = resuming;
    Result result;
    if (!sftp) {
        result.error = QStringLiteral("SFTP is not available");
        co_return result;
    }
    const SshResult<SftpAttributes> root = co_await sftp->stat(remoteFolder);
    if (!sftp || !job)
        co_return result;
    if (!root) {
        result.error = root.error().sftpStatus() == SftpPacket::NoSuchFile
                           ? QStringLiteral("no such file or folder on the server")
                           : root.error().message();
        co_return result;
    }
    if (!root->isDirectory()) {
        result.error = QStringLiteral("%1 is not a folder").arg(remoteFolder);
        co_return result;
    }
    if (!QDir().mkpath(run->localRoot)) {
        result.error = QStringLiteral("cannot create %1").arg(run->localRoot);
        co_return result;
    }
    run->folders.append({QString(), root->permissions & 0777});
    job->start(-1, 0);
    {
        std::vector<QCoro::Task<>> workers;
        for (int i = 0; i < kListingsInFlight; ++i)
            workers.emplace_back(listFolders(run));
        for (QCoro::Task<> &worker : workers)
            co_await worker;
    }
    if (job && run->going())
        job->start(run->total, 0);
    std::vector<QCoro::Task<>> workers;
    for (int i = 0; i < kFilesInFlight; ++i)
        workers.emplace_back(fetchFiles(run));
    for (QCoro::Task<> &worker : workers)
        co_await worker;
    if (run->going()) {
        for (qsizetype i = run->folders.size() - 1; i >= 0; --i) {
            const Folder &folder = run->folders.at(i);
            QFile::setPermissions(run->localOf(folder.relative), qtPermissions(folder.mode | 0700));
        }
    }
    if (!run->sftp && run->fatal.isEmpty() && job && !job->stopRequested())
        run->fatal = QStringLiteral("SFTP is not available");
    result.error = run->fatal;
    result.skipped = run->skipped;
    co_return result;
}
