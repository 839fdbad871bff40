#pragma once

#include "session/remote_file_editor.h"

#include <QCoro/QCoroTask>
#include <QDialog>

// "The file changed on the server since you opened it": overwrite the
// server's copy with the local one, take the server's copy (reopened in the
// editor), or leave both as they are. Closing the dialog leaves both.
class EditConflictDialog : public QDialog
{
    Q_OBJECT
public:
    EditConflictDialog(const QString &remotePath, QWidget *parent = nullptr);

    static QCoro::Task<RemoteFileEditor::ConflictChoice> ask(QWidget *parent, QString remotePath);

    RemoteFileEditor::ConflictChoice answer() const { return m_answer; }

private:
    RemoteFileEditor::ConflictChoice m_answer = RemoteFileEditor::ConflictChoice::Cancel;
};
