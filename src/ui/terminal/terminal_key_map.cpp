/*
 * Translates a Qt key press into text or a named key and hands it to the terminal model.
 * TerminalKeyMap::send tries Backspace, then the named keys, then Ctrl codes, then the text of the
 * event itself, and the first that fits wins. Named keys carry their modifiers to the model, while
 * on the text paths Alt becomes an ESC in front. Nothing is remembered between keys.
 */
#include "ui/terminal/terminal_key_map.h"

#include "vt/terminal_model.h"

#include <QKeyEvent>

namespace {

TerminalModifier modifiersOf(const QKeyEvent *e)
{
    TerminalModifier mod = TerminalModNone;
    const Qt::KeyboardModifiers m = e->modifiers();
    if (m & Qt::ShiftModifier)
        mod = mod | TerminalModShift;
    if (m & Qt::ControlModifier)
        mod = mod | TerminalModCtrl;
    if (m & Qt::AltModifier)
        mod = mod | TerminalModAlt;
    return mod;
}

// Writes *out only when it returns true; on false the caller must not read it.
bool specialKey(int key, bool keypad, TerminalKey *out)
{
    // Qt numbers the function keys in sequence, so F5 gives Key_F5 - Key_F1 + 1 = 5.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        *out = terminalFunctionKey(key - Qt::Key_F1 + 1);
        return true;
    }
    switch (key) {
    case Qt::Key_Return:
        *out = TerminalKey::Enter;
        return true;
    // Qt uses Key_Enter for the keypad's key and Key_Return for the main one. Without the keypad
    // flag it is treated as the main key.
    case Qt::Key_Enter:
        *out = keypad ? TerminalKey::KeypadEnter : TerminalKey::Enter;
        return true;
    // Qt reports Shift+Tab as Key_Backtab. Both map to Tab here, and send puts the Shift back.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        *out = TerminalKey::Tab;
        return true;
    case Qt::Key_Escape:
        *out = TerminalKey::Escape;
        return true;
    case Qt::Key_Up:
        *out = TerminalKey::Up;
        return true;
    case Qt::Key_Down:
        *out = TerminalKey::Down;
        return true;
    case Qt::Key_Left:
        *out = TerminalKey::Left;
        return true;
    case Qt::Key_Right:
        *out = TerminalKey::Right;
        return true;
    case Qt::Key_Home:
        *out = TerminalKey::Home;
        return true;
    case Qt::Key_End:
        *out = TerminalKey::End;
        return true;
    case Qt::Key_PageUp:
        *out = TerminalKey::PageUp;
        return true;
    case Qt::Key_PageDown:
        *out = TerminalKey::PageDown;
        return true;
    case Qt::Key_Insert:
        *out = TerminalKey::Insert;
        return true;
    case Qt::Key_Delete:
        *out = TerminalKey::Delete;
        return true;
    default:
        return false;
    }
}

// The C0 code xterm sends for Ctrl with a key, or -1.
int controlCode(int key, const QString &text)
{
    // Ctrl+C gives Key_C - Key_A + 1 = 3. The key code is the same with Shift held, so Shift makes
    // no difference here.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return key - Qt::Key_A + 1;
    switch (key) {
    case Qt::Key_At:
    case Qt::Key_Space:
    case Qt::Key_2:
        return 0x00;
    case Qt::Key_BracketLeft:
    case Qt::Key_3:
        return 0x1b;
    case Qt::Key_Backslash:
    case Qt::Key_4:
        return 0x1c;
    case Qt::Key_BracketRight:
    case Qt::Key_5:
        return 0x1d;
    case Qt::Key_AsciiCircum:
    case Qt::Key_6:
        return 0x1e;
    case Qt::Key_Underscore:
    case Qt::Key_Minus:
    case Qt::Key_7:
        return 0x1f;
    case Qt::Key_Question:
    case Qt::Key_8:
        return 0x7f;
    default:
        break;
    }
    // For keys outside the table, the event's text may already hold a control character, which is
    // then used as it is.
    if (text.size() == 1 && text.at(0).unicode() < 0x20)
        return text.at(0).unicode();
    return -1;
}

} // namespace

bool TerminalKeyMap::send(TerminalModel &model, const QKeyEvent *e)
{
    const int key = e->key();
    const TerminalModifier mod = modifiersOf(e);
    const bool ctrl = mod & TerminalModCtrl;
    const bool alt = mod & TerminalModAlt;
    const QString esc = QStringLiteral("\x1b");

    // Handled before the Ctrl branch, as plain Backspace sends DEL (0x7f) and Ctrl+Backspace sends
    // BS (0x08).
    if (key == Qt::Key_Backspace) {
        QString seq = ctrl ? QStringLiteral("\x08") : QStringLiteral("\x7f");
        model.sendText(alt ? esc + seq : seq);
        return true;
    }
    TerminalKey tkey;
    if (specialKey(key, e->modifiers() & Qt::KeypadModifier, &tkey)) {
        TerminalModifier m = mod;
        if (key == Qt::Key_Backtab)
            m = m | TerminalModShift;
        model.sendKey(tkey, m);
        return true;
    }
    if (ctrl) {
        const int code = controlCode(key, e->text());
        // Zero is a real code (Ctrl+Space), so only negative means none. The string is built from
        // a QChar because a NUL in a C string would end it at once.
        if (code >= 0) {
            const QString seq{QChar(char16_t(code))};
            model.sendText(alt ? esc + seq : seq);
            return true;
        }
    }
    const QString text = e->text();
    if (text.isEmpty())
        return false;
    // With Ctrl and Alt both down and no control code found, the text goes out without the ESC.
    if (alt && !ctrl) {
        model.sendText(esc + text);
        return true;
    }
    model.sendText(text);
    return true;
}
