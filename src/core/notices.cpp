/*
 * Passes user notices on to whichever handler the UI has installed. Each kind of notice has one
 * process-wide handler slot, held in a function-local static; the setters overwrite the slot and
 * the show functions hand it to dispatch, which calls the handler or logs a line.
 */
#include "core/notices.h"

#include "core/logging.h"

namespace {

Notices::Handler &successHandler()
{
    // Constructed empty on first use, so a setter can run before any notice has been shown.
    static Notices::Handler handler;
    return handler;
}

Notices::Handler &failHandler()
{
    static Notices::Handler handler;
    return handler;
}

Notices::Handler &alertHandler()
{
    static Notices::Handler handler;
    return handler;
}

void dispatch(const Notices::Handler &handler, const char *kind, const QString &title,
              const QString &message)
{
    // An empty std::function tests false; calling it would throw std::bad_function_call.
    if (handler)
        handler(title, message);
    else
        qCInfo(lcUi).noquote() << kind << title << "-" << message;
}

} // namespace

void Notices::showToastSuccess(const QString &title, const QString &message)
{
    dispatch(successHandler(), "toast(success):", title, message);
}

void Notices::showToastFail(const QString &title, const QString &message)
{
    dispatch(failHandler(), "toast(fail):", title, message);
}

void Notices::showAlert(const QString &title, const QString &message)
{
    dispatch(alertHandler(), "alert:", title, message);
}

void Notices::setToastSuccessHandler(Handler handler)
{
    successHandler() = std::move(handler);
}
void Notices::setToastFailHandler(Handler handler)
{
    failHandler() = std::move(handler);
}
void Notices::setAlertHandler(Handler handler)
{
    alertHandler() = std::move(handler);
}
