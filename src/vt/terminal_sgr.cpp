/*
 * Turns SGR parameters into changes to the pen, and the pen back into SGR parameters. One loop in
 * `apply` walks the sequence and edits the pen in place; helpers read underline styles and
 * extended colours, the latter moving the loop's index past what they consumed. `describe` goes
 * the other way, starting from a reset and adding only what differs from it. Its underline and
 * colour forms are ones `apply` reads back.
 */
#include "vt/terminal_sgr.h"

#include <algorithm>

namespace {

using namespace TerminalAttr;

// The old style is cleared first, so a new one replaces it instead of mixing with it. Curly,
// dotted and dashed also set the plain Underline bit, while double does not; `describe` depends on
// this. Style 1 and unknown styles give a plain underline.
void setUnderline(TerminalCell &pen, int style)
{
    pen.attrs &= ~UnderlineMask;
    switch (style) {
    case 0:
        break;
    case 2:
        pen.attrs |= DoubleUnderline;
        break;
    case 3:
        pen.attrs |= Underline | UnderlineCurly;
        break;
    case 4:
        pen.attrs |= Underline | UnderlineDotted;
        break;
    case 5:
        pen.attrs |= Underline | UnderlineDashed;
        break;
    default:
        pen.attrs |= Underline;
        break;
    }
}

// Clamps instead of wrapping: 300 becomes 255, where a bare cast would give 44.
uint8_t byteOf(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

// An extended colour starting at `i` (the 38/48/58): returns the colour and
// moves `i` to its last parameter. Colon form: 38:5:n, 38:2:r:g:b and
// 38:2:space:r:g:b; semicolon form: 38;5;n and 38;2;r;g;b.
bool extendedColor(const VtSequence &seq, int &i, uint32_t &out)
{
    const bool colon = i + 1 < seq.count && seq.sub[i + 1];
    if (colon) {
        int end = i + 1;
        while (end < seq.count && seq.sub[end])
            ++end;
        // For 38:2:10:20:30 `n` is 4 and red sits at start + 2; for 38:2::10:20:30 the empty
        // colour space makes it 5 and red sits at start + 3.
        const int n = end - i - 1; // sub-parameters after 38
        const int kind = seq.param(i + 1, -1);
        const int start = i;
        // Moved before the kind is checked, so a malformed group is consumed whole and the
        // parameters after it still apply.
        i = end - 1;
        if (kind == 5 && n >= 2) {
            out = TerminalColor::indexed(byteOf(seq.param(start + 2, 0)));
            return true;
        }
        if (kind == 2 && n >= 4) {
            // With five, the first is a colour space id and is skipped.
            const int first = n >= 5 ? start + 3 : start + 2;
            out = TerminalColor::rgb(byteOf(seq.param(first, 0)), byteOf(seq.param(first + 1, 0)),
                                     byteOf(seq.param(first + 2, 0)));
            return true;
        }
        return false;
    }
    const int kind = seq.param(i + 1, -1);
    if (kind == 5) {
        // Cut short, the sequence ends here: setting `i` to the count stops the caller's loop, so
        // a stray 5 is not taken for blink.
        if (i + 2 >= seq.count) {
            i = seq.count;
            return false;
        }
        out = TerminalColor::indexed(byteOf(seq.param(i + 2, 0)));
        i += 2;
        return true;
    }
    if (kind == 2) {
        if (i + 4 >= seq.count) {
            i = seq.count;
            return false;
        }
        out = TerminalColor::rgb(byteOf(seq.param(i + 2, 0)), byteOf(seq.param(i + 3, 0)),
                                 byteOf(seq.param(i + 4, 0)));
        i += 4;
        return true;
    }
    // Unknown kind: the rest of the sequence cannot be read reliably.
    i = seq.count;
    return false;
}

// `base` is the 38, 48 or 58 that introduces the colour. The first 16 indexes use the short codes:
// index 3 as foreground gives 38 - 8 + 3 = 33, index 12 as background gives 100 + 12 - 8 = 104.
// Underline colours have no short codes and take the long form. A default colour writes nothing,
// as the leading 0 in `describe` has already reset it.
void appendColor(QByteArray &out, int base, uint32_t c)
{
    if (TerminalColor::isIndexed(c)) {
        const int idx = TerminalColor::index(c);
        out += ';';
        if (base != 58 && idx < 8)
            out += QByteArray::number(base - 8 + idx);
        else if (base != 58 && idx < 16)
            out += QByteArray::number((base == 38 ? 90 : 100) + idx - 8);
        else
            out += QByteArray::number(base) + ":5:" + QByteArray::number(idx);
    } else if (TerminalColor::isRgb(c)) {
        const uint32_t v = TerminalColor::rgbValue(c);
        // The empty field after the 2 is the colour space, so the reader counts five
        // sub-parameters and skips it.
        out += ';' + QByteArray::number(base) + ":2::" + QByteArray::number((v >> 16) & 0xff) +
               ':' + QByteArray::number((v >> 8) & 0xff) + ':' + QByteArray::number(v & 0xff);
    }
}

} // namespace

void TerminalSgr::apply(const VtSequence &seq, TerminalCell &pen)
{
    if (seq.count == 0) {
        // The hyperlink is not a rendition: it stays.
        pen.fg = pen.bg = pen.underline = TerminalColor::Default;
        pen.attrs = 0;
        return;
    }
    for (int i = 0; i < seq.count; ++i) {
        // Also passes over surplus sub-parameters of a known code: 1:2 sets bold and the 2 is not
        // read as dim.
        if (seq.sub[i])
            continue; // a sub-parameter of something not understood
        const int p = seq.param(i, 0);
        switch (p) {
        case 0:
            pen.fg = pen.bg = pen.underline = TerminalColor::Default;
            pen.attrs = 0;
            break;
        case 1:
            pen.attrs |= Bold;
            break;
        case 2:
            pen.attrs |= Dim;
            break;
        case 3:
            pen.attrs |= Italic;
            break;
        case 4:
            // Only a colon makes the next value a style: 4:3 is a curly underline, 4;3 is
            // underline plus italic. 4:0 turns the underline off.
            if (i + 1 < seq.count && seq.sub[i + 1]) {
                setUnderline(pen, seq.param(i + 1, 1));
                ++i;
            } else {
                setUnderline(pen, 1);
            }
            break;
        case 5:
        case 6:
            pen.attrs |= Blink;
            break;
        case 7:
            pen.attrs |= Reverse;
            break;
        case 8:
            pen.attrs |= Hidden;
            break;
        case 9:
            pen.attrs |= Strike;
            break;
        case 21:
            setUnderline(pen, 2);
            break;
        case 22:
            pen.attrs &= ~(Bold | Dim);
            break;
        case 23:
            pen.attrs &= ~Italic;
            break;
        case 24:
            setUnderline(pen, 0);
            break;
        case 25:
            pen.attrs &= ~Blink;
            break;
        case 27:
            pen.attrs &= ~Reverse;
            break;
        case 28:
            pen.attrs &= ~Hidden;
            break;
        case 29:
            pen.attrs &= ~Strike;
            break;
        case 38:
        case 48:
        case 58: {
            uint32_t c;
            // `c` is set only on success; otherwise the pen keeps its colour, though `i` may still
            // have moved.
            if (extendedColor(seq, i, c))
                (p == 38 ? pen.fg : p == 48 ? pen.bg : pen.underline) = c;
            break;
        }
        case 39:
            pen.fg = TerminalColor::Default;
            break;
        case 49:
            pen.bg = TerminalColor::Default;
            break;
        case 53:
            pen.attrs |= Overline;
            break;
        case 55:
            pen.attrs &= ~Overline;
            break;
        case 59:
            pen.underline = TerminalColor::Default;
            break;
        default:
            // The bright colours follow the first eight: 95 becomes index 95 - 90 + 8 = 13.
            if (p >= 30 && p <= 37)
                pen.fg = TerminalColor::indexed(uint8_t(p - 30));
            else if (p >= 40 && p <= 47)
                pen.bg = TerminalColor::indexed(uint8_t(p - 40));
            else if (p >= 90 && p <= 97)
                pen.fg = TerminalColor::indexed(uint8_t(p - 90 + 8));
            else if (p >= 100 && p <= 107)
                pen.bg = TerminalColor::indexed(uint8_t(p - 100 + 8));
            break;
        }
    }
}

QByteArray TerminalSgr::describe(const TerminalCell &pen)
{
    QByteArray out = "0";
    const uint16_t a = pen.attrs;
    if (a & Bold)
        out += ";1";
    if (a & Dim)
        out += ";2";
    if (a & Italic)
        out += ";3";
    // Plain Underline is tested last because the curly, dotted and dashed styles set that bit too.
    if (a & DoubleUnderline)
        out += ";4:2";
    else if (a & UnderlineCurly)
        out += ";4:3";
    else if (a & UnderlineDotted)
        out += ";4:4";
    else if (a & UnderlineDashed)
        out += ";4:5";
    else if (a & Underline)
        out += ";4";
    if (a & Blink)
        out += ";5";
    if (a & Reverse)
        out += ";7";
    if (a & Hidden)
        out += ";8";
    if (a & Strike)
        out += ";9";
    if (a & Overline)
        out += ";53";
    appendColor(out, 38, pen.fg);
    appendColor(out, 48, pen.bg);
    appendColor(out, 58, pen.underline);
    return out;
}
