/*
 * Builds a fresh QFileDialog from the stored name, mode and options for each pick, and awaits its
 * answer.
 */
#include "ui/dialogs/picker_dialog.h"

#include "ui/dialogs/file_dialog_answer.h"

PickerDialog::PickerDialog(QString objectName, QFileDialog::FileMode mode,
                           QFileDialog::Options options)
    : m_objectName(std::move(objectName))
    , m_mode(mode)
    , m_options(options)
{}

QCoro::Task<QStringList> PickerDialog::pick(QString title)
{
    auto *dialog = new QFileDialog(m_window, title);
    dialog->setObjectName(m_objectName);
    dialog->setFileMode(m_mode);
    if (m_options)
        dialog->setOptions(m_options);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // A later pick() overwrites this, so openDialog() reports the dialog opened last, and null
    // after its deletion.
    m_open = dialog;
    co_return co_await fileDialogAnswer(dialog);
}
