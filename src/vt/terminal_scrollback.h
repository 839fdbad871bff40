#pragma once

#include "vt/terminal_cell.h"

#include <vector>

// The lines that scrolled off the top of the main screen, oldest first, in a
// ring that grows as lines arrive up to its capacity: once full, each new
// line replaces the oldest one, and rows are swapped in and out rather than
// copied. A capacity of 0 keeps nothing.
class TerminalScrollback
{
public:
    explicit TerminalScrollback(int capacity);

    int capacity() const { return m_capacity; }
    int count() const { return m_count; }
    // Line 0 is the oldest kept line.
    const TerminalRow &at(int i) const { return m_lines[slot(i)]; }
    TerminalRow &at(int i) { return m_lines[slot(i)]; }

    // Takes the row's content; `row` gets back the storage of a discarded
    // line (or an empty row), so the caller can reuse its allocation.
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

private:
    int slot(int i) const { return (m_head + i) % m_capacity; }

    int m_capacity;
    int m_head = 0; // slot of the oldest line
    int m_count = 0;
    std::vector<TerminalRow> m_lines;
};
