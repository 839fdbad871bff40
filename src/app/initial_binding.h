#pragma once

#include <QColor>
#include <QJsonObject>

// The start-up registrations: one controller of each kind, lazily, then the
// store at once (it loads every saved collection) and the sidebar tint that
// follows from its settings.
class InitialBinding
{
public:
    static void dependencies();

    // The tint for these settings: with a background image ("bg" a non-empty
    // text), black at "sidebarColorOpacity" per cent, or clear when that is
    // absent; without one, current stays.
    static QColor sidebarTint(const QJsonObject &configs, const QColor &current);
};
