#include "ui/dialogs/file_pick_dialog.h"

#include "ui/dialogs/picker_dialog.h"
#include "ui/notice/dialog_prompts.h"

namespace {

PickerDialog &picker()
{
    static PickerDialog files(QStringLiteral("filePickDialog"), QFileDialog::ExistingFiles);
    return files;
}

} // namespace

QCoro::Task<QStringList> FilePickDialog::pick(QString title)
{
    return picker().pick(std::move(title));
}

void FilePickDialog::install(QWidget *window)
{
    picker().setWindow(window);
    DialogPrompts::use(DialogPrompts::Part::FilePick);
}

QFileDialog *FilePickDialog::openDialog()
{
    return picker().openDialog();
}
