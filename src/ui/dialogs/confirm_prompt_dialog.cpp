#include "ui/dialogs/confirm_prompt_dialog.h"

#include "core/confirm_prompt.h"
#include "ssh/ssh_one_shot.h"
#include "ui/dialogs/message_box.h"

#include <QPointer>
#include <QWidget>
#include <memory>

namespace {

QPointer<QWidget> &parentWindow()
{
    static QPointer<QWidget> w;
    return w;
}

} // namespace

QCoro::Task<bool> ConfirmPromptDialog::ask(QString title, QString message, QString cancelText,
                                           QString okText, ConfirmPrompt::Risk risk)
{
    // The callback resumes the question directly; it may run after the window
    // that parented the dialog is gone, so the slot is shared with it.
    auto answer = std::make_shared<SshOneShot<bool>>();
    auto resume = [answer](MessageBox::Answer a) { answer->set(a == MessageBox::Ok); };
    if (risk == ConfirmPrompt::Risk::Security)
        MessageBox::confirmSecurity(parentWindow(), title, message, cancelText, okText, resume);
    else
        MessageBox::confirm(parentWindow(), title, message, cancelText, okText, resume);
    co_return co_await answer->wait();
}

void ConfirmPromptDialog::install(QWidget *window)
{
    parentWindow() = window;
    ConfirmPrompt::setHandler(&ConfirmPromptDialog::ask);
}
