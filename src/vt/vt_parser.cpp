#include "vt/vt_parser.h"

#include "vt/vt_handler.h"

#include <algorithm>

namespace {

constexpr uint8_t ESC = 0x1b;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t SUB = 0x1a;
constexpr uint8_t BEL = 0x07;
constexpr char32_t Replacement = 0xfffd;

bool printable(uint8_t c)
{
    return uint8_t(c - 0x20) < 0x5f;
}

} // namespace

VtParser::VtParser(VtHandler *handler)
    : m_handler(handler)
{}

void VtParser::reset()
{
    m_state = State::Ground;
    m_utf8Need = 0;
    m_charCount = 0;
    m_string.clear();
    m_stringEscape = false;
    m_stringC2 = false;
}

void VtParser::feed(const char *data, size_t len)
{
    const char *p = data;
    const char *const end = data + len;
    while (p < end) {
        if (m_state == State::Ground) {
            p = ground(p, end);
            continue;
        }
        byte(uint8_t(*p++));
    }
    flushChars();
}

// Text and controls in the ground state: runs of printable ASCII go out in
// one call, the rest byte by byte.
const char *VtParser::ground(const char *p, const char *end)
{
    while (p < end) {
        if (m_utf8Need > 0 || uint8_t(*p) >= 0x80) {
            p = decodeUtf8(p, end);
            if (m_state != State::Ground)
                return p;
            continue;
        }
        const char *run = p;
        while (p < end && printable(uint8_t(*p)))
            ++p;
        if (p > run) {
            flushChars();
            m_handler->printAscii(run, size_t(p - run));
            continue;
        }
        const uint8_t c = uint8_t(*p++);
        if (c == 0x7f)
            continue;
        flushChars();
        if (c == ESC) {
            if (const char *after = fastCsi(p, end)) {
                p = after;
                continue;
            }
            enter(State::Escape);
            return p;
        }
        if (c != CAN && c != SUB)
            m_handler->execute(c);
    }
    return p;
}

// A whole control sequence of parameters only (the colours of coloured
// output), read in one go when it lies complete in this read: `p` is just
// after its ESC. Returns where the text goes on, or nullptr when the state
// machine must read it (intermediates, controls inside it, cut by the end
// of the read): nothing it did then is seen, entering the escape state
// starts the sequence afresh.
const char *VtParser::fastCsi(const char *p, const char *end)
{
    if (end - p < 2 || *p != '[')
        return nullptr;
    ++p;
    m_seq.clear();
    m_paramStarted = false;
    m_paramsOverflow = false;
    uint8_t c = uint8_t(*p);
    if (c >= 0x3c && c <= 0x3f) {
        m_seq.marker = char(c);
        ++p;
    }
    while (p < end) {
        c = uint8_t(*p++);
        if ((c >= '0' && c <= '9') || c == ';' || c == ':') {
            param(c);
            continue;
        }
        if (c < 0x40 || c > 0x7e)
            return nullptr;
        m_seq.final = char(c);
        m_handler->csiDispatch(m_seq);
        return p;
    }
    return nullptr;
}

// Bytes from 0x80 on, and the continuation of a character cut off by the end
// of the last read. Returns at the first ASCII byte after a whole character.
const char *VtParser::decodeUtf8(const char *p, const char *end)
{
    while (p < end) {
        const uint8_t c = uint8_t(*p);
        if (m_utf8Need > 0) {
            if (c < m_utf8Low || c > m_utf8High) {
                // The character ends early: it shows as one U+FFFD, and this
                // byte starts afresh.
                m_utf8Need = 0;
                m_chars[m_charCount++] = Replacement;
                if (m_charCount == CharBuffer)
                    flushChars();
                continue;
            }
            ++p;
            m_utf8Cp = (m_utf8Cp << 6) | (c & 0x3f);
            m_utf8Low = 0x80;
            m_utf8High = 0xbf;
            if (--m_utf8Need > 0)
                continue;
            if (m_utf8Cp >= 0x80 && m_utf8Cp <= 0x9f) {
                flushChars();
                c1(uint8_t(m_utf8Cp));
                if (m_state != State::Ground)
                    return p;
                continue;
            }
            m_chars[m_charCount++] = m_utf8Cp;
            if (m_charCount == CharBuffer)
                flushChars();
            continue;
        }
        if (c < 0x80)
            return p;
        ++p;
        if (c >= 0xc2 && c <= 0xdf) {
            m_utf8Need = 1;
            m_utf8Cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            m_utf8Need = 2;
            m_utf8Cp = c & 0x0f;
            m_utf8Low = c == 0xe0 ? 0xa0 : 0x80;
            m_utf8High = c == 0xed ? 0x9f : 0xbf;
        } else if (c >= 0xf0 && c <= 0xf4) {
            m_utf8Need = 3;
            m_utf8Cp = c & 0x07;
            m_utf8Low = c == 0xf0 ? 0x90 : 0x80;
            m_utf8High = c == 0xf4 ? 0x8f : 0xbf;
        } else {
            // A continuation byte without a lead, or a byte never in UTF-8
            // (raw 8-bit C1 bytes among them: in UTF-8 they are malformed).
            m_chars[m_charCount++] = Replacement;
            if (m_charCount == CharBuffer)
                flushChars();
        }
    }
    return p;
}

