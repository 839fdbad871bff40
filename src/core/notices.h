#pragma once

#include <QString>
#include <functional>

// The seam through which layers below the widgets tell the user something:
// success and failure toasts and a modal alert with an OK button. The UI
// installs real handlers at start; until then (and in tests that install
// none) each notice becomes a diagnostic line.
class Notices
{
public:
    using Handler = std::function<void(const QString &title, const QString &message)>;

    static void showToastSuccess(const QString &title, const QString &message);
    static void showToastFail(const QString &title, const QString &message);
    // Shown without waiting for the user to dismiss it.
    static void showAlert(const QString &title, const QString &message);

    // An empty handler restores the default (a diagnostic line).
    static void setToastSuccessHandler(Handler handler);
    static void setToastFailHandler(Handler handler);
    static void setAlertHandler(Handler handler);
};
