#include "ui/terminal/terminal_search.h"

#include "vt/terminal_model.h"

#include <QElapsedTimer>
#include <algorithm>

namespace {
// A buffer line as text, with the cell each UTF-16 unit came from: wide
// characters take two cells, characters outside the BMP two units.
struct LineText
{
    QString text;
    QList<int> cellOf; // one entry per unit
};

LineText lineWithCells(const TerminalRow &row)
{
    LineText out;
    const int cells = int(row.cells.size());
    out.text.reserve(cells);
    out.cellOf.reserve(cells + 1);
    for (int c = 0; c < cells; ++c) {
        const TerminalCell &cell = row.cells[size_t(c)];
        if (cell.attrs & TerminalAttr::WideRight)
            continue;
        const char32_t ch = cell.ch ? cell.ch : U' ';
        if (QChar::requiresSurrogates(ch)) {
            out.text.append(QChar(QChar::highSurrogate(ch)));
            out.text.append(QChar(QChar::lowSurrogate(ch)));
            out.cellOf << c << c;
        } else {
            out.text.append(QChar(char16_t(ch)));
            out.cellOf << c;
        }
    }
    // Trailing blanks are no text to find.
    qsizetype end = out.text.size();
    while (end > 0 && out.text.at(end - 1) == QLatin1Char(' '))
        --end;
    out.text.truncate(end);
    out.cellOf.resize(end);
    return out;
}

int cellsUpTo(const TerminalRow &row, const LineText &line, qsizetype endUnit)
{
    // One past the last cell of the unit before endUnit.
    const int last = line.cellOf.at(endUnit - 1);
    const bool wide = row.cells[size_t(last)].attrs & TerminalAttr::WideLeft;
    return last + (wide ? 2 : 1);
}
} // namespace

void TerminalSearch::run(const TerminalModel &model, const QString &pattern, Options options)
{
    m_matches.clear();
    m_stoppedEarly = false;
    m_error.clear();
    if (pattern.isEmpty())
        return;
    QRegularExpression expression(options.regex ? pattern : QRegularExpression::escape(pattern),
                                  options.caseSensitive
                                      ? QRegularExpression::NoPatternOption
                                      : QRegularExpression::CaseInsensitiveOption);
    if (!expression.isValid()) {
        m_error = expression.errorString();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    const qint64 first = model.firstLineNumber();
    for (int l = 0; l < model.lineCount(); ++l) {
        if (clock.elapsed() > TimeLimitMs || m_matches.size() >= MaxMatches) {
            m_stoppedEarly = true;
            return;
        }
        const TerminalRow &row = model.line(l);
        const LineText line = lineWithCells(row);
        if (line.text.isEmpty())
            continue;
        auto it = expression.globalMatch(line.text);
        while (it.hasNext()) {
            const QRegularExpressionMatch found = it.next();
            if (found.capturedLength() == 0)
                continue; // an empty match marks nothing
            const int col = line.cellOf.at(found.capturedStart());
            const int end = cellsUpTo(row, line, found.capturedEnd());
            m_matches.append({first + l, col, end - col});
            if (m_matches.size() >= MaxMatches)
                break;
        }
    }
}

int TerminalSearch::indexAtOrAbove(qint64 line) const
{
    if (m_matches.isEmpty())
        return -1;
    const auto it = std::upper_bound(m_matches.cbegin(), m_matches.cend(), line,
                                     [](qint64 l, const Match &m) { return l < m.line; });
    if (it == m_matches.cbegin())
        return 0;
    return int(it - m_matches.cbegin()) - 1;
}

QList<TerminalSearch::Match> TerminalSearch::matchesOnLine(qint64 line) const
{
    const auto lower = std::lower_bound(m_matches.cbegin(), m_matches.cend(), line,
                                        [](const Match &m, qint64 l) { return m.line < l; });
    QList<Match> out;
    for (auto it = lower; it != m_matches.cend() && it->line == line; ++it)
        out.append(*it);
    return out;
}