void VtParser::flushChars()
{
    if (m_charCount == 0)
        return;
    const int n = m_charCount;
    m_charCount = 0;
    m_handler->print(m_chars, size_t(n));
}

void VtParser::enter(State s)
{
    m_state = s;
    switch (s) {
    case State::Escape:
    case State::CsiEntry:
    case State::DcsEntry:
        m_seq.clear();
        m_paramStarted = false;
        m_paramsOverflow = false;
        break;
    case State::OscString:
    case State::IgnoreString:
        m_string.clear();
        m_stringOverflow = false;
        m_stringEscape = false;
        m_stringC2 = false;
        break;
    case State::DcsPassthrough:
        m_string.clear();
        m_stringOverflow = false;
        m_stringEscape = false;
        m_stringC2 = false;
        break;
    default:
        break;
    }
}

// A C1 control, from ESC + Fe or from its UTF-8 form.
void VtParser::c1(uint8_t c)
{
    switch (c) {
    case 0x9b:
        enter(State::CsiEntry);
        return;
    case 0x9d:
        enter(State::OscString);
        return;
    case 0x90:
        enter(State::DcsEntry);
        return;
    case 0x98:
    case 0x9e:
    case 0x9f:
        enter(State::IgnoreString);
        return;
    case 0x9c: // ST outside a string
        m_state = State::Ground;
        return;
    default:
        // IND, NEL, HTS, RI, SS2, SS3 and the rest act as their escape forms.
        m_seq.clear();
        m_seq.final = char(c - 0x40);
        m_state = State::Ground;
        m_handler->escDispatch(m_seq);
        return;
    }
}

void VtParser::collectIntermediate(uint8_t c)
{
    if (m_seq.intermediateCount < VtSequence::MaxIntermediates) {
        m_seq.intermediates[m_seq.intermediateCount++] = char(c);
        m_seq.intermediates[m_seq.intermediateCount] = 0;
    } else {
        m_seq.intermediateCount = VtSequence::MaxIntermediates + 1;
    }
}

void VtParser::param(uint8_t c)
{
    if (!m_paramStarted) {
        m_paramStarted = true;
        m_seq.values[0] = VtSequence::Default;
        m_seq.sub[0] = false;
        m_seq.count = 1;
    }
    if (c == ';' || c == ':') {
        if (m_seq.count < VtSequence::MaxParams) {
            m_seq.values[m_seq.count] = VtSequence::Default;
            m_seq.sub[m_seq.count] = c == ':';
            ++m_seq.count;
        } else {
            m_paramsOverflow = true;
        }
        return;
    }
    if (m_paramsOverflow)
        return;
    int32_t &v = m_seq.values[m_seq.count - 1];
    const int32_t digit = c - '0';
    v = v == VtSequence::Default ? digit : std::min<int32_t>(v * 10 + digit, VtSequence::MaxValue);
}

void VtParser::endString(bool bel)
{
    const State s = m_state;
    m_state = State::Ground;
    if (m_stringOverflow)
        return;
    if (s == State::OscString)
        m_handler->oscDispatch(m_string, bel);
    else if (s == State::DcsPassthrough)
        m_handler->dcsDispatch(m_seq, m_string);
}

// A byte inside OSC, DCS data or an ignored string.
void VtParser::stringByte(uint8_t c)
{
    if (m_stringEscape) {
        m_stringEscape = false;
        if (c == '\\') {
            endString(false);
            return;
        }
        // Another sequence cuts the string short: it is dropped, and the
        // sequence runs.
        m_state = State::Ground;
        enter(State::Escape);
        byte(c);
        return;
    }
    if (c == ESC) {
        m_stringEscape = true;
        return;
    }
    if (c == CAN || c == SUB) {
        m_state = State::Ground;
        return;
    }
    if (c == BEL && m_state == State::OscString) {
        endString(true);
        return;
    }
    if (m_stringC2 && c == 0x9c) {
        // ST in its UTF-8 form; the 0xc2 before it is not data.
        if (!m_string.empty())
            m_string.pop_back();
        m_stringC2 = false;
        endString(false);
        return;
    }
    m_stringC2 = c == 0xc2;
    if (c < 0x20 || m_state == State::IgnoreString || m_state == State::DcsIgnore ||
        m_stringOverflow)
        return;
    const size_t cap = m_state == State::OscString ? MaxOscBytes : MaxDcsBytes;
    if (m_string.size() >= cap) {
        m_stringOverflow = true;
        m_string.clear();
        return;
    }
    m_string.push_back(char(c));
}

