/*
 * Passes input requests to one process-wide handler and returns its answer, or nothing when the
 * number of values is wrong.
 */
#include "core/text_input_prompt.h"

#include "core/logging.h"

namespace {

TextInputPrompt::Handler &handler()
{
    static TextInputPrompt::Handler instance;
    return instance;
}

} // namespace

QCoro::Task<std::optional<QStringList>> TextInputPrompt::ask(QString title, QString message,
                                                             QList<Field> fields)
{
    // The copy lives in the coroutine frame, so the callable survives if setHandler replaces it
    // during the wait.
    const Handler current = handler();
    if (!current) {
        qCInfo(lcUi) << "no dialog available; input request cancelled:" << title;
        co_return std::nullopt;
    }
    // Copied, not moved: its size is needed after the wait.
    auto answer = co_await current(std::move(title), std::move(message), fields);
    // A dialog must answer every field or none.
    if (answer && answer->size() != fields.size())
        co_return std::nullopt;
    co_return answer;
}

void TextInputPrompt::setHandler(Handler next)
{
    handler() = std::move(next);
}
