#pragma once

#include <cstdint>

// The vocabulary the view and the model share for input and for how the
// program wants the cursor and the mouse handled. Kept free of any widget or
// library type so the model builds and runs headless.

// A cell on the visible screen: row 0 is the top row.
struct TerminalPoint
{
    int row = 0;
    int col = 0;
    bool operator==(const TerminalPoint &) const = default;
};

// Keys that are not text. Function keys are F1 + n - 1.
enum class TerminalKey
{
    None,
    Enter,
    Tab,
    Backspace,
    Escape,
    Up,
    Down,
    Left,
    Right,
    Insert,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    KeypadEnter,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

constexpr TerminalKey terminalFunctionKey(int n)
{
    return TerminalKey(int(TerminalKey::F1) + n - 1);
}

// Bit values as xterm counts them in a modifier parameter (value - 1).
enum TerminalModifier : uint8_t
{
    TerminalModNone = 0,
    TerminalModShift = 1,
    TerminalModAlt = 2,
    TerminalModCtrl = 4,
};

constexpr TerminalModifier operator|(TerminalModifier a, TerminalModifier b)
{
    return TerminalModifier(uint8_t(a) | uint8_t(b));
}

// Which mouse events the program asked for.
enum class TerminalMouseMode
{
    None,  // the mouse selects text
    Click, // presses and releases (1000)
    Drag,  // and motion while a button is held (1002)
    Move,  // and all motion (1003)
};

enum class TerminalCursorShape
{
    Block,
    Underline,
    Bar,
};