void VtParser::byte(uint8_t c)
{
    switch (m_state) {
    case State::OscString:
    case State::DcsPassthrough:
    case State::DcsIgnore:
    case State::IgnoreString:
        stringByte(c);
        return;
    default:
        break;
    }
    // Anywhere in a sequence: these act at once.
    if (c == CAN || c == SUB) {
        m_state = State::Ground;
        return;
    }
    if (c == ESC) {
        enter(State::Escape);
        return;
    }
    if (c < 0x20) {
        m_handler->execute(c);
        return;
    }
    if (c == 0x7f)
        return;
    if (c >= 0x80) {
        // Not part of any sequence: what was read is dropped. Inside a
        // control sequence the rest of it is skipped up to its final byte.
        if (m_state == State::CsiEntry || m_state == State::CsiParam ||
            m_state == State::CsiIntermediate || m_state == State::CsiIgnore)
            m_state = State::CsiIgnore;
        else if (m_state == State::DcsEntry || m_state == State::DcsParam ||
                 m_state == State::DcsIntermediate)
            enter(State::DcsIgnore);
        else
            m_state = State::Ground;
        return;
    }

    switch (m_state) {
    case State::Escape:
        if (c >= 0x20 && c <= 0x2f) {
            collectIntermediate(c);
            m_state = State::EscapeIntermediate;
        } else if (c == '[') {
            enter(State::CsiEntry);
        } else if (c == ']') {
            enter(State::OscString);
        } else if (c == 'P') {
            enter(State::DcsEntry);
        } else if (c == 'X' || c == '^' || c == '_') {
            enter(State::IgnoreString);
        } else if (c >= 0x40 && c <= 0x5f) {
            c1(uint8_t(c + 0x40));
        } else {
            m_seq.final = char(c);
            m_state = State::Ground;
            m_handler->escDispatch(m_seq);
        }
        return;
    case State::EscapeIntermediate:
        if (c >= 0x20 && c <= 0x2f) {
            collectIntermediate(c);
            return;
        }
        m_state = State::Ground;
        if (m_seq.intermediateCount <= VtSequence::MaxIntermediates) {
            m_seq.final = char(c);
            m_handler->escDispatch(m_seq);
        }
        return;
    case State::CsiEntry:
    case State::DcsEntry:
        if (c >= 0x3c && c <= 0x3f) {
            m_seq.marker = char(c);
            m_state = m_state == State::CsiEntry ? State::CsiParam : State::DcsParam;
            return;
        }
        m_state = m_state == State::CsiEntry ? State::CsiParam : State::DcsParam;
        [[fallthrough]];
    case State::CsiParam:
    case State::DcsParam: {
        const bool csi = m_state == State::CsiParam;
        if ((c >= '0' && c <= '9') || c == ';' || c == ':') {
            param(c);
        } else if (c >= 0x3c && c <= 0x3f) {
            // A second marker, or one after a parameter.
            if (csi)
                m_state = State::CsiIgnore;
            else
                enter(State::DcsIgnore);
        } else if (c >= 0x20 && c <= 0x2f) {
            collectIntermediate(c);
            m_state = csi ? State::CsiIntermediate : State::DcsIntermediate;
        } else {
            m_seq.final = char(c);
            if (csi) {
                m_state = State::Ground;
                m_handler->csiDispatch(m_seq);
            } else {
                enter(State::DcsPassthrough);
            }
        }
        return;
    }
    case State::CsiIntermediate:
    case State::DcsIntermediate: {
        const bool csi = m_state == State::CsiIntermediate;
        if (c >= 0x20 && c <= 0x2f) {
            collectIntermediate(c);
        } else if (c < 0x40) {
            if (csi)
                m_state = State::CsiIgnore;
            else
                enter(State::DcsIgnore);
        } else if (m_seq.intermediateCount > VtSequence::MaxIntermediates) {
            if (csi)
                m_state = State::Ground;
            else
                enter(State::DcsIgnore);
        } else {
            m_seq.final = char(c);
            if (csi) {
                m_state = State::Ground;
                m_handler->csiDispatch(m_seq);
            } else {
                enter(State::DcsPassthrough);
            }
        }
        return;
    }
    case State::CsiIgnore:
        if (c >= 0x40)
            m_state = State::Ground;
        return;
    default:
        return;
    }
}
