/*
 * Translates one key press in a fixed order: Backspace, the keys that libvterm names, Ctrl
 * combinations with a control code, and last the text Qt made of the key. Named keys go through
 * sendKey() and the rest through sendText(), with an ESC in front for Alt. The named keys have to
 * come before the text, because Qt also supplies text for Enter, Tab and Escape.
 */
#include "ui/terminal/terminal_key_map.h"

#include "vt/terminal_model.h"

#include <QKeyEvent>

namespace {

VTermModifier modifiersOf(const QKeyEvent *e)
{
    int mod = VTERM_MOD_NONE;
    const Qt::KeyboardModifiers m = e->modifiers();
    if (m & Qt::ShiftModifier)
        mod |= VTERM_MOD_SHIFT;
    if (m & Qt::ControlModifier)
        mod |= VTERM_MOD_CTRL;
    if (m & Qt::AltModifier)
        mod |= VTERM_MOD_ALT;
    return VTermModifier(mod);
}

bool specialKey(int key, bool keypad, VTermKey *out)
{
    // Relies on Qt numbering the function keys consecutively: F5 is four past F1 and gives
    // VTERM_KEY_FUNCTION(5).
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        *out = VTermKey(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
        return true;
    }
    switch (key) {
    case Qt::Key_Return:
        *out = VTERM_KEY_ENTER;
        return true;
    case Qt::Key_Enter:
        *out = keypad ? VTERM_KEY_KP_ENTER : VTERM_KEY_ENTER;
        return true;
    // Qt reports Shift+Tab as Key_Backtab. Both become Tab here, and send() puts the Shift back.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        *out = VTERM_KEY_TAB;
        return true;
    case Qt::Key_Escape:
        *out = VTERM_KEY_ESCAPE;
        return true;
    case Qt::Key_Up:
        *out = VTERM_KEY_UP;
        return true;
    case Qt::Key_Down:
        *out = VTERM_KEY_DOWN;
        return true;
    case Qt::Key_Left:
        *out = VTERM_KEY_LEFT;
        return true;
    case Qt::Key_Right:
        *out = VTERM_KEY_RIGHT;
        return true;
    case Qt::Key_Home:
        *out = VTERM_KEY_HOME;
        return true;
    case Qt::Key_End:
        *out = VTERM_KEY_END;
        return true;
    case Qt::Key_PageUp:
        *out = VTERM_KEY_PAGEUP;
        return true;
    case Qt::Key_PageDown:
        *out = VTERM_KEY_PAGEDOWN;
        return true;
    case Qt::Key_Insert:
        *out = VTERM_KEY_INS;
        return true;
    case Qt::Key_Delete:
        *out = VTERM_KEY_DEL;
        return true;
    // *out stays unset here, so the caller may read it only after a true result.
    default:
        return false;
    }
}

// The C0 code xterm sends for Ctrl with a key, or -1.
int controlCode(int key, const QString &text)
{
    // Ctrl+C gives 3, the distance from A plus one. The key code is the same with or without
    // Shift.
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
    // Catches keys not listed above for which Qt has already produced a control character.
    if (text.size() == 1 && text.at(0).unicode() < 0x20)
        return text.at(0).unicode();
    return -1;
}

} // namespace

bool TerminalKeyMap::send(TerminalModel &model, const QKeyEvent *e)
{
    const int key = e->key();
    const VTermModifier mod = modifiersOf(e);
    const bool ctrl = mod & VTERM_MOD_CTRL;
    const bool alt = mod & VTERM_MOD_ALT;
    const QString esc = QStringLiteral("\x1b");

    // Plain Backspace sends DEL and Ctrl+Backspace sends BS. specialKey() does not know this key,
    // so without this branch Qt's own text for it would decide.
    if (key == Qt::Key_Backspace) {
        QString seq = ctrl ? QStringLiteral("\x08") : QStringLiteral("\x7f");
        model.sendText(alt ? esc + seq : seq);
        return true;
    }
    VTermKey vkey;
    if (specialKey(key, e->modifiers() & Qt::KeypadModifier, &vkey)) {
        int m = mod;
        if (key == Qt::Key_Backtab)
            m |= VTERM_MOD_SHIFT;
        model.sendKey(vkey, VTermModifier(m));
        return true;
    }
    if (ctrl) {
        const int code = controlCode(key, e->text());
        if (code >= 0) {
            // Built from a QChar so that code 0, from Ctrl+Space, still makes a string of one
            // character.
            const QString seq{QChar(char16_t(code))};
            model.sendText(alt ? esc + seq : seq);
            return true;
        }
    }
    const QString text = e->text();
    if (text.isEmpty())
        return false;
    // Ctrl+Alt is left out because Windows reports AltGr that way, and a character typed with
    // AltGr must not get an ESC in front.
    if (alt && !ctrl) {
        model.sendText(esc + text);
        return true;
    }
    model.sendText(text);
    return true;
}
