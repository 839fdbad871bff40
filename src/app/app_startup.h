#pragma once

#include "ui/frame/kestrun.h"

#include <QPointer>

// The start order of the program, shared by main and the GUI tests: the
// store and controllers, the sidebar tint, the error reporter, the window,
// the system kind and the start-up request. The QApplication must exist.
class AppStartup
{
public:
    AppStartup() = default;
    ~AppStartup();
    AppStartup(const AppStartup &) = delete;
    AppStartup &operator=(const AppStartup &) = delete;

    // Runs every step and returns the shown window.
    Kestrun *start();
    Kestrun *window() const { return m_window; }

    // The window set-up: minimum 1100 × 700, 1200 × 750, centred, titled;
    // then the place it was left in, when a screen still shows that place.
    static void setUpWindow(Kestrun *window);

    // Brings the window to the front, restoring it when minimised.
    void raiseWindow();

    // Closes the window and releases every controller (before the
    // QApplication goes, since the pages are widgets).
    void shutdown();

private:
    QPointer<Kestrun> m_window;
};
