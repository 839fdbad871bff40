/*
 * Asks for one existing folder through a single shared PickerDialog: install() gives it the
 * window, pick() opens it, and openDialog() reports what it has open.
 */
#include "ui/dialogs/folder_pick_dialog.h"

#include "ui/dialogs/picker_dialog.h"
#include "ui/notice/dialog_prompts.h"

namespace {

PickerDialog &picker()
{
    static PickerDialog folders(QStringLiteral("folderPickDialog"), QFileDialog::Directory,
                                QFileDialog::ShowDirsOnly);
    return folders;
}

} // namespace

QCoro::Task<QString> FolderPickDialog::pick(QString title)
{
    const QStringList picked = co_await picker().pick(std::move(title));
    // value(0) yields an empty string for an empty list, so a cancelled pick needs no branch.
    co_return picked.value(0);
}

void FolderPickDialog::install(QWidget *window)
{
    picker().setWindow(window);
    DialogPrompts::use(DialogPrompts::Part::FolderPick);
}

QFileDialog *FolderPickDialog::openDialog()
{
    return picker().openDialog();
}
