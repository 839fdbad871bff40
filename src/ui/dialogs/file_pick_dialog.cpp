#include "ui/dialogs/file_pick_dialog.h"

#include "core/file_pick_prompt.h"
#include "ssh/ssh_one_shot.h"

#include <QFileDialog>
#include <QPointer>
#include <memory>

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
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    current() = dialog;
    // Read in the signal's own handler: an awaited signal would resume after
    // the dialog deleted itself. A dialog deleted unanswered is a cancel.
    auto answer = std::make_shared<SshOneShot<QStringList>>();
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        answer->set(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
    });
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->set(QStringList()); });
    dialog->open();
    co_return co_await answer->wait();
}

void FilePickDialog::install(QWidget *window)
{
    parentWindow() = window;
    FilePickPrompt::setHandler(&FilePickDialog::pick);
}

QFileDialog *FilePickDialog::openDialog()
{
    return current();
}
