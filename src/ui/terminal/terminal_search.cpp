/*
 * Runs a pattern over a terminal buffer from the oldest line to the newest and records each match
 * by absolute line and cell columns. The list therefore ends up sorted by line, and both lookup
 * methods depend on that for their binary searches. Each run starts from an empty list and a
 * cleared error.
 */
#include "ui/terminal/terminal_search.h"

#include "ui/terminal/terminal_line_text.h"
#include "vt/terminal_model.h"

#include <QElapsedTimer>
#include <algorithm>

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
        // Tested between lines, so one line that matches slowly can still run past the limit.
        // Matches found so far are kept.
        if (clock.elapsed() > TimeLimitMs || m_matches.size() >= MaxMatches) {
            m_stoppedEarly = true;
            return;
        }
        const TerminalRow &row = model.line(l);
        const TerminalLineText line = TerminalLineText::of(row);
        if (line.text.isEmpty())
            continue;
        auto it = expression.globalMatch(line.text);
        while (it.hasNext()) {
            const QRegularExpressionMatch found = it.next();
            if (found.capturedLength() == 0)
                continue; // an empty match marks nothing
            const int col = line.cellOf.at(found.capturedStart());
            const int end = line.cellsUpTo(row, found.capturedEnd());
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
    // Jumps to the first match on the line, then copies until the line changes, so painting a row
    // does not scan the whole list.
    const auto lower = std::lower_bound(m_matches.cbegin(), m_matches.cend(), line,
                                        [](const Match &m, qint64 l) { return m.line < l; });
    QList<Match> out;
    for (auto it = lower; it != m_matches.cend() && it->line == line; ++it)
        out.append(*it);
    return out;
}
