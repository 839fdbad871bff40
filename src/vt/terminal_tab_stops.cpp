/*
 * Keeps one flag per column saying whether a tab stops there; the searches scan outward from a
 * column and fall back to the edge of the line.
 */
#include "vt/terminal_tab_stops.h"

#include <cstddef>

void TerminalTabStops::resize(int cols)
{
    const int old = int(m_stops.size());
    m_stops.resize(std::size_t(cols));
    // Only added columns are filled, at 8, 16, 24 and so on; column 0 gets no stop.
    for (int c = old; c < cols; ++c)
        m_stops[c] = c > 0 && c % 8 == 0;
}

void TerminalTabStops::reset()
{
    const int cols = int(m_stops.size());
    // Emptied first so that `resize` treats every column as new.
    m_stops.clear();
    resize(cols);
}

void TerminalTabStops::set(int col)
{
    if (col >= 0 && col < int(m_stops.size()))
        m_stops[col] = true;
}

void TerminalTabStops::clear(int col)
{
    if (col >= 0 && col < int(m_stops.size()))
        m_stops[col] = false;
}

void TerminalTabStops::clearAll()
{
    m_stops.assign(m_stops.size(), false);
}

int TerminalTabStops::next(int col) const
{
    const int cols = int(m_stops.size());
    for (int c = col + 1; c < cols; ++c) {
        if (m_stops[c])
            return c;
    }
    return cols - 1;
}

int TerminalTabStops::previous(int col) const
{
    for (int c = col - 1; c > 0; --c) {
        if (m_stops[c])
            return c;
    }
    return 0;
}
