/*
 * Passes a request for text to the current UserPrompts, suspends until it is answered and lets
 * through only answers with one value per field.
 */
#include "core/text_input_prompt.h"

#include "core/user_prompts.h"

QCoro::Task<std::optional<QStringList>> TextInputPrompt::ask(QString title, QString message,
                                                             QList<Field> fields)
{
    // fields is not moved, because its size is needed after the wait.
    auto answer =
        co_await UserPrompts::current().askText(std::move(title), std::move(message), fields);
    // A dialog must answer every field or none.
    if (answer && answer->size() != fields.size())
        co_return std::nullopt;
    co_return answer;
}
