#include "ui/dialogs/file_dialog_answer.h"

#include "async/one_shot.h"

#include <QFileDialog>
#include <memory>

QCoro::Task<QStringList> fileDialogAnswer(QFileDialog *dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Read in the signal's own handler: an awaited signal would resume after
    // the dialog deleted itself. A dialog deleted unanswered is a cancel.
    auto answer = std::make_shared<OneShot<QStringList>>();
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        answer->set(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
    });
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->set(QStringList()); });
    dialog->open();
    co_return co_await answer->wait();
}
