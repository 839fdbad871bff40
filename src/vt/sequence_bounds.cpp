#include "vt/sequence_bounds.h"

#include <QChar>
#include <algorithm>

namespace {

constexpr char kEsc = '\x1b';
constexpr char kCan = '\x18';
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kSub = 0x1a;

void appendUtf8(QByteArray &out, uint32_t cp)
{
    if (cp < 0x80) {
        out.append(char(cp));
    } else if (cp < 0x800) {
        out.append(char(0xc0 | (cp >> 6)));
        out.append(char(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.append(char(0xe0 | (cp >> 12)));
        out.append(char(0x80 | ((cp >> 6) & 0x3f)));
        out.append(char(0x80 | (cp & 0x3f)));
    } else {
        out.append(char(0xf0 | (cp >> 18)));
        out.append(char(0x80 | ((cp >> 12) & 0x3f)));
        out.append(char(0x80 | ((cp >> 6) & 0x3f)));
        out.append(char(0x80 | (cp & 0x3f)));
    }
}

// Characters that join the one before them (libvterm gives them no cell of
// their own), so REP repeats the character they joined.
bool joinsPrevious(uint32_t cp)
{
    if (cp >= 0x1160 && cp <= 0x11ff)
        return true;
    switch (QChar::category(char32_t(cp))) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return true;
    default:
        return false;
    }
}

void appendNumber(QByteArray &out, int value)
{
    char digits[8];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0)
        out.append(digits[--n]);
}

// The end of a control sequence starting at `p` (ESC) that is whole in this
// read and already within every bound, so it goes on as it came: no private
// marker or intermediate, only digits and ';', at most MaxParams values of
// at most MaxParamValue, and a final byte that needs no rewriting (REP, and
// the cursor restore that may need clamping, do). nullptr for anything else,
// which takes the byte-by-byte path. Most of a flood's sequences (colours,
// cursor moves, erases) are of this kind.
const unsigned char *plainCsiEnd(const unsigned char *p, const unsigned char *end)
{
    if (end - p < 3 || p[1] != '[')
        return nullptr;
    int params = 1;
    int digits = 0;
    int value = 0;
    for (const unsigned char *q = p + 2; q < end; ++q) {
        const unsigned char c = *q;
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (++digits > 5 || value > SequenceBounds::MaxParamValue)
                return nullptr;
        } else if (c == ';') {
            if (++params > SequenceBounds::MaxParams)
                return nullptr;
            digits = 0;
            value = 0;
        } else if (c >= 0x40 && c <= 0x7e && c != 'b' && c != 'u') {
            return q + 1;
        } else {
            return nullptr;
        }
    }
    return nullptr;
}

} // namespace

void SequenceBounds::filter(const char *data, qsizetype len, QByteArray &out)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const auto *const end = p + len;
    // Text and plain control sequences pass as they came: they are copied
    // in one piece when something else comes (or the read ends), not one
    // append each.
    const unsigned char *verbatim = nullptr;
    auto flushVerbatim = [&] {
        if (verbatim) {
            out.append(reinterpret_cast<const char *>(verbatim), p - verbatim);
            verbatim = nullptr;
        }
    };
    while (p < end) {
        // Plain text and the body of a passed string go on in one piece.
        if (m_need == 0 && m_state == State::Ground) {
            const auto *run = p;
            while (p < end && *p < 0x80 && *p != 0x1b)
                ++p;
            if (p != run) {
                if (!verbatim)
                    verbatim = run;
                for (const auto *q = p; q != run;) {
                    const unsigned char c = *--q;
                    if (c >= 0x20 && c < 0x7f) {
                        m_lastChar[0] = char(c);
                        m_lastCharLength = 1;
                        break;
                    }
                }
                continue;
            }
            if (const auto *after = plainCsiEnd(p, end)) {
                if (!verbatim)
                    verbatim = p;
                p = after;
                continue;
            }
            flushVerbatim();
        } else if (m_need == 0 && m_state == State::String && m_stringPassed && !m_dcsHeld) {
            const auto *run = p;
            const auto *stop = p + std::min<qsizetype>(end - p, MaxStringLength - m_stringLength);
            while (p < stop && *p >= 0x20 && *p < 0x80)
                ++p;
            if (p != run) {
                out.append(reinterpret_cast<const char *>(run), p - run);
                m_stringLength += int(p - run);
                continue;
            }
        }
        const unsigned char c = *p++;
        switch (m_state) {
        case State::Ground:
            if (c == 0x1b) {
                if (m_need > 0)
                    brokenUtf8(out);
                startEscape();
            } else {
                text(c, out);
            }
            break;
        case State::Escape:
            escape(c, out);
            break;
        case State::Csi:
            csi(c, out);
            break;
        case State::CsiIgnore:
            csiIgnore(c, out);
            break;
        case State::String:
            string(c, out);
            break;
        case State::StringEscape:
            stringEscape(c, out);
            break;
        }
    }
    flushVerbatim();
}

