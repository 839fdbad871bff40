/*
 * Keeps the host window and the latest toast in two static guarded pointers shared by the
 * functions here. show() cuts the message, writes to the log when there is no host, and otherwise
 * removes the old toast before starting the new one. A QPointer turns null when its widget is
 * deleted, so a toast that ends by itself needs no deregistering.
 */
#include "ui/notice/toasts.h"

#include "core/logging.h"
#include "ui/notice/dialog_prompts.h"

namespace {

QPointer<QWidget> &hostWindow()
{
    static QPointer<QWidget> host;
    return host;
}

QPointer<Toast> &currentToast()
{
    static QPointer<Toast> toast;
    return toast;
}

} // namespace

void Toasts::setHost(QWidget *window)
{
    hostWindow() = window;
}
QWidget *Toasts::host()
{
    return hostWindow().data();
}
Toast *Toasts::current()
{
    return currentToast().data();
}

Toast *Toasts::show(Toast::Kind kind, const QString &title, const QString &message)
{
    const QString shown = truncateString(message);
    QWidget *host = hostWindow().data();
    if (!host) {
        // Before the window exists there is nowhere to float a toast.
        qCInfo(lcUi).noquote() << (kind == Toast::Success ? "success:" : "failure:") << title << "-"
                               << shown;
        return nullptr;
    }
    if (Toast *old = currentToast().data()) {
        currentToast() = nullptr;
        // Deletion waits for the event loop, so hiding is what keeps the old toast from showing
        // beside the new one.
        old->hide();
        old->deleteLater();
    }
    auto *toast = new Toast(kind, title, shown, host);
    currentToast() = toast;
    toast->start();
    return toast;
}

void Toasts::installNoticeHandlers()
{
    DialogPrompts::use(DialogPrompts::Part::Toasts);
}

QString truncateString(const QString &text)
{
    constexpr qsizetype limit = 50;
    return text.size() > limit ? text.left(limit) : text;
}

void showToastSuccess(const QString &title, const QString &message)
{
    Toasts::show(Toast::Success, title, message);
}

void showToastFail(const QString &title, const QString &message)
{
    Toasts::show(Toast::Fail, title, message);
}
