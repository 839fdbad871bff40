#pragma once

#include "ssh/sftp_client.h"
#include "ssh/ssh_error.h"
#include "ssh/ssh_result.h"
#include "ui/files/file_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

// The browser's SFTP calls as free coroutines taking everything by value, so
// the browser may go away while one waits (its part runs in startOwned's
// onDone). A client that is gone or not open yet is an error, not a crash.
namespace RemoteFileOps {

// The folder's rows in browser order.
QCoro::Task<SshResult<QList<FileModel>>> list(QPointer<SftpClient> sftp, QString path);
QCoro::Task<SshError> rename(QPointer<SftpClient> sftp, QString from, QString to);
// A folder through rmdir (SFTP refuses one that is not empty), else unlink.
QCoro::Task<SshError> remove(QPointer<SftpClient> sftp, QString path, bool isFolder);
QCoro::Task<SshError> makeFolder(QPointer<SftpClient> sftp, QString path);

} // namespace RemoteFileOps
