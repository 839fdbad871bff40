/*
 * Forwards a folder request to whichever UserPrompts is current when called.
 */
#include "core/folder_pick_prompt.h"

#include "core/user_prompts.h"

QCoro::Task<QString> FolderPickPrompt::pickFolder(QString title)
{
    return UserPrompts::current().pickFolder(std::move(title));
}
