#pragma once

#include "vt/vt_sequence.h"

#include <cstddef>
#include <cstdint>
#include <string>

class VtHandler;

// The DEC/ANSI escape-sequence state machine (VT500 series): ground,
// escape, control sequences, device control strings, operating system
// commands and the SOS/PM/APC strings it swallows, with intermediates,
// parameters and colon sub-parameters. Text is decoded as UTF-8 (U+FFFD for
// malformed input); C1 controls come as ESC + Fe or as the UTF-8 form of
// U+0080..U+009F. Resumable at any byte: a read may end anywhere.
//
// Everything is bounded: parameters past VtSequence::MaxParams are dropped,
// values saturate at 65535, more than two intermediates make the sequence
// ignored, and a string longer than its cap is read to its end and dropped.
class VtParser
{
public:
    static constexpr size_t MaxOscBytes = 65536;
    static constexpr size_t MaxDcsBytes = 4096;

    explicit VtParser(VtHandler *handler);

    void feed(const char *data, size_t len);
    // Back to the ground state; a sequence or string being read is dropped.
    void reset();
    bool inGround() const { return m_state == State::Ground && m_utf8Need == 0; }

private:
    enum class State : uint8_t
    {
        Ground,
        Escape,
        EscapeIntermediate,
        CsiEntry,
        CsiParam,
        CsiIntermediate,
        CsiIgnore,
        DcsEntry,
        DcsParam,
        DcsIntermediate,
        DcsPassthrough,
        DcsIgnore,
        OscString,
        IgnoreString,
    };

    const char *ground(const char *p, const char *end);
    const char *fastCsi(const char *p, const char *end);
    const char *decodeUtf8(const char *p, const char *end);
    void flushChars();
    void byte(uint8_t c);
    void c1(uint8_t c);
    void enter(State s);
    void collectIntermediate(uint8_t c);
    void param(uint8_t c);
    void endString(bool bel);
    void stringByte(uint8_t c);

    VtHandler *m_handler;
    State m_state = State::Ground;
    // The string state's ESC, waiting for the '\' of ST.
    bool m_stringEscape = false;
    // The previous string byte was 0xc2 (a UTF-8 C1 may follow).
    bool m_stringC2 = false;
    bool m_stringOverflow = false;
    bool m_paramStarted = false;
    bool m_paramsOverflow = false;
    VtSequence m_seq;
    std::string m_string;

    // UTF-8 decoding: bytes still to come, the code point so far and the
    // range the next byte must fall in (overlong forms and surrogates are
    // malformed).
    int m_utf8Need = 0;
    char32_t m_utf8Cp = 0;
    uint8_t m_utf8Low = 0x80;
    uint8_t m_utf8High = 0xbf;
    static constexpr int CharBuffer = 256;
    char32_t m_chars[CharBuffer];
    int m_charCount = 0;
};