// One byte of text (or of a passed string's body): ASCII as it is, UTF-8
// re-encoded once complete, anything malformed as U+FFFD, C1 controls
// dropped (libvterm gives them a width of -1 and walks the cursor left).
void SequenceBounds::text(unsigned char c, QByteArray &out)
{
    const bool ground = m_state == State::Ground;
    if (m_need > 0) {
        if (c >= 0x80 && c < 0xc0) {
            m_cp = (m_cp << 6) | (c & 0x3f);
            if (--m_need > 0)
                return;
            const uint32_t cp = m_cp;
            if (cp < m_min || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) {
                brokenUtf8(out);
                return;
            }
            if (cp <= 0x9f)
                return;
            const qsizetype at = out.size();
            appendUtf8(out, cp);
            if (ground && !joinsPrevious(cp)) {
                m_lastCharLength = int(out.size() - at);
                std::copy(out.cbegin() + at, out.cend(), m_lastChar.begin());
            }
            return;
        }
        brokenUtf8(out);
    }
    if (c < 0x80) {
        out.append(char(c));
        if (ground && c >= 0x20 && c < 0x7f) {
            m_lastChar[0] = char(c);
            m_lastCharLength = 1;
        }
        return;
    }
    if (c >= 0xc2 && c <= 0xdf) {
        m_cp = c & 0x1f;
        m_need = 1;
        m_min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        m_cp = c & 0x0f;
        m_need = 2;
        m_min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        m_cp = c & 0x07;
        m_need = 3;
        m_min = 0x10000;
    } else {
        brokenUtf8(out);
    }
}

void SequenceBounds::brokenUtf8(QByteArray &out)
{
    m_need = 0;
    static constexpr char replacement[] = "\xef\xbf\xbd";
    out.append(replacement, 3);
    if (m_state == State::Ground) {
        std::copy(replacement, replacement + 3, m_lastChar.begin());
        m_lastCharLength = 3;
    }
}

void SequenceBounds::startEscape()
{
    m_state = State::Escape;
    m_intermediateCount = 0;
    m_invalid = false;
}

