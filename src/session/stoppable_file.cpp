/*
 * Makes the reads and writes of a local file fail once its transfer job asks to stop or no longer
 * exists.
 */
#include "session/stoppable_file.h"

#include "session/transfer_job.h"

StoppableFile::StoppableFile(const QString &path, QPointer<TransferJob> job)
    : QFile(path)
    , m_job(std::move(job))
{}

bool StoppableFile::stopped()
{
    // A null job counts as stopped, so a file whose job is gone fails too.
    if (m_job && !m_job->stopRequested())
        return false;
    setErrorString(QStringLiteral("stopped"));
    return true;
}

qint64 StoppableFile::writeData(const char *data, qint64 length)
{
    if (stopped())
        return -1;
    return QFile::writeData(data, length);
}

qint64 StoppableFile::readData(char *data, qint64 length)
{
    if (stopped())
        return -1;
    return QFile::readData(data, length);
}
