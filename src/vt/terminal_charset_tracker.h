#pragma once

#include <cstddef>

// Follows the few escape sequences that decide whether printable ASCII
// prints as itself at consecutive cells: the G0/G1 character sets and which
// of them is shifted in, and left/right margin mode (with margins a line
// wraps at the margin, not at the screen edge). It sees every byte the
// parser sees and errs towards "not plain": a sequence it does not know
// never makes text plain.
class TerminalCharsetTracker
{
public:
    void feed(const char *bytes, size_t len);
    // Not inside an escape sequence.
    bool inGround() const { return m_state == State::Ground; }
    bool plainAscii() const
    {
        return !m_margins && ((m_shift == 0 && m_g0Ascii) || (m_shift == 1 && m_g1Ascii));
    }

private:
    enum class State
    {
        Ground,
        Escape,
        Designate0,
        Designate1,
        DesignateOther,
        Csi
    };

    void finishCsi(char final);
    void reset();

    State m_state = State::Ground;
    bool m_g0Ascii = true;
    bool m_g1Ascii = true;
    // 0: G0 in GL, 1: G1, 2: G2 or G3 (never plain here).
    int m_shift = 0;
    bool m_margins = false;
    // The CSI being read: private marker, parameter being read, and whether
    // any parameter so far was 69 (left/right margin mode).
    bool m_csiPrivate = false;
    bool m_csiOther = false;
    int m_csiParam = 0;
    bool m_csiHas69 = false;
};
