#pragma once

#include "session/transfer_job.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

class SftpClient;

// A local folder, whole, into a folder on the server over SFTP, as one job:
// the tree is read first (sizes for the total), then the folders are made
// level by level and the files sent many at once (each through a part file
// renamed when whole), so small files do not wait for each other's round
// trips. Modes are kept; entries that cannot be read, or are not plain
// files or folders, are left out and listed, never failing the rest. A
// resumed run goes on where the part files end and leaves finished files
// as they are.
class FolderUpload
{
public:
    struct Result
    {
        // Empty unless the whole run had to stop (SFTP gone, the folder
        // itself could not be made).
        QString error;
        QList<TransferJob::SkippedEntry> skipped;
    };

    // Files in flight at once; each of them pipelines its own chunks.
    static constexpr int kFilesInFlight = 32;

    // remoteFolder is made (or, if there already, filled).
    static QCoro::Task<Result> run(QPointer<SftpClient> sftp, QPointer<TransferJob> job,
                                   QString localFolder, QString remoteFolder, bool resuming);
};
