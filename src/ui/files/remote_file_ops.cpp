/*
 * Carries out the browser's remote file work as coroutines, where an empty SshError means success.
 * The public functions either make a client call or two themselves or hand a tree to a recursive
 * helper in the anonymous namespace. Those helpers share one counter by pointer through the whole
 * recursion, so kMaxTreeEntries limits the tree and not a single folder. The client is held
 * through a QPointer and tested again before it is used after a wait, since it may be gone by
 * then. The first error ends a walk, and what was done before it stays done.
 */
#include "ui/files/remote_file_ops.h"

#include "session/transfer_names.h"
#include "ssh/sftp_packet.h"
#include "ui/files/file_listing_order.h"
#include "ui/files/remote_path.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

SshError notOpen()
{
    return SshError(SshError::Kind::Channel, QStringLiteral("SFTP is not open"));
}

// The pointer turns null when the client is deleted, which can happen during any co_await, so an
// earlier true says nothing after a wait.
bool usable(const QPointer<SftpClient> &sftp)
{
    return sftp && sftp->isOpen();
}

// Names the folder being walked when the limit was passed, which may lie deep below the one the
// user chose.
SshError tooMany(const QString &folder)
{
    return SshError(
        SshError::Kind::Local,
        QStringLiteral("%1: more than %2 entries").arg(folder).arg(RemoteFileOps::kMaxTreeEntries));
}

SshError localError(const QString &path, const QString &reason)
{
    return SshError(SshError::Kind::Local, QStringLiteral("%1: %2").arg(path, reason));
}

// The entries of a folder without "." and "..", through the client's own
// listing (it drops them).
QCoro::Task<SshResult<QList<SftpDirEntry>>> entriesOf(QPointer<SftpClient> sftp, QString folder)
{
    // The walks rely on this test at each level, as they recurse without one of their own.
    if (!usable(sftp))
        co_return notOpen();
    co_return co_await sftp->listDirectory(folder);
}

// count points at a local of the public function that awaits the walk, so it stays valid through
// the recursion.
QCoro::Task<SshError> countInto(QPointer<SftpClient> sftp, QString folder, int *count)
{
    SshResult<QList<SftpDirEntry>> entries = co_await entriesOf(sftp, folder);
    if (!entries)
        co_return entries.error();
    for (const SftpDirEntry &entry : std::as_const(*entries)) {
        // Counts before looking at the entry: the 200000th still passes, the next one fails.
        if (++*count > RemoteFileOps::kMaxTreeEntries)
            co_return tooMany(folder);
        if (entry.isDirectory()) {
            SshError error = co_await countInto(sftp, RemotePath::join(folder, entry.name), count);
            if (error)
                co_return error;
        }
    }
    co_return SshError();
}

// Works from the bottom up. For a folder top with a.txt and sub/b.txt the order is a.txt,
// sub/b.txt, sub, top.
QCoro::Task<SshError> removeInto(QPointer<SftpClient> sftp, QString folder, int *count)
{
    SshResult<QList<SftpDirEntry>> entries = co_await entriesOf(sftp, folder);
    if (!entries)
        co_return entries.error();
    // Files first, then the folders, each emptied before it goes. (Plain
    // statements around each co_await: GCC 12 mishandles temporaries of a
    // co_await inside a conditional expression or a braced range.)
    QStringList files;
    // A link to a folder lands in files, as the listing describes the link itself; the link is
    // removed and its target left alone.
    QStringList folders;
    for (const SftpDirEntry &entry : std::as_const(*entries)) {
        // Tested over the whole listing before anything in this folder is removed. A limit reached
        // in a subfolder comes later, when this folder's files are already gone.
        if (++*count > RemoteFileOps::kMaxTreeEntries)
            co_return tooMany(folder);
        (entry.isDirectory() ? folders : files).append(RemotePath::join(folder, entry.name));
    }
    for (const QString &path : std::as_const(files)) {
        // Each removal waits, so the client is tested again for each file.
        if (!usable(sftp))
            co_return notOpen();
        SshError error = co_await sftp->remove(path);
        if (error)
            co_return error;
    }
    for (const QString &path : std::as_const(folders)) {
        SshError error = co_await removeInto(sftp, path, count);
        if (error)
            co_return error;
    }
    if (!usable(sftp))
        co_return notOpen();
    // Must come last, as the server refuses a folder that is not empty. An entry added since the
    // listing makes it fail too.
    co_return co_await sftp->removeDirectory(folder);
}

