#include "session/folder_upload.h"

#include "core/logging.h"
#include "session/stoppable_file.h"
#include "session/transfer_names.h"
#include "session/transfer_resume_check.h"
#include "ssh/sftp_client.h"
#include "ssh/sftp_packet.h"

#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <memory>
#include <vector>

namespace {

const QString kPartSuffix = QStringLiteral(".kestrun-part");

quint32 posixMode(QFile::Permissions permissions)
{
    quint32 mode = 0;
    if (permissions & QFile::ReadOwner)
        mode |= 0400;
    if (permissions & QFile::WriteOwner)
        mode |= 0200;
    if (permissions & QFile::ExeOwner)
        mode |= 0100;
    if (permissions & QFile::ReadGroup)
        mode |= 040;
    if (permissions & QFile::WriteGroup)
        mode |= 020;
    if (permissions & QFile::ExeGroup)
        mode |= 010;
    if (permissions & QFile::ReadOther)
        mode |= 04;
    if (permissions & QFile::WriteOther)
        mode |= 02;
    if (permissions & QFile::ExeOther)
        mode |= 01;
    return mode;
}

struct Folder
{
    QString relative; // "" for the folder itself
    quint32 mode = 0755;
    int depth = 0;
    int parent = -1; // index into the folders
};

struct File
{
    QString relative;
    qint64 size = 0;
    quint32 mode = 0644;
    int folder = 0; // index into the folders
};

struct Run
{
    QPointer<SftpClient> sftp;
    QPointer<TransferJob> job;
    QString localRoot;
    QString remoteRoot;
    bool resuming = false;
    QList<Folder> folders;
    QList<File> files;
    // Folders that could not be made: their files are left out.
    QSet<int> missingFolders;
    QList<TransferJob::SkippedEntry> skipped;
    qsizetype nextFolder = 0;
    qsizetype nextFile = 0;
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
    QString shown(const QString &relative) const
    {
        const QString name = QFileInfo(localRoot).fileName();
        return relative.isEmpty() ? name : name + QLatin1Char('/') + relative;
    }
    bool going() const { return sftp && job && !job->stopRequested() && fatal.isEmpty(); }
    void skip(const QString &relative, QString reason)
    {
        // SFTP's messages name the remote path; the list names the entry once.
        const QString remote = remoteOf(relative);
        if (reason.startsWith(remote + QStringLiteral(": ")))
            reason = reason.mid(remote.size() + 2);
        else if (reason.startsWith(remote + kPartSuffix + QStringLiteral(": ")))
            reason = reason.mid(remote.size() + kPartSuffix.size() + 2);
        skipped.append({shown(relative), reason});
    }
};

// Entries read between two turns of the event loop: a tree of a million
// files must not freeze the window while it is read.
constexpr int kEntriesPerTurn = 2000;

// Reads the tree breadth first (each folder's parent comes before it).
QCoro::Task<> scan(std::shared_ptr<Run> run)
{
    int sinceTurn = 0;
    for (qsizetype index = 0; index < run->folders.size(); ++index) {
        if (sinceTurn >= kEntriesPerTurn) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            sinceTurn = 0;
            if (!run->job)
                co_return;
        }
        const Folder folder = run->folders.at(index);
        const QFileInfoList entries = QDir(run->localOf(folder.relative))
                                          .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                             QDir::Hidden | QDir::System,
                                                         QDir::Name);
        sinceTurn += int(entries.size()) + 1;
        for (const QFileInfo &info : entries) {
            const QString child = folder.relative.isEmpty()
                                      ? info.fileName()
                                      : folder.relative + QLatin1Char('/') + info.fileName();
            if (info.isSymLink()) {
                run->skip(child, QStringLiteral("symbolic link, not followed"));
            } else if (info.isDir()) {
                if (!info.isReadable() || !info.isExecutable())
                    run->skip(child,
                              QStringLiteral("permission denied: the folder cannot be read"));
                else
                    run->folders.append(
                        {child, posixMode(info.permissions()), folder.depth + 1, int(index)});
            } else if (!info.isFile()) {
                run->skip(child, QStringLiteral("not a regular file"));
            } else if (!info.isReadable()) {
                run->skip(child, QStringLiteral("permission denied: the file cannot be read"));
            } else {
                run->files.append({child, info.size(), posixMode(info.permissions()), int(index)});
                run->total += info.size();
            }
        }
    }
}

