#pragma once

class QString;
class TermInfo;

// What the tab controller needs from the view of a session: where the
// keyboard focus goes when its tab becomes current, how the session stops
// sampling the server when its tab closes, the session's state shown beside
// the terminal, and how a command reaches its terminal. Implemented by the
// terminal view.
class TabSessionView
{
public:
    virtual ~TabSessionView() = default;

    virtual void focusTerminal() = 0;
    // Cancels the monitor and empties the session's state for good.
    virtual void stopMonitor() = 0;
    virtual TermInfo *termInfo() const = 0;
    // Runs a command line: the text goes in by the terminal's paste (bracketed
    // when the program asked for it), then Enter is pressed outside the paste,
    // since a shell that asked for bracketed paste keeps a pasted line end in
    // its edit buffer instead of running the line.
    virtual void sendCommand(const QString &text) = 0;
};
