#pragma once

class TermInfo;

// What the tab controller needs from the view of a session: where the
// keyboard focus goes when its tab becomes current, and how the session stops
// sampling the server when its tab closes, and the session's state shown
// beside the terminal. Implemented by the terminal view.
class TabSessionView
{
public:
    virtual ~TabSessionView() = default;

    virtual void focusTerminal() = 0;
    // Cancels the monitor and empties the session's state for good.
    virtual void stopMonitor() = 0;
    virtual TermInfo *termInfo() const = 0;
};
