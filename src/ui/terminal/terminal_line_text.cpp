/*
 * Turns a row of cells into plain text for pattern matching, with a parallel table that leads from
 * each UTF-16 unit back to its cell.
 */
#include "ui/terminal/terminal_line_text.h"

#include "vt/terminal_cell.h"

TerminalLineText TerminalLineText::of(const TerminalRow &row)
{
    TerminalLineText out;
    const int cells = int(row.cells.size());
    out.text.reserve(cells);
    out.cellOf.reserve(cells);
    for (int c = 0; c < cells; ++c) {
        const TerminalCell &cell = row.cells[size_t(c)];
        // The right half of a wide character adds no text; cellsUpTo counts it back in.
        if (cell.attrs & TerminalAttr::WideRight)
            continue;
        const char32_t ch = cell.ch ? cell.ch : U' ';
        if (QChar::requiresSurrogates(ch)) {
            out.text.append(QChar(QChar::highSurrogate(ch)));
            out.text.append(QChar(QChar::lowSurrogate(ch)));
            // Both surrogates name the same cell, which keeps cellOf index for index with text.
            out.cellOf << c << c;
        } else {
            out.text.append(QChar(char16_t(ch)));
            out.cellOf << c;
        }
    }
    qsizetype end = out.text.size();
    while (end > 0 && out.text.at(end - 1) == QLatin1Char(' '))
        --end;
    out.text.truncate(end);
    out.cellOf.resize(end);
    return out;
}

int TerminalLineText::cellsUpTo(const TerminalRow &row, qsizetype endUnit) const
{
    // An endUnit of 0 would read index -1. If the last unit is a wide character in cell 4, the
    // result is 6.
    const int last = cellOf.at(endUnit - 1);
    const bool wide = row.cells[size_t(last)].attrs & TerminalAttr::WideLeft;
    return last + (wide ? 2 : 1);
}
