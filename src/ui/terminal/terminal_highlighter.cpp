/*
 * Compiles highlight rules into regular expressions and runs them over a row's text, turning each
 * hit into a coloured span of cells. setRules fills m_rules, beginFrame clears the time counters,
 * and spans adds its matching time to them. Once a frame's budget is passed, further spans calls
 * return nothing until beginFrame runs again. Rules are tried in list order, so an earlier one
 * claims its cells first.
 */
#include "ui/terminal/terminal_highlighter.h"

#include "ui/terminal/terminal_line_text.h"
#include "vt/terminal_cell.h"

#include <algorithm>

void TerminalHighlighter::setRules(const QList<HighlightRule> &rules)
{
    m_rules.clear();
    for (const HighlightRule &rule : rules) {
        if (!rule.enabled || rule.pattern.isEmpty())
            continue;
        QRegularExpression expression(
            rule.regex ? rule.pattern : QRegularExpression::escape(rule.pattern),
            rule.caseSensitive ? QRegularExpression::NoPatternOption
                               : QRegularExpression::CaseInsensitiveOption);
        if (!expression.isValid())
            continue;
        expression.optimize();
        m_rules.append({rule, std::move(expression), 0});
    }
    emit rulesChanged();
}

void TerminalHighlighter::beginFrame()
{
    m_frame.start();
    m_spentNs = 0;
    m_overBudget = false;
    for (Compiled &c : m_rules)
        c.nanoseconds = 0;
}

QList<TerminalHighlighter::Span> TerminalHighlighter::spans(const TerminalRow &row)
{
    QList<Span> out;
    if (m_rules.isEmpty() || m_overBudget || row.cells.empty())
        return out;
    const TerminalLineText line = TerminalLineText::of(row);
    if (line.text.isEmpty())
        return out;
    // Cells already coloured by an earlier rule.
    std::vector<bool> taken(row.cells.size(), false);
    QElapsedTimer clock;
    for (Compiled &c : m_rules) {
        clock.start();
        auto it = c.expression.globalMatch(line.text);
        while (it.hasNext()) {
            const QRegularExpressionMatch found = it.next();
            if (found.capturedLength() == 0)
                continue;
            // Matches are measured in UTF-16 units, spans in cells. If a wide character fills
            // cells 0 and 1 and "ab" follows, "ab" starts at unit 1 but covers cells 2 to 4 (end
            // excluded).
            const int start = line.cellOf.at(found.capturedStart());
            const int end = line.cellsUpTo(row, found.capturedEnd());
            // A match that touches one taken cell is dropped whole, not cut, so the spans of a row
            // do not overlap.
            if (std::any_of(taken.begin() + start, taken.begin() + end, [](bool t) { return t; }))
                continue;
            std::fill(taken.begin() + start, taken.begin() + end, true);
            out.append({start, end, c.rule.color.rgba(), c.rule.bold});
        }
        const qint64 spent = clock.nsecsElapsed();
        c.nanoseconds += spent;
        m_spentNs += spent;
        // Checked after a whole rule has run over the row, so one slow rule can overrun the
        // 6,000,000 ns. Spans found so far are still returned.
        if (m_spentNs > qint64(FrameBudgetMs) * 1000000) {
            m_overBudget = true;
            const auto slowest = std::max_element(
                m_rules.cbegin(), m_rules.cend(),
                [](const Compiled &a, const Compiled &b) { return a.nanoseconds < b.nanoseconds; });
            // setRules leaves m_reported as it is, so setting the same rules again does not repeat
            // the signal.
            if (!m_reported.contains(slowest->rule.pattern)) {
                m_reported << slowest->rule.pattern;
                emit ruleTooSlow(slowest->rule.pattern);
            }
            break;
        }
    }
    // Spans were added rule by rule. The painter walks them from left to right and needs them in
    // column order.
    std::sort(out.begin(), out.end(),
              [](const Span &a, const Span &b) { return a.startCol < b.startCol; });
    return out;
}
