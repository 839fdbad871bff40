#pragma once

#include "session/file_transfers.h"

#include <QCoro/QCoroTask>
#include <QDialog>

class QCheckBox;

// "A file of that name is already there": replace it, skip this file or
// keep both (the new one under a numbered name), optionally for every later
// conflict of the same batch. Closing the dialog skips.
class TransferConflictDialog : public QDialog
{
    Q_OBJECT
public:
    TransferConflictDialog(const QString &name, bool remote, QWidget *parent = nullptr);

    static QCoro::Task<FileTransfers::ConflictAnswer> ask(QWidget *parent, QString name,
                                                          bool remote);

    FileTransfers::ConflictAnswer answer() const { return m_answer; }

private:
    void choose(FileTransfers::ConflictChoice choice);

    QCheckBox *m_forAll;
    FileTransfers::ConflictAnswer m_answer{FileTransfers::ConflictChoice::Skip, false};
};
