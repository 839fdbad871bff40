#pragma once

#include "vt/terminal_cell.h"

#include <QList>
#include <QString>

// A buffer line as text, with the cell each UTF-16 unit came from: wide
// characters take two cells, characters outside the BMP two units. Trailing
// blanks are left out.
struct TerminalLineText
{
    QString text;
    QList<int> cellOf; // one entry per unit

    static TerminalLineText of(const TerminalRow &row);
    // One past the last cell of the units before endUnit (> 0).
    int cellsUpTo(const TerminalRow &row, qsizetype endUnit) const;
};
