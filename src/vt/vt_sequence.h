#pragma once

#include <cstdint>

// One escape or control sequence as the parser read it: its parameters
// (with colon sub-parameters), the private marker, the intermediates and the
// final byte. Fixed size: nothing a program sends can make it grow.
struct VtSequence
{
    // xterm keeps 30 parameters and drops the rest; sub-parameters count
    // here too, so a run of colons cannot buy room past the cap.
    static constexpr int MaxParams = 32;
    static constexpr int MaxIntermediates = 2;
    static constexpr uint16_t MaxValue = 65535;
    // A parameter left empty ("1;;3" has one).
    static constexpr int32_t Default = -1;

    int32_t values[MaxParams];
    // Whether a value was joined to the one before it by a colon.
    bool sub[MaxParams];
    int count = 0;
    char marker = 0; // '?', '>', '<', '=' or 0
    char intermediates[MaxIntermediates + 1] = {};
    int intermediateCount = 0;
    char final = 0;

    // The n-th value, or `fallback` when absent or empty.
    int param(int n, int fallback) const
    {
        return n < count && values[n] != Default ? values[n] : fallback;
    }
    // As param(), but 0 also means the fallback (cursor movements).
    int count1(int n) const
    {
        const int v = param(n, 1);
        return v == 0 ? 1 : v;
    }
    char intermediate() const { return intermediateCount == 1 ? intermediates[0] : 0; }
    bool noIntermediates() const { return intermediateCount == 0; }

    void clear()
    {
        count = 0;
        marker = 0;
        intermediateCount = 0;
        intermediates[0] = 0;
        final = 0;
    }
};
