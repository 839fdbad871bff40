/*
 * Wraps the SFTP calls in one pattern: check the client, await the call, and pass on its result or
 * error. Only list() works on the answer afterwards, turning the directory entries into sorted
 * rows.
 */
#include "ui/files/remote_file_ops.h"

#include "ui/files/file_listing_order.h"

namespace {

SshError notOpen()
{
    return SshError(SshError::Kind::Channel, QStringLiteral("SFTP is not open"));
}

// The pointer is tested before isOpen(), as a QPointer reads null once its client is destroyed.
// One check is enough for each coroutine because none of them uses sftp again after its await.
bool usable(const QPointer<SftpClient> &sftp)
{
    return sftp && sftp->isOpen();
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

} // namespace RemoteFileOps
