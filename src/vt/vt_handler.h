#pragma once

#include "vt/vt_sequence.h"

#include <cstddef>
#include <string_view>

// What the parser found, for whoever executes it. Text comes in runs: the
// parser calls printAscii once per run of printable ASCII, so a flood of text
// costs one call per run, not per byte.
class VtHandler
{
public:
    virtual ~VtHandler() = default;

    // Bytes 0x20..0x7e, as they came.
    virtual void printAscii(const char *text, size_t count) = 0;
    // Decoded characters beyond ASCII (U+FFFD for malformed input).
    virtual void print(const char32_t *chars, size_t count) = 0;
    // A C0 control, or a C1 control that is not a sequence introducer.
    virtual void execute(uint8_t control) = 0;
    virtual void escDispatch(const VtSequence &seq) = 0;
    virtual void csiDispatch(const VtSequence &seq) = 0;
    // The text between OSC and its terminator; `bel` when BEL ended it.
    virtual void oscDispatch(std::string_view data, bool bel) = 0;
    // A device control string: its introducing sequence and its data.
    virtual void dcsDispatch(const VtSequence &seq, std::string_view data) = 0;
};
