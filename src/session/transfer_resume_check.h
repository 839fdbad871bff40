#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

class QFile;
class SftpClient;

// Where a resumed transfer may go on: a part is trusted only as far as its
// last bytes equal the other side's bytes at the same place (a file changed
// since, on either side, starts again from the beginning).
class TransferResumeCheck
{
public:
    // The bytes compared at the end of a part.
    static constexpr qint64 kCompared = 64 * 1024;

    // How much of the remote file at path is the start of the local file
    // (its size when the tail matches, else 0; 0 when there is none). The
    // local file is left at its start.
    static QCoro::Task<qint64> uploadOffset(QPointer<SftpClient> sftp, QString path, QFile *local);
    // The same for a local part of the remote file open as handle.
    static QCoro::Task<qint64> downloadOffset(QPointer<SftpClient> sftp, QByteArray handle,
                                              QFile *part, qint64 remoteSize);

private:
    static QCoro::Task<QByteArray> readRange(QPointer<SftpClient> sftp, QByteArray handle,
                                             qint64 offset, qint64 length);
    static QByteArray localRange(QFile *file, qint64 offset, qint64 length);
};
