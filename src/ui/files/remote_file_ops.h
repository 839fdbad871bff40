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
// An empty file; one that exists already is an error, never truncated.
QCoro::Task<SshError> makeFile(QPointer<SftpClient> sftp, QString path);
// The permission bits (07777 of mode) through SETSTAT.
QCoro::Task<SshError> setPermissions(QPointer<SftpClient> sftp, QString path, quint32 mode);

// Walks never follow a symbolic link (a listing describes the link itself)
// and stop after this many entries, so a huge or looping tree cannot run on
// without end.
inline constexpr int kMaxTreeEntries = 200000;
// The files and folders under a folder, at every depth.
QCoro::Task<SshResult<int>> countTree(QPointer<SftpClient> sftp, QString folder);
// A file, or a folder with everything in it: each folder's files first,
// then the folder. Stops at the first failure, whose message names the path.
QCoro::Task<SshError> removeTree(QPointer<SftpClient> sftp, QString path, bool isFolder);
// Copies a file, or a folder with everything in it, to localPath (made
// anew; local names pass the transfer name sanitiser). Stops at the first
// failure, whose message names the remote or the local path.
QCoro::Task<SshError> fetchTree(QPointer<SftpClient> sftp, QString remotePath, QString localPath,
                                bool isFolder);

} // namespace RemoteFileOps
