/*
 * Puts a yes/no question to one process-wide handler and answers no when none is set.
 */
#include "core/confirm_prompt.h"

#include "core/logging.h"

namespace {

ConfirmPrompt::Handler &handler()
{
    static ConfirmPrompt::Handler instance;
    return instance;
}

} // namespace

QCoro::Task<bool> ConfirmPrompt::ask(QString title, QString message, QString cancelText,
                                     QString okText, Risk risk)
{
    // The copy lives in the coroutine frame, so a setHandler call while the question is open
    // cannot destroy the handler being awaited.
    const Handler current = handler();
    if (!current) {
        qCInfo(lcUi) << "no dialog available; question answered no:" << title;
        co_return false;
    }
    co_return co_await current(std::move(title), std::move(message), std::move(cancelText),
                               std::move(okText), risk);
}

void ConfirmPrompt::setHandler(Handler next)
{
    handler() = std::move(next);
}
