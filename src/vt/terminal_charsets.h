#pragma once

#include <cstdint>

// The G0..G3 character sets, which one is shifted into GL and the single
// shifts (SS2/SS3). Only what programs use is known: ASCII, DEC special
// graphics (line drawing) and the UK set; every other designation is taken
// as ASCII.
class TerminalCharsets
{
public:
    enum class Set : uint8_t
    {
        Ascii,
        DecGraphics,
        Uk,
    };

    void reset() { *this = TerminalCharsets{}; }
    // ESC ( F and the like: `slot` 0..3, `final` the designating byte.
    void designate(int slot, char final);
    void lockShift(int slot) { m_gl = uint8_t(slot & 3); }
    void singleShift(int slot) { m_single = int8_t(slot & 3); }

    // Printable ASCII prints as itself (no single shift pending either).
    bool plainAscii() const { return m_sets[m_gl] == Set::Ascii && m_single < 0; }
    // What a printable ASCII byte shows as; takes a pending single shift.
    char32_t translate(char c);

private:
    Set m_sets[4] = {Set::Ascii, Set::Ascii, Set::Ascii, Set::Ascii};
    uint8_t m_gl = 0;
    int8_t m_single = -1;
};
