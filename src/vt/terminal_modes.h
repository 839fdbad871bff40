#pragma once

#include "vt/terminal_input_types.h"

// The modes a program switches with SM/RM and DECSET/DECRST.
struct TerminalModes
{
    enum class MouseEncoding : uint8_t
    {
        X10,   // CSI M and three bytes
        Utf8,  // 1005: the same, coordinates as UTF-8
        Sgr,   // 1006: CSI < b ; x ; y M/m
        Urxvt, // 1015: CSI b ; x ; y M
    };

    bool insert = false;         // IRM (4)
    bool newline = false;        // LNM (20): Enter sends CR LF
    bool appCursor = false;      // DECCKM (?1)
    bool appKeypad = false;      // DECKPAM / DECNKM (?66)
    bool reverseVideo = false;   // DECSCNM (?5)
    bool origin = false;         // DECOM (?6)
    bool autowrap = true;        // DECAWM (?7)
    bool cursorBlink = true;     // ?12 and DECSCUSR
    bool cursorVisible = true;   // DECTCEM (?25)
    bool focusEvents = false;    // ?1004
    bool bracketedPaste = false; // ?2004
    bool synchronized = false;   // ?2026
    TerminalMouseMode mouse = TerminalMouseMode::None;
    MouseEncoding mouseEncoding = MouseEncoding::X10;
    TerminalCursorShape cursorShape = TerminalCursorShape::Block;
};