QCoro::Task<SshError> fetchInto(QPointer<SftpClient> sftp, QString remote, QString local,
                                bool isFolder, int *count)
{
    if (!usable(sftp))
        co_return notOpen();
    if (!isFolder) {
        // QSaveFile writes to a temporary file and puts it in place on commit, so a failed
        // download leaves an older file at this path untouched. It lives in the coroutine's frame
        // and so lasts through the wait.
        QSaveFile file(local);
        if (!file.open(QIODevice::WriteOnly))
            co_return localError(local, file.errorString());
        SshError error = co_await sftp->download(remote, &file);
        if (error) {
            file.cancelWriting();
            co_return error;
        }
        // Write errors can surface only here, so a finished download is not yet a success.
        if (!file.commit())
            co_return localError(local, file.errorString());
        co_return SshError();
    }
    // Makes missing parents too and succeeds when the folder exists already, so a copy can go into
    // an existing folder.
    if (!QDir().mkpath(local))
        co_return localError(local, QStringLiteral("cannot create the folder"));
    SshResult<QList<SftpDirEntry>> entries = co_await entriesOf(sftp, remote);
    if (!entries)
        co_return entries.error();
    for (const SftpDirEntry &entry : std::as_const(*entries)) {
        // Links count towards the limit as well, although they are skipped next.
        if (++*count > RemoteFileOps::kMaxTreeEntries)
            co_return tooMany(remote);
        // A link is neither copied as a file of its target nor followed.
        if (entry.attributes.isSymlink())
            continue;
        // Only the local name is sanitised; the remote path below must keep the server's spelling
        // or the entry would not be found.
        const QString name = TransferNames::sanitizeFileName(entry.name);
        SshError error =
            co_await fetchInto(sftp, RemotePath::join(remote, entry.name),
                               local + QLatin1Char('/') + name, entry.isDirectory(), count);
        if (error)
            co_return error;
    }
    co_return SshError();
}

} // namespace

namespace RemoteFileOps {

QCoro::Task<SshResult<QList<FileModel>>> list(QPointer<SftpClient> sftp, QString path)
{
    if (!usable(sftp))
        co_return notOpen();
    SshResult<QList<SftpDirEntry>> entries = co_await sftp->listDirectory(path);
    if (!entries)
        co_return entries.error();
    // The entries are moved out, so the result must not be read after this.
    co_return FileListingOrder::sortedRows(std::move(*entries));
}

QCoro::Task<SshError> rename(QPointer<SftpClient> sftp, QString from, QString to)
{
    if (!usable(sftp))
        co_return notOpen();
    co_return co_await sftp->rename(from, to);
}

QCoro::Task<SshError> remove(QPointer<SftpClient> sftp, QString path, bool isFolder)
{
    if (!usable(sftp))
        co_return notOpen();
    if (isFolder)
        co_return co_await sftp->removeDirectory(path);
    co_return co_await sftp->remove(path);
}

QCoro::Task<SshError> makeFolder(QPointer<SftpClient> sftp, QString path)
{
    if (!usable(sftp))
        co_return notOpen();
    co_return co_await sftp->makeDirectory(path);
}

QCoro::Task<SshError> makeFile(QPointer<SftpClient> sftp, QString path)
{
    if (!usable(sftp))
        co_return notOpen();
    SftpAttributes attributes;
    attributes.flags = SftpAttributes::Permissions;
    attributes.permissions = 0644;
    // With OpenCreate and OpenExclusive the server tests for the file and makes it in one step,
    // which leaves no gap for another program to create it in between.
    SshResult<QByteArray> handle = co_await sftp->open(
        path, SftpPacket::OpenWrite | SftpPacket::OpenCreate | SftpPacket::OpenExclusive,
        attributes);
    if (!handle)
        co_return handle.error();
    // The open was a wait, so the client is tested again before the handle is used.
    if (!usable(sftp))
        co_return notOpen();
    // The handle has to be given back to the server. An error here is reported even though the
    // file has been made.
    co_return co_await sftp->close(*handle);
}

QCoro::Task<SshError> setPermissions(QPointer<SftpClient> sftp, QString path, quint32 mode)
{
    if (!usable(sftp))
        co_return notOpen();
    SftpAttributes attributes;
    // The flags say which fields are sent, so size, owner and times stay as they are.
    attributes.flags = SftpAttributes::Permissions;
    // Lets a full mode from a listing be passed in: 0100755 is sent as 0755.
    attributes.permissions = mode & 07777;
    co_return co_await sftp->setAttributes(path, attributes);
}

QCoro::Task<SshResult<int>> countTree(QPointer<SftpClient> sftp, QString folder)
{
    // The folder itself is not counted, so an empty one gives 0.
    int count = 0;
    SshError error = co_await countInto(sftp, folder, &count);
    if (error)
        co_return error;
    co_return count;
}

QCoro::Task<SshError> removeTree(QPointer<SftpClient> sftp, QString path, bool isFolder)
{
    // Passing false selects unlink, which is also what a link to a folder needs.
    if (!isFolder)
        co_return co_await remove(sftp, path, false);
    int count = 0;
    co_return co_await removeInto(sftp, path, &count);
}

QCoro::Task<SshError> fetchTree(QPointer<SftpClient> sftp, QString remotePath, QString localPath,
                                bool isFolder)
{
    int count = 0;
    // The count starts at 0 for each call and matters for folders only; a single file never
    // touches it.
    co_return co_await fetchInto(sftp, remotePath, localPath, isFolder, &count);
}

} // namespace RemoteFileOps
