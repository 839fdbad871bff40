/*
 * Turns keys, typed characters and mouse events into the bytes a terminal program expects. Nothing
 * is kept between calls: the modes passed in choose between the plain, application and mouse
 * forms, and an empty array means there is nothing to send. Keys go through a few helpers that
 * write modifiers as the number 1 + mod. Mouse events first pass the mode's filter, then get a
 * button code, and last the encoding the program chose.
 */
#include "vt/terminal_input_encoder.h"

#include <QString>

namespace {

// CSI 1 ; m X, or the plain form without modifiers: SS3 X in application
// mode, CSI X otherwise.
QByteArray cursorKey(char final, TerminalModifier mod, bool app)
{
    // Modifiers force the CSI form even in application mode, as the SS3 form carries no parameter
    // here: Ctrl+Up is 1 + 4, so ESC [ 1 ; 5 A.
    if (mod != TerminalModNone)
        return "\x1b[1;" + QByteArray::number(1 + mod) + final;
    return QByteArray(app ? "\x1bO" : "\x1b[") + final;
}

QByteArray tildeKey(int number, TerminalModifier mod)
{
    QByteArray out = "\x1b[" + QByteArray::number(number);
    if (mod != TerminalModNone)
        out += ';' + QByteArray::number(1 + mod);
    return out + '~';
}

QByteArray withAlt(QByteArray seq, TerminalModifier mod)
{
    return (mod & TerminalModAlt) ? "\x1b" + seq : seq;
}

void appendUtf8Coordinate(QByteArray &out, int value)
{
    const QString s{QChar(char16_t(value))};
    out += s.toUtf8();
}

} // namespace

QByteArray TerminalInputEncoder::key(TerminalKey key, TerminalModifier mod,
                                     const TerminalModes &modes)
{
    switch (key) {
    case TerminalKey::None:
        return {};
    case TerminalKey::Enter:
        return withAlt(modes.newline ? "\r\n" : "\r", mod);
    case TerminalKey::KeypadEnter:
        // The application form carries no modifiers, Alt included.
        if (modes.appKeypad)
            return "\x1bOM";
        return withAlt(modes.newline ? "\r\n" : "\r", mod);
    case TerminalKey::Tab:
        if (mod & TerminalModShift)
            return "\x1b[Z";
        return withAlt("\t", mod);
    case TerminalKey::Backspace:
        return withAlt((mod & TerminalModCtrl) ? "\x08" : "\x7f", mod);
    case TerminalKey::Escape:
        return withAlt("\x1b", mod);
    case TerminalKey::Up:
        return cursorKey('A', mod, modes.appCursor);
    case TerminalKey::Down:
        return cursorKey('B', mod, modes.appCursor);
    case TerminalKey::Right:
        return cursorKey('C', mod, modes.appCursor);
    case TerminalKey::Left:
        return cursorKey('D', mod, modes.appCursor);
    case TerminalKey::Home:
        return cursorKey('H', mod, modes.appCursor);
    case TerminalKey::End:
        return cursorKey('F', mod, modes.appCursor);
    case TerminalKey::Insert:
        return tildeKey(2, mod);
    case TerminalKey::Delete:
        return tildeKey(3, mod);
    case TerminalKey::PageUp:
        return tildeKey(5, mod);
    case TerminalKey::PageDown:
        return tildeKey(6, mod);
    case TerminalKey::F1:
    case TerminalKey::F2:
    case TerminalKey::F3:
    case TerminalKey::F4: {
        // F1..F4 are consecutive in the enum and give P, Q, R and S.
        const char final = char('P' + (int(key) - int(TerminalKey::F1)));
        if (mod != TerminalModNone)
            return "\x1b[1;" + QByteArray::number(1 + mod) + final;
        return QByteArray("\x1bO") + final;
    }
    default: {
        // Indexed from F5: F6 is entry 1 and sends 17. Keys outside F5..F12 fall outside 0..7 and
        // send nothing.
        static constexpr int kNumbers[] = {15, 17, 18, 19, 20, 21, 23, 24};
        const int n = int(key) - int(TerminalKey::F5);
        if (n >= 0 && n < 8)
            return tildeKey(kNumbers[n], mod);
        return {};
    }
    }
}

