#include "core/confirm_prompt.h"

#include "core/user_prompts.h"

QCoro::Task<bool> ConfirmPrompt::ask(QString title, QString message, QString cancelText,
                                     QString okText, Risk risk)
{
    return UserPrompts::current().confirm(std::move(title), std::move(message),
                                          std::move(cancelText), std::move(okText), risk);
}
