/*
 * Forwards a request for a folder to the installed picker, or returns an empty string without one.
 */
#include "core/folder_pick_prompt.h"

#include "core/logging.h"

namespace {

FolderPickPrompt::Handler &handler()
{
    static FolderPickPrompt::Handler instance;
    return instance;
}

} // namespace

QCoro::Task<QString> FolderPickPrompt::pickFolder(QString title)
{
    // The coroutine holds its own copy, which outlives a setHandler call during the wait.
    const Handler current = handler();
    if (!current) {
        qCInfo(lcUi) << "no folder picker available; request cancelled:" << title;
        co_return QString();
    }
    co_return co_await current(std::move(title));
}

void FolderPickPrompt::setHandler(Handler next)
{
    handler() = std::move(next);
}
