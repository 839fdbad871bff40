#pragma once

// What the tab controller needs from the view of a session: where the
// keyboard focus goes when its tab becomes current, and how the session stops
// sampling the server when its tab closes. Implemented by the terminal view.
class TabSessionView
{
public:
    virtual ~TabSessionView() = default;

    virtual void focusTerminal() = 0;
    // Cancels the monitor timer (when running) and removes the session's
    // figures.
    virtual void stopMonitor() = 0;
};
