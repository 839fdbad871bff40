#pragma once

#include "vt/terminal_cell.h"

#include <string>
#include <utility>
#include <vector>

// Lays lines out again at a new width. A row that ended in an automatic wrap
// (TerminalRow::wrapped) is joined with the row after it into one logical
// line, which is then wrapped at the new width; a line the program ended
// itself (a line feed, a cursor move) is never joined with the next. Cells
// keep their colours, attributes, links and marks; a wide character that
// does not fit at the end of a row starts the next one.
class TerminalReflow
{
public:
    // A place in the rows (a cursor, the top of a screen) that has to stay on
    // the same character of its line.
    struct Position
    {
        int row = 0;
        int col = 0;
        // Past the last column, waiting to wrap (a cursor's pending wrap).
        bool wrapPending = false;
    };

    TerminalReflow(int oldCols, int newCols);

    // `position` is moved with its character by run(); it must outlive it.
    void track(Position *position);
    // The rows (oldest first) laid out at the new width.
    std::vector<TerminalRow> run(std::vector<TerminalRow> rows);

private:
    bool fitsAsItIs(TerminalRow &row) const;
    void reflowLine(std::vector<TerminalRow> &rows, int first, int last, size_t &nextPosition,
                    std::vector<TerminalRow> &out);

    int m_oldCols;
    int m_newCols;
    // Sorted by row before a run.
    std::vector<Position *> m_positions;
    // Scratch space of one logical line, kept between lines.
    std::vector<TerminalCell> m_cells;
    std::vector<std::pair<int, std::u32string>> m_clusters;
    std::vector<int> m_rowStarts;
    std::vector<std::pair<int, int>> m_placed;
};
