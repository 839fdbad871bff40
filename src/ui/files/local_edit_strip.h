#pragma once

#include "session/remote_file_editor.h"

#include <QWidget>

class QLabel;

// The file browser's part of "edit locally": it owns the session's
// RemoteFileEditor, asks its questions through EditConflictDialog, tells
// the outcome of each upload (a success toast; an alert with the file and
// the whole reason on failure) and shows, as one line under the list,
// which files are being edited (hidden while none is).
class LocalEditStrip : public QWidget
{
    Q_OBJECT
public:
    explicit LocalEditStrip(RemoteFileEditor::SftpSource sftp, QWidget *parent = nullptr);
    ~LocalEditStrip() override;

    RemoteFileEditor *editor() const { return m_editor; }
    // Starts editing; a failure is told to the user.
    void open(const QString &remotePath);

    // The line's text as shown (before eliding).
    QString text() const { return m_text; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refreshText();
    void showFailure(const QString &message);

    RemoteFileEditor *m_editor;
    QLabel *m_label;
    QString m_text;
    // Being downloaded to be opened (a big file takes a while).
    QStringList m_opening;
};
