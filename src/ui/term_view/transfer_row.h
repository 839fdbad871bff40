#pragma once

#include <QPointer>
#include <QWidget>

class FileTransfers;
class QLabel;
class QProgressBar;
class QToolButton;
class TransferJob;

// One file of the transfer list: its name, a bar, how far it got with rate
// and time left (or how it ended, with the full reason of a failure), and
// the buttons that apply to it now (pause, resume, cancel, remove).
class TransferRow : public QWidget
{
    Q_OBJECT
public:
    TransferRow(FileTransfers *transfers, TransferJob *job, QWidget *parent = nullptr);

    TransferJob *job() const { return m_job; }
    QLabel *statusLabel() const { return m_status; }

    // "42 % · 1.50 MB/s · 12 s", "已暂停 42 %", "失败: <reason>", …
    static QString statusText(const TransferJob *job);
    // "path: reason" per entry a folder transfer left out.
    static QString skippedText(const TransferJob *job);

private:
    void refresh();

    QPointer<FileTransfers> m_transfers;
    QPointer<TransferJob> m_job;
    QLabel *m_name;
    QLabel *m_status;
    QProgressBar *m_bar;
    QToolButton *m_pause;
    QToolButton *m_resume;
    QToolButton *m_cancel;
    QToolButton *m_remove;
    // Lists what a folder transfer left out, each with its reason.
    QToolButton *m_details;
};
