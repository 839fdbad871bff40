#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

class FileTransfers;
class QLabel;
class QToolButton;
class QVBoxLayout;
class TransferJob;
class TransferRow;

// The session's transfer list under the side panel: one row per file,
// queued, running, stopped, done or failed, newest last; hidden while empty.
// It also answers the transfers' name conflicts with a dialog.
class TransferList : public QWidget
{
    Q_OBJECT
public:
    explicit TransferList(FileTransfers *transfers, QWidget *parent = nullptr);

    QList<TransferRow *> rows() const;
    TransferRow *rowOf(const TransferJob *job) const;

private:
    // "Download complete" with a button opening the folder it went to.
    void announceDownload(const QString &localPath);
    void addRow(TransferJob *job);
    void removeRow(TransferJob *job);
    void updateHeader();

    QPointer<FileTransfers> m_transfers;
    QLabel *m_header;
    QToolButton *m_clear;
    QWidget *m_rowsBox;
    QVBoxLayout *m_rowsLayout;
    QHash<const TransferJob *, TransferRow *> m_rows;
};
