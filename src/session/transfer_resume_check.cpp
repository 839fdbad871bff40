/*
 * Decides at which byte an interrupted transfer may go on by comparing the tail of the partial
 * copy with the same range on the other side. Both offset methods end in the same test: readRange
 * fetches the remote tail, localRange the local one, and only equal bytes of full length give the
 * partial size. The session is held through a QPointer because it can vanish during a co_await, so
 * it is tested again before it is used afterwards.
 */
#include "session/transfer_resume_check.h"

#include "ssh/sftp_client.h"
#include "ssh/sftp_packet.h"

#include <QFile>

QCoro::Task<QByteArray> TransferResumeCheck::readRange(QPointer<SftpClient> sftp, QByteArray handle,
                                                       qint64 offset, qint64 length)
{
    QByteArray bytes;
    // A server may send fewer bytes than asked, so the rest is asked for from where the last chunk
    // ended. An error or an empty chunk leaves a short result, which the callers reject by its
    // size.
    while (sftp && bytes.size() < length) {
        const quint32 ask = quint32(std::min<qint64>(length - bytes.size(), sftp->readChunkSize()));
        const SshResult<QByteArray> got =
            co_await sftp->read(handle, quint64(offset + bytes.size()), ask);
        if (!got || got->isEmpty())
            break;
        bytes.append(*got);
    }
    co_return bytes;
}

QByteArray TransferResumeCheck::localRange(QFile *file, qint64 offset, qint64 length)
{
    if (!file->seek(offset))
        return QByteArray();
    QByteArray bytes = file->read(length);
    file->seek(0);
    return bytes;
}

QCoro::Task<qint64> TransferResumeCheck::uploadOffset(QPointer<SftpClient> sftp, QString path,
                                                      QFile *local)
{
    if (!sftp)
        co_return 0;
    const SshResult<SftpAttributes> there = co_await sftp->lstat(path);
    if (!sftp || !there || !there->isRegularFile() || !there->hasSize())
        co_return 0;
    const qint64 size = qint64(there->size);
    if (size == 0 || size > local->size())
        co_return 0;
    const SshResult<QByteArray> handle = co_await sftp->open(path, SftpPacket::OpenRead);
    if (!sftp || !handle)
        co_return 0;
    // With a size of 100000, bytes 34464 to 99999 are compared; a part of 1000 bytes is compared
    // whole, from offset 0.
    const qint64 length = std::min(size, kCompared);
    const QByteArray remote = co_await readRange(sftp, *handle, size - length, length);
    if (sftp)
        co_await sftp->close(*handle);
    const QByteArray mine = localRange(local, size - length, length);
    co_return remote.size() == length &&remote == mine ? size : 0;
}

QCoro::Task<qint64> TransferResumeCheck::downloadOffset(QPointer<SftpClient> sftp,
                                                        QByteArray handle, QFile *part,
                                                        qint64 remoteSize)
{
    const qint64 size = part->size();
    // A negative remoteSize leaves out the upper bound.
    if (!sftp || size <= 0 || (remoteSize >= 0 && size > remoteSize))
        co_return 0;
    const qint64 length = std::min(size, kCompared);
    const QByteArray remote = co_await readRange(sftp, handle, size - length, length);
    const QByteArray mine = localRange(part, size - length, length);
    co_return remote.size() == length &&remote == mine ? size : 0;
}
