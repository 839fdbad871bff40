#include "core/notices.h"

#include "core/user_prompts.h"

void Notices::showToastSuccess(const QString &title, const QString &message)
{
    UserPrompts::current().notify(UserPrompts::Notice::ToastSuccess, title, message);
}

void Notices::showToastFail(const QString &title, const QString &message)
{
    UserPrompts::current().notify(UserPrompts::Notice::ToastFail, title, message);
}

void Notices::showAlert(const QString &title, const QString &message)
{
    UserPrompts::current().notify(UserPrompts::Notice::Alert, title, message);
}
