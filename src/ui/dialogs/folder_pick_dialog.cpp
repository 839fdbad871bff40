#include "ui/dialogs/folder_pick_dialog.h"

#include "core/folder_pick_prompt.h"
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

QCoro::Task<QString> FolderPickDialog::pick(QString title)
{
    auto *dialog = new QFileDialog(parentWindow(), title);
    dialog->setObjectName(QStringLiteral("folderPickDialog"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    current() = dialog;
    // Read in the signal's own handler: an awaited signal would resume after
    // the dialog deleted itself. A dialog deleted unanswered is a cancel.
    auto answer = std::make_shared<SshOneShot<QString>>();
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        const QStringList picked = dialog->selectedFiles();
        answer->set(result == QDialog::Accepted && !picked.isEmpty() ? picked.first() : QString());
    });
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->set(QString()); });
    dialog->open();
    co_return co_await answer->wait();
}

void FolderPickDialog::install(QWidget *window)
{
    parentWindow() = window;
    FolderPickPrompt::setHandler(&FolderPickDialog::pick);
}

QFileDialog *FolderPickDialog::openDialog()
{
    return current();
}