void SequenceBounds::escape(unsigned char c, QByteArray &out)
{
    if (c >= 0x20 && c <= 0x2f) {
        if (m_intermediateCount < MaxIntermediates)
            m_intermediates[m_intermediateCount++] = char(c);
        else
            m_invalid = true;
        return;
    }
    if (c >= 0x30 && c <= 0x7e) {
        if (m_intermediateCount == 0 && c == '[') {
            m_state = State::Csi;
            m_leader = 0;
            m_paramCount = 0;
            m_paramsFull = false;
            return;
        }
        if (m_intermediateCount == 0 &&
            (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X')) {
            // libvterm knows OSC and DCS; it would show the others as text.
            m_stringPassed = c == ']' || c == 'P';
            // A device control string is held whole and judged at its end
            // (see passDcs); an OSC string goes on as it comes.
            m_dcsHeld = c == 'P';
            m_dcs.clear();
            if (m_stringPassed && !m_dcsHeld) {
                out.append(kEsc);
                out.append(char(c));
            }
            m_stringLength = 0;
            m_state = State::String;
            return;
        }
        // libvterm skips intermediates before the bytes that open a control
        // sequence or a string and would open one here, unbounded; for
        // everyone else this names an unknown character set.
        const bool opens = c == '[' || c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X';
        if (!m_invalid && !opens) {
            out.append(kEsc);
            out.append(m_intermediates.data(), m_intermediateCount);
            out.append(char(c));
            if (m_intermediateCount == 0 && c == '8')
                clampCursor(out);
        }
        m_state = State::Ground;
        return;
    }
    if (c == 0x1b) {
        startEscape();
    } else if (c == 0x18 || c == kSub) {
        m_state = State::Ground;
    } else if (c < 0x20) {
        out.append(char(c)); // executed where it stands, as inside any sequence
    } else if (c >= 0x80) {
        m_state = State::Ground;
        text(c, out);
    }
}

void SequenceBounds::beginParam()
{
    if (m_paramCount == MaxSgrParams) {
        m_paramsFull = true;
        return;
    }
    m_params[m_paramCount++] = Param{};
}

void SequenceBounds::csi(unsigned char c, QByteArray &out)
{
    if (c >= '0' && c <= ';') {
        if (m_intermediateCount > 0) {
            m_state = State::CsiIgnore;
            return;
        }
        if (m_paramCount == 0)
            beginParam();
        if (c == ':' || c == ';') {
            if (!m_paramsFull) {
                m_params[m_paramCount - 1].more = c == ':';
                beginParam();
            }
            return;
        }
        if (!m_paramsFull) {
            Param &param = m_params[m_paramCount - 1];
            param.value = std::min(std::max(param.value, 0) * 10 + (c - '0'), MaxParamValue);
        }
        return;
    }
    if (c >= '<' && c <= '?') {
        if (m_paramCount > 0 || m_leader != 0 || m_intermediateCount > 0)
            m_state = State::CsiIgnore;
        else
            m_leader = char(c);
        return;
    }
    if (c >= 0x20 && c <= 0x2f) {
        if (m_intermediateCount < MaxIntermediates)
            m_intermediates[m_intermediateCount++] = char(c);
        else
            m_state = State::CsiIgnore;
        return;
    }
    if (c >= 0x40 && c <= 0x7e) {
        m_state = State::Ground;
        finishCsi(char(c), out);
        return;
    }
    if (c >= 0x80) {
        m_state = State::CsiIgnore;
        return;
    }
    csiIgnore(c, out);
}

// A sequence found malformed: everything up to its final byte is dropped;
// controls inside it still act.
void SequenceBounds::csiIgnore(unsigned char c, QByteArray &out)
{
    if (c >= 0x40 && c <= 0x7e)
        m_state = State::Ground;
    else if (c == 0x1b)
        startEscape();
    else if (c == 0x18 || c == kSub)
        m_state = State::Ground;
    else if (c < 0x20)
        out.append(char(c));
}

void SequenceBounds::appendParams(const Param *params, int count, QByteArray &out) const
{
    for (int i = 0; i < count; ++i) {
        if (params[i].value >= 0)
            appendNumber(out, params[i].value);
        if (i + 1 < count)
            out.append(params[i].more ? ':' : ';');
    }
}

void SequenceBounds::finishCsi(char final, QByteArray &out)
{
    const bool plain = m_leader == 0 && m_intermediateCount == 0;
    if (plain && final == 'b') {
        repeat(out);
        return;
    }
    if (plain && final == 'm' && m_paramCount > MaxParams) {
        appendSgr(out);
        return;
    }
    out.append(kEsc);
    out.append('[');
    if (m_leader != 0)
        out.append(m_leader);
    appendParams(m_params.data(), std::min(m_paramCount, int(MaxParams)), out);
    out.append(m_intermediates.data(), m_intermediateCount);
    out.append(final);
    if (m_intermediateCount > 0)
        return;
    bool restores = m_leader == 0 && final == 'u';
    if (m_leader == '?' && (final == 'h' || final == 'l')) {
        for (int i = 0; i < std::min(m_paramCount, int(MaxParams)); ++i)
            restores = restores || m_params[i].value == 1048 || m_params[i].value == 1049;
    }
    if (restores)
        clampCursor(out);
}

// libvterm restores a saved cursor as it was saved, also when the screen has
// shrunk since, and then writes its line and tab-stop tables there. Any
// control sequence it knows ends by moving its cursor onto the screen; a
// status report of 0 does nothing else (and answers nothing).
void SequenceBounds::clampCursor(QByteArray &out)
{
    out.append("\x1b[0n", 4);
}

// More SGR parameters than libvterm holds: given as several SGR sequences,
// each a whole number of attributes (a colour's 38;5;n or 38;2;r;g;b and an
// attribute with sub-parameters stay in one piece).
void SequenceBounds::appendSgr(QByteArray &out)
{
    auto put = [&](int from, int to) {
        if (from >= to)
            return;
        out.append(kEsc);
        out.append('[');
        appendParams(m_params.data() + from, to - from, out);
        out.append('m');
    };
    int chunkStart = 0;
    int i = 0;
    while (i < m_paramCount) {
        auto itemEnd = [&](int at) {
            while (at < m_paramCount - 1 && m_params[at].more)
                ++at;
            return at + 1;
        };
        int groupEnd = itemEnd(i);
        const int value = m_params[i].value;
        if (groupEnd == i + 1 && (value == 38 || value == 48 || value == 58) &&
            groupEnd < m_paramCount) {
            const int items = m_params[groupEnd].value == 5   ? 2
                              : m_params[groupEnd].value == 2 ? 4
                                                              : 0;
            for (int k = 0; k < items && groupEnd < m_paramCount; ++k)
                groupEnd = itemEnd(groupEnd);
        }
        if (groupEnd - i > MaxParams) {
            put(chunkStart, i);
            put(i, i + MaxParams);
            chunkStart = groupEnd;
        } else if (groupEnd - chunkStart > MaxParams) {
            put(chunkStart, i);
            chunkStart = i;
        }
        i = groupEnd;
    }
    put(chunkStart, m_paramCount);
}

void SequenceBounds::repeat(QByteArray &out)
{
    if (m_lastCharLength == 0)
        return;
    const int asked = m_paramCount > 0 ? m_params[0].value : -1;
    const int count = std::min(std::max(asked, 1), m_repeatLimit);
    out.reserve(out.size() + qsizetype(count) * m_lastCharLength);
    for (int i = 0; i < count; ++i)
        out.append(m_lastChar.data(), m_lastCharLength);
}

void SequenceBounds::cancelString(QByteArray &out)
{
    if (!inString() || !m_stringPassed)
        return;
    // A held string never reached libvterm: there is nothing to cancel.
    if (!m_dcsHeld)
        out.append(kCan);
    dropString();
}

void SequenceBounds::dropString()
{
    m_stringPassed = false;
    m_dcsHeld = false;
    m_dcs.clear();
    m_need = 0;
}

// libvterm 0.1.4 answers a status-string request (DECRQSS, DCS $ q) it does
// not know with a formatted reply whose arguments do not match its format:
// it reads a pointer that is no pointer and crashes. Only the requests it
// answers properly go on; every other device control string passes whole.
bool SequenceBounds::dcsAllowed(const QByteArray &body)
{
    if (!body.startsWith("$q"))
        return true;
    const QByteArray request = body.mid(2);
    return request.isEmpty() || request == "m" || request == "r" || request == "s" ||
           request == " q" || request == "\"q";
}

void SequenceBounds::passDcs(QByteArray &out, const char *terminator, qsizetype length)
{
    if (dcsAllowed(m_dcs)) {
        out.append(kEsc);
        out.append('P');
        out.append(m_dcs);
        out.append(terminator, length);
    }
    m_dcs.clear();
    m_dcsHeld = false;
}

void SequenceBounds::string(unsigned char c, QByteArray &out)
{
    if (c == kBel || c == 0x18 || c == kSub) {
        if (m_stringPassed && m_dcsHeld) {
            if (c == kBel)
                passDcs(out, "\x07", 1);
            dropString();
        } else if (m_stringPassed) {
            out.append(c == kBel ? char(kBel) : kCan);
        }
        m_need = 0;
        m_state = State::Ground;
        return;
    }
    if (c == 0x1b) {
        m_state = State::StringEscape;
        return;
    }
    if (!m_stringPassed)
        return;
    if (++m_stringLength > MaxStringLength) {
        // Cancelled where libvterm is concerned; the rest up to the
        // terminator is swallowed.
        if (!m_dcsHeld)
            out.append(kCan);
        dropString();
        return;
    }
    if (m_dcsHeld) {
        // Device control strings are ASCII; anything else is no request
        // libvterm knows, and the string is swallowed.
        if (c < 0x20 || c >= 0x7f)
            dropString();
        else
            m_dcs.append(char(c));
        return;
    }
    text(c, out);
}

void SequenceBounds::stringEscape(unsigned char c, QByteArray &out)
{
    m_need = 0;
    if (c == '\\') {
        if (m_stringPassed && m_dcsHeld) {
            passDcs(out, "\x1b\\", 2);
        } else if (m_stringPassed) {
            out.append(kEsc);
            out.append('\\');
        }
        dropString();
        m_state = State::Ground;
        return;
    }
    // An escape sequence ends the string unfinished and starts itself.
    if (m_stringPassed && !m_dcsHeld)
        out.append(kCan);
    dropString();
    startEscape();
    escape(c, out);
}
