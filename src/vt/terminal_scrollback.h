#pragma once

#include "vt/terminal_cell.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The lines that scrolled off the top of the main screen, oldest first, in a
// ring that grows as lines arrive up to its capacity: once full, each new
// line replaces the oldest one. A capacity of 0 keeps nothing.
//
// Kept lines are packed: a line of text is mostly one or two bytes of
// character per cell and a handful of runs of one style, where the screen's
// cells hold every attribute in every cell. A line read back is unpacked
// into a small cache; the reference at() returns stays valid until
// CacheSlots further different lines have been read (or the line is gone).
class TerminalScrollback
{
public:
    // Lines read back that stay unpacked at the same time: more than a
    // screen's height, so a view can hold every row it paints.
    static constexpr int CacheSlots = 256;

    explicit TerminalScrollback(int capacity);

    int capacity() const { return m_capacity; }
    int count() const { return m_count; }
    // Line 0 is the oldest kept line.
    const TerminalRow &at(int i) const;

    // Takes the row's content; `row` is left empty (its storage kept, so the
    // caller can reuse its allocation).
    void push(TerminalRow &row);
    // Keeps the newest lines that fit; returns how many were dropped.
    int setCapacity(int capacity);
    // Every line, oldest first; the ring is left empty (for re-wrapping).
    std::vector<TerminalRow> takeAll();
    // Replaces the lines (oldest first), keeping the newest that fit;
    // returns how many were dropped.
    int assign(std::vector<TerminalRow> lines);
    // Removes and returns the newest line (used when the screen grows taller).
    TerminalRow popNewest();
    void clear();
    // Bytes the kept lines take (their packed form, not the cache).
    size_t packedBytes() const;

private:
    struct PackedLine
    {
        std::vector<uint8_t> bytes;
        // Never reused: names the line in the cache.
        uint64_t serial = 0;
    };
    struct CacheSlot
    {
        uint64_t serial = 0; // 0: empty
        TerminalRow row;
    };

    int slot(int i) const { return (m_head + i) % m_capacity; }
    static void pack(const TerminalRow &row, std::vector<uint8_t> &out);
    static void unpack(const std::vector<uint8_t> &bytes, TerminalRow &row);

    int m_capacity;
    int m_head = 0; // slot of the oldest line
    int m_count = 0;
    uint64_t m_nextSerial = 1;
    std::vector<PackedLine> m_lines;
    std::vector<uint8_t> m_scratch;
    mutable std::vector<CacheSlot> m_cache;
};