QCoro::Task<> makeFolders(std::shared_ptr<Run> run, int depth, qsizetype end)
{
    while (run->going() && run->nextFolder < end) {
        const qsizetype index = run->nextFolder++;
        const Folder folder = run->folders.at(index);
        if (folder.depth != depth)
            continue;
        const QString remote = run->remoteOf(folder.relative);
        // Owner rwx while it fills; its own mode once the files are in.
        const SshError made = co_await run->sftp->makeDirectory(remote, folder.mode | 0700);
        if (!run->going())
            co_return;
        if (!made)
            continue;
        const SshResult<SftpAttributes> there = co_await run->sftp->stat(remote);
        if (!run->going())
            co_return;
        if (there && there->isDirectory())
            continue;
        run->missingFolders.insert(int(index));
        run->skip(folder.relative, made.message());
    }
}

bool insideMissing(const Run &run, const File &file)
{
    for (int folder = file.folder; folder >= 0; folder = run.folders.at(folder).parent)
        if (run.missingFolders.contains(folder))
            return true;
    return false;
}

// One file: where a resumed part ends, the part written, its mode, renamed.
// Empty on success, else why the file was left out.
QCoro::Task<QString> sendFile(std::shared_ptr<Run> run, File file)
{
    const QPointer<SftpClient> sftp = run->sftp;
    const QString remote = run->remoteOf(file.relative);
    const QString part = remote + kPartSuffix;
    StoppableFile source(run->localOf(file.relative), run->job);
    if (!source.open(QIODevice::ReadOnly))
        co_return source.errorString();
    qint64 offset = 0;
    if (run->resuming) {
        // A file that already arrived whole stays as it is.
        const qint64 arrived = co_await TransferResumeCheck::uploadOffset(sftp, remote, &source);
        if (!run->going())
            co_return QString();
        if (arrived == file.size && file.size > 0) {
            run->done += file.size;
            if (run->job)
                run->job->progress(run->done);
            co_return QString();
        }
        offset = co_await TransferResumeCheck::uploadOffset(sftp, part, &source);
        if (!run->going())
            co_return QString();
    }
    if (offset > 0 && !source.seek(offset))
        offset = 0;
    SftpAttributes attributes;
    attributes.flags = SftpAttributes::Permissions;
    attributes.permissions = file.mode;
    const quint32 flags = SftpPacket::OpenWrite | SftpPacket::OpenCreate |
                          (offset > 0 ? 0u : quint32(SftpPacket::OpenTruncate));
    const SshResult<QByteArray> handle = co_await sftp->open(part, flags, attributes);
    if (!run->going())
        co_return QString();
    if (!handle)
        co_return handle.error().message();
    run->done += offset;
    qint64 reached = offset;
    const auto progress = [run, &reached](qint64 at) {
        run->done += at - reached;
        reached = at;
        if (run->job)
            run->job->progress(run->done);
    };
    const SshError sent = co_await sftp->writeFile(*handle, &source, progress, quint64(offset));
    SshError moded;
    // The server's umask would take group and other write bits off.
    if (!sent && sftp && (file.mode & 022))
        moded = co_await sftp->setFilePermissions(*handle, file.mode);
    SshError closed;
    if (sftp)
        closed = co_await sftp->close(*handle);
    if (!sftp)
        co_return QString();
    if (run->job && run->job->stopRequested())
        co_return QString();
    if (sent || closed) {
        const SshError error = sent ? sent : closed;
        if (error.kind() == SshError::Kind::Socket || error.kind() == SshError::Kind::Channel ||
            error.kind() == SshError::Kind::Protocol)
            run->fatal = remote + QStringLiteral(": ") + error.message();
        // What this file had counted comes off the total done.
        run->done -= reached;
        co_return error.message();
    }
    if (moded)
        qCWarning(lcSession) << "mode not kept:" << moded.message();
    SshError renamed = co_await sftp->rename(part, remote);
    if (!sftp)
        co_return QString();
    if (renamed) {
        // SFTP v3's rename does not replace: a file already there goes first.
        const SshResult<SftpAttributes> old = co_await sftp->lstat(remote);
        if (!sftp)
            co_return QString();
        if (old && !old->isDirectory()) {
            const SshError removed = co_await sftp->remove(remote);
            if (!sftp)
                co_return QString();
            if (removed)
                co_return removed.message();
            renamed = co_await sftp->rename(part, remote);
            if (!sftp)
                co_return QString();
        }
        if (renamed)
            co_return renamed.message();
    }
    co_return QString();
}