QByteArray TerminalInputEncoder::character(char32_t ch, TerminalModifier mod)
{
    QByteArray out;
    // Ctrl folds letters of either case to 1..26 ('c' and 'C' both give 3); a character without a
    // control code here, such as '1', goes out unchanged.
    if ((mod & TerminalModCtrl) && ch < 0x80) {
        if (ch >= 'a' && ch <= 'z')
            ch = ch - 'a' + 1;
        else if (ch >= '@' && ch <= '_')
            ch = ch - '@';
        else if (ch == ' ')
            ch = 0;
        else if (ch == '?')
            ch = 0x7f;
    }
    if (mod & TerminalModAlt)
        out += '\x1b';
    out += QString::fromUcs4(&ch, 1).toUtf8();
    return out;
}

QByteArray TerminalInputEncoder::mouse(int button, bool pressed, bool motion, int row, int col,
                                       TerminalModifier mod, const TerminalModes &modes)
{
    switch (modes.mouse) {
    case TerminalMouseMode::None:
        return {};
    case TerminalMouseMode::Click:
        if (motion)
            return {};
        break;
    case TerminalMouseMode::Drag:
        if (motion && button == 0)
            return {};
        break;
    case TerminalMouseMode::Move:
        break;
    }
    const bool wheel = button == 4 || button == 5;
    // A wheel step has no release to report.
    if (wheel && !pressed)
        return {};
    // Button 1 gives 0, and no button gives 3. Moving with button 1 held and Ctrl down is 0 + 32 +
    // 16 = 48; at row 4, col 9 SGR sends ESC [ < 48 ; 10 ; 5 M.
    int code;
    if (wheel)
        code = 64 + (button - 4);
    else if (button == 0)
        code = 3;
    else
        code = button - 1;
    if (motion)
        code += 32;
    if (mod & TerminalModShift)
        code += 4;
    if (mod & TerminalModAlt)
        code += 8;
    if (mod & TerminalModCtrl)
        code += 16;
    const int x = col + 1;
    const int y = row + 1;

    switch (modes.mouseEncoding) {
    case TerminalModes::MouseEncoding::Sgr:
        return "\x1b[<" + QByteArray::number(code) + ';' + QByteArray::number(x) + ';' +
               QByteArray::number(y) + (pressed || motion ? 'M' : 'm');
    case TerminalModes::MouseEncoding::Urxvt:
        // This form has no final byte of its own for a release, so the low two bits become 3,
        // which loses the button but keeps the modifier bits: 2 + 16 becomes 19.
        if (!pressed && !motion)
            code = 3 + (code & ~3);
        return "\x1b[" + QByteArray::number(code + 32) + ';' + QByteArray::number(x) + ';' +
               QByteArray::number(y) + 'M';
    case TerminalModes::MouseEncoding::Utf8: {
        if (!pressed && !motion)
            code = 3 + (code & ~3);
        // 32 + 2015 is 2047, the last value UTF-8 puts in two bytes.
        if (x > 2015 || y > 2015)
            return {};
        QByteArray out = "\x1b[M";
        out += char(32 + code);
        appendUtf8Coordinate(out, 32 + x);
        appendUtf8Coordinate(out, 32 + y);
        return out;
    }
    case TerminalModes::MouseEncoding::X10:
        break;
    }
    if (!pressed && !motion)
        code = 3 + (code & ~3);
    // Beyond 223 the coordinate has no byte.
    if (x > 223 || y > 223)
        return {};
    QByteArray out = "\x1b[M";
    out += char(32 + code);
    out += char(32 + x);
    out += char(32 + y);
    return out;
}
