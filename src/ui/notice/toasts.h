#pragma once

#include "ui/notice/toast.h"

#include <QPointer>
#include <QString>
#include <QWidget>

// Where toasts appear: the application window registers itself as the host.
// A new toast replaces the one still visible, so notices never pile up.
class Toasts
{
public:
    static void setHost(QWidget *window);
    static QWidget *host();

    static Toast *show(Toast::Kind kind, const QString &title, const QString &message);
    // The toast on screen, nullptr when none.
    static Toast *current();

    // Routes the notices of the layers below the widgets (Notices) here.
    static void installNoticeHandlers();
};

// Texts longer than 50 UTF-16 code units are cut to their first 50; nothing
// is appended.
QString truncateString(const QString &text);

// Callers pass translated texts; the title is shown whole.
void showToastSuccess(const QString &title, const QString &message);
void showToastFail(const QString &title, const QString &message);
