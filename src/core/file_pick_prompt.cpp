/*
 * Forwards a request for files to the installed picker, or returns an empty list without one.
 */
#include "core/file_pick_prompt.h"

#include "core/logging.h"

namespace {

FilePickPrompt::Handler &handler()
{
    static FilePickPrompt::Handler instance;
    return instance;
}

} // namespace

QCoro::Task<QStringList> FilePickPrompt::pickFiles(QString title)
{
    // Copied so that a handler replaced during the wait stays alive for this request.
    const Handler current = handler();
    if (!current) {
        qCInfo(lcUi) << "no file picker available; request cancelled:" << title;
        co_return QStringList();
    }
    co_return co_await current(std::move(title));
}

void FilePickPrompt::setHandler(Handler next)
{
    handler() = std::move(next);
}
