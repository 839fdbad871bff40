#pragma once

#include "session/transfer_job.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

class SftpClient;

// A remote folder, whole, over SFTP alone: for servers where tar is missing
// or a command channel is refused. The tree is listed several folders at a
// time, then the files come many at once (each into a part file renamed
// when whole). Nothing is written on the server. Entries the server's user
// cannot read, links (never followed) and names that are not safe here are
// left out and listed, never failing the rest. A resumed run goes on where
// the part files end and keeps files that already arrived whole.
class FolderWalkDownload
{
public:
    struct Result
    {
        // Empty unless the whole run had to stop (the folder itself missing
        // or unreadable, SFTP gone, a local folder that cannot be made).
        QString error;
        QList<TransferJob::SkippedEntry> skipped;
    };

    static constexpr int kFilesInFlight = 32;
    static constexpr int kListingsInFlight = 8;

    // remoteFolder lands as localFolder (made when absent).
    static QCoro::Task<Result> run(QPointer<SftpClient> sftp, QPointer<TransferJob> job,
                                   QString remoteFolder, QString localFolder, bool resuming);
};
