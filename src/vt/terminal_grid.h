#pragma once

#include "vt/terminal_cell.h"

#include <vector>

class TerminalScrollback;

// The visible cells of one screen. Rows live in a ring: scrolling the whole
// screen moves the ring's start instead of copying rows, which is what keeps
// a flood of output (one scroll per line) cheap.
class TerminalGrid
{
public:
    TerminalGrid(int cols, int rows);

    int cols() const { return m_cols; }
    int rows() const { return m_rows; }
    TerminalRow &row(int r) { return m_lines[physical(r)]; }
    const TerminalRow &row(int r) const { return m_lines[physical(r)]; }

    void clear(const TerminalCell &blank);
    void clearRow(int r, const TerminalCell &blank);

    // Moves rows [top, bottom) up by n (content goes towards row 0). Rows that
    // leave at row 0 go into `scrollback` when one is given.
    void scrollUp(int top, int bottom, int n, const TerminalCell &blank,
                  TerminalScrollback *scrollback);
    // Moves rows [top, bottom) down by n.
    void scrollDown(int top, int bottom, int n, const TerminalCell &blank);

    // The rows in screen order; the grid is left empty. Used by resizing.
    std::vector<TerminalRow> takeRows();
    void setRows(std::vector<TerminalRow> rows, int cols);

private:
    int physical(int r) const
    {
        int p = m_top + r;
        return p >= m_rows ? p - m_rows : p;
    }
    void resetRow(TerminalRow &row, const TerminalCell &blank) const;

    int m_cols;
    int m_rows;
    int m_top = 0;
    std::vector<TerminalRow> m_lines;
};
