#pragma once

class QKeyEvent;
class TerminalModel;

// Turns a key press into what xterm sends for it (through the model, which
// knows the cursor and keypad modes the program asked for).
class TerminalKeyMap
{
public:
    // False when the key means nothing to a terminal (a lone modifier).
    static bool send(TerminalModel &model, const QKeyEvent *event);
};
