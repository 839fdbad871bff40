/*
 * Hands each request for user interaction to the object that install() stored last, or to a
 * built-in one that logs the request and refuses it. current() looks the pointer up at every call,
 * so a change shows at the next call, while a reference fetched earlier still points to the
 * earlier object. The built-in coroutines finish without awaiting anything, and callers can use
 * both kinds the same way.
 */
#include "core/user_prompts.h"

#include "core/logging.h"

namespace {

// Nobody to ask: say it in the log and give the answer that changes nothing.
class SafePrompts final : public UserPrompts
{
public:
    void notify(Notice kind, const QString &title, const QString &message) override
    {
        const char *label = kind == Notice::ToastSuccess ? "toast(success):"
                            : kind == Notice::ToastFail  ? "toast(fail):"
                                                         : "alert:";
        qCInfo(lcUi).noquote() << label << title << "-" << message;
    }

    QCoro::Task<bool> confirm(QString title, QString, QString, QString, ConfirmPrompt::Risk) override
    {
        qCInfo(lcUi) << "no dialog available; question answered no:" << title;
        co_return false;
    }

    QCoro::Task<std::optional<QStringList>> askText(QString title, QString,
                                                    QList<TextInputPrompt::Field>) override
    {
        qCInfo(lcUi) << "no dialog available; input request cancelled:" << title;
        co_return std::nullopt;
    }

    QCoro::Task<QStringList> pickFiles(QString title) override
    {
        qCInfo(lcUi) << "no file picker available; request cancelled:" << title;
        co_return QStringList();
    }

    QCoro::Task<QString> pickFolder(QString title) override
    {
        qCInfo(lcUi) << "no folder picker available; request cancelled:" << title;
        co_return QString();
    }
};

// Returns the pointer itself by reference, so that install() can assign through it and current()
// can read it. It starts as nullptr, which current() turns into the defaults.
UserPrompts *&installed()
{
    static UserPrompts *instance = nullptr;
    return instance;
}

} // namespace

UserPrompts &UserPrompts::defaults()
{
    static SafePrompts instance;
    return instance;
}

UserPrompts &UserPrompts::current()
{
    UserPrompts *prompts = installed();
    return prompts ? *prompts : defaults();
}

void UserPrompts::install(UserPrompts *prompts)
{
    installed() = prompts;
}
