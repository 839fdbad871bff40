#pragma once

#include "vt/terminal_input_types.h"
#include "vt/terminal_modes.h"

#include <QByteArray>

// What a key, a character typed with modifiers or a mouse event sends to the
// program, as xterm sends it, given the modes the program set.
class TerminalInputEncoder
{
public:
    static QByteArray key(TerminalKey key, TerminalModifier mod, const TerminalModes &modes);
    static QByteArray character(char32_t ch, TerminalModifier mod);
    // `button` 1..3, 4/5 for the wheel, 0 for motion with none held;
    // `row`/`col` from 0. Empty when the modes ask for no such report.
    static QByteArray mouse(int button, bool pressed, bool motion, int row, int col,
                            TerminalModifier mod, const TerminalModes &modes);
};
