/*
 * Keeps the newest rows in a preallocated ring: push() swaps a row in, popNewest() moves the
 * latest one out.
 */
#include "vt/terminal_scrollback.h"

#include <algorithm>

// Holds at least one slot, since slot() takes a remainder by the capacity.
TerminalScrollback::TerminalScrollback(int capacity)
    : m_capacity(std::max(1, capacity))
{
    m_lines.resize(m_capacity);
}

void TerminalScrollback::push(TerminalRow &row)
{
    if (m_count < m_capacity) {
        std::swap(m_lines[slot(m_count)], row);
        ++m_count;
        return;
    }
    // With capacity 3 and head 0, the new line lands in slot 0 and head becomes 1.
    std::swap(m_lines[m_head], row);
    m_head = (m_head + 1) % m_capacity;
}

TerminalRow TerminalScrollback::popNewest()
{
    if (m_count == 0)
        return {};
    --m_count;
    return std::move(m_lines[slot(m_count)]);
}

void TerminalScrollback::clear()
{
    for (auto &line : m_lines)
        line = TerminalRow{};
    m_head = 0;
    m_count = 0;
}
