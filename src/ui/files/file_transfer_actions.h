#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

// What the browser asks the session to move. The browser only names the
// paths; the transfers, their progress and their failures are the
// session's. An unset action is simply not offered work.
struct FileTransferActions
{
    // A remote file into the local download folder under localName.
    std::function<void(QString remotePath, QString localName)> downloadFile;
    // A remote folder, whole.
    std::function<void(QString remoteFolder)> downloadFolder;
    // Asks for local files and uploads them into remoteDirectory; the browser
    // lists the folder again when the task ends. Return the session's own
    // task (a plain lambda returning it, not a coroutine lambda with
    // captures, which would read freed captures if the browser went first).
    std::function<QCoro::Task<>(QString remoteDirectory)> upload;
    // The same with the local files given (dropped onto the list).
    std::function<QCoro::Task<>(QString remoteDirectory, QStringList localFiles)> uploadFiles;
    // A local folder, whole, into remoteParent (the same rule for the task
    // as upload's); the browser lists the folder again when it ends.
    std::function<QCoro::Task<>(QString localFolder, QString remoteParent)> uploadFolder;
};
