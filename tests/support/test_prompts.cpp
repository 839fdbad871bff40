/*
 * Answers prompts with a test's handlers and passes on whatever has none. take() comes first: it
 * installs the one instance and records the prompts it replaces in m_fallback, which the other
 * methods rely on. After other prompts have been installed, take() has to be called again.
 */
#include "test_prompts.h"

TestPrompts &TestPrompts::take()
{
    static TestPrompts prompts;
    // Without this check a second take() would make the object its own fallback, and an unset
    // operation would call itself without end. It also keeps the handlers already set while the
    // object stays installed.
    if (&UserPrompts::current() != &prompts) {
        prompts.m_fallback = &UserPrompts::current();
        prompts.forget();
        UserPrompts::install(&prompts);
    }
    return prompts;
}

void TestPrompts::forget()
{
    onToastSuccess = {};
    onToastFail = {};
    onAlert = {};
    onConfirm = {};
    onTextInput = {};
    onFilePick = {};
    onFolderPick = {};
}

void TestPrompts::notify(Notice kind, const QString &title, const QString &message)
{
    // A copy, so a handler may replace itself while it runs. Kinds other than the two toasts go to
    // onAlert.
    const NoticeHandler handler = kind == Notice::ToastSuccess ? onToastSuccess
                                  : kind == Notice::ToastFail  ? onToastFail
                                                               : onAlert;
    if (handler)
        handler(title, message);
    else
        m_fallback->notify(kind, title, message);
}

// Each coroutine awaits a copy of its handler, so a test may set another one
// while an answer is pending.
QCoro::Task<bool> TestPrompts::confirm(QString title, QString message, QString cancelText,
                                       QString okText, ConfirmPrompt::Risk risk)
{
    // The copy stays in this coroutine's frame until the awaited task ends, which keeps a lambda's
    // captures alive for it.
    const ConfirmHandler handler = onConfirm;
    if (!handler)
        co_return co_await m_fallback->confirm(std::move(title), std::move(message),
                                               std::move(cancelText), std::move(okText), risk);
    co_return co_await handler(std::move(title), std::move(message), std::move(cancelText),
                               std::move(okText), risk);
}

QCoro::Task<std::optional<QStringList>> TestPrompts::askText(QString title, QString message,
                                                             QList<TextInputPrompt::Field> fields)
{
    const TextInputHandler handler = onTextInput;
    if (!handler)
        co_return co_await m_fallback->askText(std::move(title), std::move(message),
                                               std::move(fields));
    co_return co_await handler(std::move(title), std::move(message), std::move(fields));
}

QCoro::Task<QStringList> TestPrompts::pickFiles(QString title)
{
    const FilePickHandler handler = onFilePick;
    if (!handler)
        co_return co_await m_fallback->pickFiles(std::move(title));
    co_return co_await handler(std::move(title));
}

QCoro::Task<QString> TestPrompts::pickFolder(QString title)
{
    const FolderPickHandler handler = onFolderPick;
    if (!handler)
        co_return co_await m_fallback->pickFolder(std::move(title));
    co_return co_await handler(std::move(title));
}
