#pragma once

#include <QString>

// How layers below the widgets tell the user something: success and failure
// toasts and a modal alert with an OK button, through the current
// UserPrompts (until the UI installs its own, each notice becomes a
// diagnostic line).
class Notices
{
public:
    static void showToastSuccess(const QString &title, const QString &message);
    static void showToastFail(const QString &title, const QString &message);
    // Shown without waiting for the user to dismiss it.
    static void showAlert(const QString &title, const QString &message);
};
