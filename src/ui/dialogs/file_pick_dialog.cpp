#include "ui/dialogs/file_pick_dialog.h"

#include "ui/dialogs/file_dialog_answer.h"
#include "ui/notice/dialog_prompts.h"

#include <QFileDialog>
#include <QPointer>

namespace {

QPointer<QWidget> &parentWindow()
{
    static QPointer<QWidget> window;
    return window;
}

QPointer<QFileDialog> &current()
{
    static QPointer<QFileDialog> dialog;
    return dialog;
}

} // namespace

QCoro::Task<QStringList> FilePickDialog::pick(QString title)
{
    auto *dialog = new QFileDialog(parentWindow(), title);
    dialog->setObjectName(QStringLiteral("filePickDialog"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    current() = dialog;
    co_return co_await fileDialogAnswer(dialog);
}

void FilePickDialog::install(QWidget *window)
{
    parentWindow() = window;
    DialogPrompts::use(DialogPrompts::Part::FilePick);
}

QFileDialog *FilePickDialog::openDialog()
{
    return current();
}
