#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

class QFileDialog;

// Opens a configured file dialog without a nested event loop and yields the
// picked paths once it is answered; empty when cancelled or when the dialog
// was deleted unanswered. The dialog deletes itself on close.
QCoro::Task<QStringList> fileDialogAnswer(QFileDialog *dialog);
