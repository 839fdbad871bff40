/*
 * Passes the title to the current UserPrompts and returns its task.
 */
#include "core/file_pick_prompt.h"

#include "core/user_prompts.h"

QCoro::Task<QStringList> FilePickPrompt::pickFiles(QString title)
{
    return UserPrompts::current().pickFiles(std::move(title));
}
