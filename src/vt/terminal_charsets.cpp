/*
 * Turns a printable ASCII byte into the character that the set in use shows for it.
 */
#include "vt/terminal_charsets.h"

namespace {

// DEC special graphics for 0x5f..0x7e.
constexpr char16_t kDecGraphics[32] = {
    0x00a0, 0x25c6, 0x2592, 0x2409, 0x240c, 0x240d, 0x240a, 0x00b0, 0x00b1, 0x2424, 0x240b,
    0x2518, 0x2510, 0x250c, 0x2514, 0x253c, 0x23ba, 0x23bb, 0x2500, 0x23bc, 0x23bd, 0x251c,
    0x2524, 0x2534, 0x252c, 0x2502, 0x2264, 0x2265, 0x03c0, 0x2260, 0x00a3, 0x00b7,
};

} // namespace

void TerminalCharsets::designate(int slot, char final)
{
    Set set = Set::Ascii;
    if (final == '0')
        set = Set::DecGraphics;
    else if (final == 'A')
        set = Set::Uk;
    m_sets[slot & 3] = set;
}

char32_t TerminalCharsets::translate(char c)
{
    int slot = m_gl;
    // A single shift covers one character, so it is cleared as it is read and the next byte goes
    // back to GL.
    if (m_single >= 0) {
        slot = m_single;
        m_single = -1;
    }
    switch (m_sets[slot]) {
    case Set::Ascii:
        return char32_t(uint8_t(c));
    case Set::Uk:
        return c == '#' ? U'\u00a3' : char32_t(uint8_t(c));
    case Set::DecGraphics:
        // The table starts at 0x5f, so 'q' (0x71) reads entry 18, 0x2500.
        if (c >= 0x5f && c <= 0x7e)
            return kDecGraphics[c - 0x5f];
        return char32_t(uint8_t(c));
    }
    return char32_t(uint8_t(c));
}
