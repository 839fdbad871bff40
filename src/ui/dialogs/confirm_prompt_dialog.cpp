#include "ui/dialogs/confirm_prompt_dialog.h"

#include "core/confirm_prompt.h"
#include "ui/dialogs/message_box.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QWidget>

namespace {

QPointer<QWidget> &parentWindow()
{
    static QPointer<QWidget> w;
    return w;
}

} // namespace

ConfirmPromptDialog::ConfirmPromptDialog(QObject *parent)
    : QObject(parent)
{}

QCoro::Task<bool> ConfirmPromptDialog::ask(QString title, QString message, QString cancelText,
                                           QString okText)
{
    // The relay outlives the dialog's callback, which may run after the
    // window that parented the dialog is gone.
    auto *relay = new ConfirmPromptDialog;
    QPointer<ConfirmPromptDialog> target(relay);
    MessageBox::confirm(parentWindow(), title, message, cancelText, okText,
                        [target](MessageBox::Answer answer) {
                            if (target)
                                emit target->answered(answer == MessageBox::Ok);
                        });
    const bool ok = co_await qCoro(relay, &ConfirmPromptDialog::answered);
    relay->deleteLater();
    co_return ok;
}

void ConfirmPromptDialog::install(QWidget *window)
{
    parentWindow() = window;
    ConfirmPrompt::setHandler(&ConfirmPromptDialog::ask);
}
