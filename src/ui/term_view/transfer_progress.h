#pragma once

#include <QPointer>
#include <QWidget>

class FileTransfers;
class QLabel;
class QProgressBar;

// The running transfer of a session as a bar with its rate and the time
// left, under the side panel; hidden while nothing moves.
class TransferProgress : public QWidget
{
    Q_OBJECT
public:
    explicit TransferProgress(FileTransfers *transfers, QWidget *parent = nullptr);

    // "1.50 MB/s · 12 s" (then m:ss, h:mm:ss); the time left is left out
    // while unknown (< 0).
    static QString rateText(qint64 bytesPerSecond, qint64 secondsLeft);

    QProgressBar *bar() const { return m_bar; }
    QLabel *rateLabel() const { return m_rate; }

private:
    void show(double fraction, qint64 bytesPerSecond, qint64 secondsLeft);

    QPointer<FileTransfers> m_transfers;
    QProgressBar *m_bar;
    QLabel *m_rate;
};
