#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>

// Stands between the program's output and libvterm's parser and hands on only
// what that parser holds safely. libvterm 0.1.4 keeps 16 parameters in a
// fixed array and writes further ones past it, buffers a string of any length,
// repeats nothing forever when REP comes before any character, and moves the
// cursor backwards for a C1 control written as UTF-8. So, resumed across
// reads:
//   - a control sequence is held until its final byte and passed on rebuilt:
//     at most 16 parameters and sub-parameters (30 for SGR, xterm's limit,
//     given as several SGR sequences that split no colour), every value at
//     most 65535, one private marker, two intermediates; anything else about
//     it (a marker after parameters, parameters after intermediates, bytes
//     above 0x7f) drops it whole;
//   - an escape sequence with more than two intermediates is dropped;
//   - an OSC string is passed until its terminator or 4096 bytes, then
//     cancelled and the rest swallowed; a DCS string (ASCII only, at most
//     4096 bytes) is held to its end and passed whole, unless it is a status
//     request libvterm does not answer safely; APC, PM and SOS strings, which
//     libvterm would show as text, are swallowed;
//   - REP is replaced by the character it repeats, or dropped if there is
//     none yet;
//   - a cursor restored (DECRC, SCORC, a private mode) is put back on the
//     screen, which may have shrunk since it was saved;
//   - text reaches libvterm as valid UTF-8 (U+FFFD for what is not) without
//     C1 controls.
// Nothing is passed on half-finished: a sequence cut by the end of a read is
// completed from the next.
class SequenceBounds
{
public:
    static constexpr int MaxParams = 16;
    static constexpr int MaxSgrParams = 30;
    static constexpr int MaxParamValue = 65535;
    static constexpr int MaxIntermediates = 2;
    static constexpr int MaxStringLength = 4096;

    // Appends what libvterm may see of `data` to `out`.
    void filter(const char *data, qsizetype len, QByteArray &out);

    // Ends an OSC or DCS string being passed, for libvterm (`out` gets what
    // cancels it there), and swallows the rest of it: the model is about to
    // write to libvterm itself.
    void cancelString(QByteArray &out);
    bool inString() const { return m_state == State::String || m_state == State::StringEscape; }

    // A REP never repeats more than this (the model gives a screenful).
    void setRepeatLimit(int limit) { m_repeatLimit = limit < 1 ? 1 : limit; }

private:
    enum class State
    {
        Ground,
        Escape,
        Csi,
        CsiIgnore,
        String,
        StringEscape
    };
    struct Param
    {
        int value = -1;    // -1: missing
        bool more = false; // a ':' sub-parameter follows
    };

    void text(unsigned char c, QByteArray &out);
    void brokenUtf8(QByteArray &out);
    void escape(unsigned char c, QByteArray &out);
    void csi(unsigned char c, QByteArray &out);
    void csiIgnore(unsigned char c, QByteArray &out);
    void string(unsigned char c, QByteArray &out);
    void stringEscape(unsigned char c, QByteArray &out);
    void startEscape();
    void beginParam();
    void finishCsi(char final, QByteArray &out);
    void appendParams(const Param *params, int count, QByteArray &out) const;
    void appendSgr(QByteArray &out);
    void repeat(QByteArray &out);
    static void clampCursor(QByteArray &out);
    void dropString();
    static bool dcsAllowed(const QByteArray &body);
    void passDcs(QByteArray &out, const char *terminator, qsizetype length);

    State m_state = State::Ground;
    // UTF-8 being decoded: the code point so far, bytes still wanted and the
    // smallest value the sequence may have (anything less is overlong).
    uint32_t m_cp = 0;
    int m_need = 0;
    uint32_t m_min = 0;

    // The control or escape sequence being collected.
    char m_leader = 0;
    std::array<Param, MaxSgrParams> m_params{};
    int m_paramCount = 0;
    bool m_paramsFull = false;
    std::array<char, MaxIntermediates> m_intermediates{};
    int m_intermediateCount = 0;
    bool m_invalid = false;

    int m_stringLength = 0;
    // Whether the string being read reaches libvterm (OSC, DCS) or is
    // swallowed (APC, PM, SOS).
    bool m_stringPassed = false;
    // A device control string being held until its end, and its body.
    bool m_dcsHeld = false;
    QByteArray m_dcs;

    // The last character written (not a combining mark), as UTF-8, for REP;
    // none before the first.
    std::array<char, 4> m_lastChar{};
    int m_lastCharLength = 0;
    int m_repeatLimit = 80 * 24;
};
