#pragma once

#include <QFile>
#include <QPointer>

class TransferJob;

// The local file of a transfer that stops at the next chunk once its job
// was cancelled or paused (or went): the SFTP pipeline then drains and ends.
class StoppableFile : public QFile
{
public:
    StoppableFile(const QString &path, QPointer<TransferJob> job);

protected:
    qint64 writeData(const char *data, qint64 length) override;
    qint64 readData(char *data, qint64 length) override;

private:
    bool stopped();

    QPointer<TransferJob> m_job;
};