QCoro::Task<> sendFiles(std::shared_ptr<Run> run)
{
    while (run->going() && run->nextFile < run->files.size()) {
        const File file = run->files.at(run->nextFile++);
        if (insideMissing(*run, file)) {
            run->skip(file.relative, QStringLiteral("its folder could not be made"));
            continue;
        }
        const QString error = co_await sendFile(run, file);
        if (!error.isEmpty() && run->fatal.isEmpty())
            run->skip(file.relative, error);
    }
}

} // namespace

QCoro::Task<FolderUpload::Result> FolderUpload::run(QPointer<SftpClient> sftp,
                                                    QPointer<TransferJob> job, QString localFolder,
                                                    QString remoteFolder, bool resuming)
{
    auto run = std::make_shared<Run>();
    run->sftp = sftp;
    run->job = job;
    run->localRoot = QDir::cleanPath(localFolder);
    run->remoteRoot = remoteFolder;
    run->resuming = resuming;
    Result result;
    if (!QFileInfo(run->localRoot).isDir()) {
        result.error = QStringLiteral("%1: not a folder").arg(run->localRoot);
        co_return result;
    }
    run->folders.append({QString(), posixMode(QFileInfo(run->localRoot).permissions()), 0});
    co_await scan(run);
    if (!job || !sftp)
        co_return result;
    job->start(run->total, 0);

    // The folder itself first: without it nothing can land.
    int deepest = 0;
    for (const Folder &folder : std::as_const(run->folders))
        deepest = std::max(deepest, folder.depth);
    for (int depth = 0; depth <= deepest && run->going(); ++depth) {
        run->nextFolder = 0;
        std::vector<QCoro::Task<>> workers;
        const int count = depth == 0 ? 1 : kFilesInFlight;
        for (int i = 0; i < count; ++i)
            workers.emplace_back(makeFolders(run, depth, run->folders.size()));
        for (QCoro::Task<> &worker : workers)
            co_await worker;
        if (depth == 0 && run->missingFolders.contains(0)) {
            result.error = remoteFolder + QStringLiteral(": ") + run->skipped.last().reason;
            co_return result;
        }
    }

    std::vector<QCoro::Task<>> workers;
    for (int i = 0; i < kFilesInFlight; ++i)
        workers.emplace_back(sendFiles(run));
    for (QCoro::Task<> &worker : workers)
        co_await worker;

    // Folder modes last, deepest first: a read-only folder is filled before
    // it becomes read-only.
    if (run->going()) {
        for (qsizetype i = run->folders.size() - 1; i >= 0 && run->going(); --i) {
            const Folder &folder = run->folders.at(i);
            const bool widened = (folder.mode | 0700) != folder.mode;
            if (run->missingFolders.contains(int(i)) || (!widened && (folder.mode & 022) == 0))
                continue;
            const SshError set =
                co_await run->sftp->setPermissions(run->remoteOf(folder.relative), folder.mode);
            if (set)
                qCWarning(lcSession) << "folder mode not kept:" << set.message();
        }
    }
    if (!run->sftp && run->fatal.isEmpty() && job && !job->stopRequested())
        run->fatal = QStringLiteral("SFTP is not available");
    result.error = run->fatal;
    result.skipped = run->skipped;
    co_return result;
}
