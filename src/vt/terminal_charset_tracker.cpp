/*
 * A byte-driven state machine that keeps just enough of the terminal's state for plainAscii to
 * answer: whether G0 and G1 hold ASCII, which set is shifted in, and whether margin mode is on.
 * The parse state lives in members, so a sequence may be split across calls to feed. Bytes must
 * arrive complete and in order, or the tracker drifts from the parser.
 */
#include "vt/terminal_charset_tracker.h"

// Leaves m_state alone; feed has already returned it to Ground when it calls this.
void TerminalCharsetTracker::reset()
{
    m_g0Ascii = true;
    m_g1Ascii = true;
    m_shift = 0;
    m_margins = false;
}

// The last parameter has no separator after it, so it is checked here. With "?6;69h" the 6 is
// dropped at the semicolon, 69 matches here and margins turn on; the same with a final l turns
// them off. Without the question mark nothing changes.
void TerminalCharsetTracker::finishCsi(char final)
{
    if (m_csiParam == 69)
        m_csiHas69 = true;
    if (m_csiPrivate && !m_csiOther && m_csiHas69 && (final == 'h' || final == 'l'))
        m_margins = final == 'h';
}

void TerminalCharsetTracker::feed(const char *bytes, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        // Text is the bulk of the stream and changes nothing here.
        if (m_state == State::Ground) {
            // The cast matters where char is signed: bytes from 0x80 up would be negative and stop
            // the scan as if they were controls.
            while (i < len && static_cast<unsigned char>(bytes[i]) >= 0x20)
                ++i;
            if (i == len)
                break;
        }
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Controls act in every state, as the parser executes them even in
        // the middle of a sequence.
        if (c == 0x1b) {
            // Drops any unfinished sequence and starts a new one.
            m_state = State::Escape;
            continue;
        }
        if (c == 0x18 || c == 0x1a) {
            m_state = State::Ground;
            continue;
        }
        // Both shifts leave m_state untouched, so a sequence they interrupt carries on with its
        // next byte.
        if (c == 0x0e) {
            m_shift = 1;
            continue;
        }
        if (c == 0x0f) {
            m_shift = 0;
            continue;
        }
        if (c < 0x20 || c == 0x7f)
            continue;
        switch (m_state) {
        case State::Ground:
            break;
        case State::Escape:
            // Ground is the default, so an unlisted byte ends the sequence; the branches that need
            // more bytes override it.
            m_state = State::Ground;
            if (c == '(')
                m_state = State::Designate0;
            else if (c == ')')
                m_state = State::Designate1;
            else if (c == '-') {
                // A 96-character set into G1: never ASCII.
                m_g1Ascii = false;
                m_state = State::DesignateOther;
            } else if (c == '*' || c == '+' || (c >= 0x20 && c <= 0x2f))
                m_state = State::DesignateOther;
            else if (c == '[') {
                m_state = State::Csi;
                // Cleared at the start because a CSI that was cut short leaves its values behind.
                m_csiPrivate = false;
                m_csiOther = false;
                m_csiParam = 0;
                m_csiHas69 = false;
            } else if (c == 'n' || c == 'o' || c == '|' || c == '}' || c == '~')
                m_shift = 2;
            else if (c == 'c')
                reset();
            break;
        case State::Designate0:
        case State::Designate1: {
            const bool g0 = m_state == State::Designate0;
            if (c >= 0x20 && c <= 0x2f) {
                // A multi-byte set name: whatever it is, it is not ASCII.
                (g0 ? m_g0Ascii : m_g1Ascii) = false;
                break;
            }
            (g0 ? m_g0Ascii : m_g1Ascii) = c == 'B';
            m_state = State::Ground;
            break;
        }
        case State::DesignateOther:
            // Bytes below 0x30 are still part of the sequence. After "*", a "0" (0x30) ends it.
            if (c >= 0x30)
                m_state = State::Ground;
            break;
        case State::Csi:
            if (c >= '0' && c <= '9') {
                m_csiParam = m_csiParam * 10 + (c - '0');
                // Capping after each digit keeps the next step at 1000009 or less, so a long run
                // of digits cannot overflow the int or wrap round to 69.
                if (m_csiParam > 100000)
                    m_csiParam = 100000;
            } else if (c == ';' || c == ':') {
                if (m_csiParam == 69)
                    m_csiHas69 = true;
                m_csiParam = 0;
            } else if (c == '?') {
                m_csiPrivate = true;
            } else if (c >= 0x40 && c <= 0x7e) {
                finishCsi(char(c));
                m_state = State::Ground;
            } else {
                // Any other byte, such as ">" or "$", makes this a different command, which
                // finishCsi then ignores.
                m_csiOther = true;
            }
            break;
        }
    }
}
