#include "ui/dialogs/folder_pick_dialog.h"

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

QCoro::Task<QString> FolderPickDialog::pick(QString title)
{
    auto *dialog = new QFileDialog(parentWindow(), title);
    dialog->setObjectName(QStringLiteral("folderPickDialog"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    current() = dialog;
    const QStringList picked = co_await fileDialogAnswer(dialog);
    co_return picked.value(0);
}

void FolderPickDialog::install(QWidget *window)
{
    parentWindow() = window;
    DialogPrompts::use(DialogPrompts::Part::FolderPick);
}

QFileDialog *FolderPickDialog::openDialog()
{
    return current();
}
