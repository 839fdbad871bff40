#pragma once

#include <QCoro/QCoroTask>
#include <QFileDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;

// A file or folder picker over the window it was given, opened without a
// nested event loop and awaited by the asking coroutine. One object a kind
// of picker: it knows its window and the dialog it has open.
class PickerDialog
{
public:
    PickerDialog(QString objectName, QFileDialog::FileMode mode, QFileDialog::Options options = {});

    // The picked paths; empty when cancelled or when the dialog went away.
    QCoro::Task<QStringList> pick(QString title);
    void setWindow(QWidget *window) { m_window = window; }
    // The dialog currently open (nullptr when none).
    QFileDialog *openDialog() const { return m_open; }

private:
    QString m_objectName;
    QFileDialog::FileMode m_mode;
    QFileDialog::Options m_options;
    QPointer<QWidget> m_window;
    QPointer<QFileDialog> m_open;
};
