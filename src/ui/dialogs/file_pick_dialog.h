#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

// The dialog behind FilePickPrompt: one or more existing files, opened
// without a nested event loop and awaited by the asking coroutine.
class FilePickDialog
{
public:
    // The picked files; empty when cancelled or when the dialog went away.
    static QCoro::Task<QStringList> pick(QString title);
    // Answers FilePickPrompt with this dialog over window.
    static void install(QWidget *window);
    // The dialog currently open (nullptr when none), for tests that drive it.
    static QFileDialog *openDialog();
};
