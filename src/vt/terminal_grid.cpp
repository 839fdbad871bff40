/*
 * Keeps a screen's rows in a ring and scrolls them, handing rows that leave at the top to a
 * scroll-back when one is given. Row numbers from outside go through physical(), so m_top may
 * stand anywhere in m_lines. Resizing takes the rows out with takeRows, changes them and gives
 * them back to setRows, which starts the ring at 0 again.
 */
#include "vt/terminal_grid.h"

#include "vt/terminal_scrollback.h"

#include <algorithm>

TerminalGrid::TerminalGrid(int cols, int rows)
    : m_cols(cols)
    , m_rows(rows)
{
    m_lines.resize(m_rows);
}

void TerminalGrid::resetRow(TerminalRow &row, const TerminalCell &blank) const
{
    // Default blanks need no cells, so an empty vector stands for the whole row; a coloured
    // background has to be stored to the full width.
    if (TerminalColor::isDefault(blank.bg))
        row.cells.clear();
    else
        row.cells.assign(m_cols, blank);
    row.clusters.clear();
    row.wrapped = false;
}

void TerminalGrid::clear(const TerminalCell &blank)
{
    for (auto &line : m_lines)
        resetRow(line, blank);
}

void TerminalGrid::clearRow(int r, const TerminalCell &blank)
{
    resetRow(row(r), blank);
}

void TerminalGrid::scrollUp(int top, int bottom, int n, const TerminalCell &blank,
                            TerminalScrollback *scrollback)
{
    const int height = bottom - top;
    if (height <= 0 || n <= 0)
        return;
    n = std::min(n, height);
    if (top != 0)
        scrollback = nullptr;

    if (top == 0 && bottom == m_rows) {
        for (int i = 0; i < n; ++i) {
            TerminalRow &leaving = m_lines[m_top];
            // Pushed before resetRow empties it for reuse as the new bottom row.
            if (scrollback)
                scrollback->push(leaving);
            resetRow(leaving, blank);
            m_top = physical(1);
        }
        return;
    }

    for (int i = 0; i < n; ++i) {
        if (scrollback) {
            TerminalRow &leaving = row(top);
            scrollback->push(leaving);
        }
        // Swaps carry the leaving row down to bottom - 1: with top 2 and bottom 5, rows 2/3 and
        // then 3/4 are swapped.
        for (int r = top; r < bottom - 1; ++r)
            std::swap(row(r), row(r + 1));
        resetRow(row(bottom - 1), blank);
    }
}

void TerminalGrid::scrollDown(int top, int bottom, int n, const TerminalCell &blank)
{
    const int height = bottom - top;
    if (height <= 0 || n <= 0)
        return;
    n = std::min(n, height);

    if (top == 0 && bottom == m_rows) {
        for (int i = 0; i < n; ++i) {
            // The last row becomes row 0: with 5 rows and m_top 0, m_top becomes 4.
            m_top = physical(m_rows - 1);
            resetRow(m_lines[m_top], blank);
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        for (int r = bottom - 1; r > top; --r)
            std::swap(row(r), row(r - 1));
        resetRow(row(top), blank);
    }
}

std::vector<TerminalRow> TerminalGrid::takeRows()
{
    std::vector<TerminalRow> out;
    out.reserve(m_rows);
    for (int r = 0; r < m_rows; ++r)
        out.push_back(std::move(row(r)));
    // m_rows keeps its old value, so setRows must run before row() is used again.
    m_lines.clear();
    m_top = 0;
    return out;
}

void TerminalGrid::setRows(std::vector<TerminalRow> rows, int cols)
{
    m_cols = cols;
    m_rows = int(rows.size());
    m_lines = std::move(rows);
    m_top = 0;
    for (auto &line : m_lines) {
        if (int(line.cells.size()) > m_cols)
            line.cells.resize(m_cols);
        line.dropClustersIn(m_cols, 1 << 30);
        // A wide character cut in half at the new right edge cannot be shown.
        if (m_cols > 0 && int(line.cells.size()) == m_cols &&
            (line.cells[m_cols - 1].attrs & TerminalAttr::WideLeft))
            line.cells[m_cols - 1] = TerminalCell{};
    }
}
