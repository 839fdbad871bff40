#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class QFileDialog;
class QWidget;

// The dialog behind FolderPickPrompt: one existing folder, opened without a
// nested event loop and awaited by the asking coroutine.
class FolderPickDialog
{
public:
    // The picked folder; empty when cancelled or when the dialog went away.
    static QCoro::Task<QString> pick(QString title);
    // Answers FolderPickPrompt with this dialog over window.
    static void install(QWidget *window);
    // The dialog currently open (nullptr when none), for tests that drive it.
    static QFileDialog *openDialog();
};
