#pragma once

#include "core/highlight_rule.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QRegularExpression>

struct TerminalRow;

// Colours the text of a terminal's rows by highlighting rules as they are
// drawn. Each frame has a time budget: once the rules have used it, the rest
// of the frame is drawn without them and the rule that took longest is
// reported, so a pathological expression slows a frame, never the window.
class TerminalHighlighter : public QObject
{
    Q_OBJECT
public:
    struct Span
    {
        int startCol = 0;
        int endCol = 0; // one past the last cell
        QRgb color = 0;
        bool bold = false;
    };

    static constexpr int FrameBudgetMs = 6;

    using QObject::QObject;

    // Enabled rules only; an invalid expression is left out.
    void setRules(const QList<HighlightRule> &rules);
    bool isEmpty() const { return m_rules.isEmpty(); }

    // Called before a frame's rows are asked for.
    void beginFrame();
    // The coloured spans of a row, in cell columns; where rules overlap the
    // earlier rule in the list wins.
    QList<Span> spans(const TerminalRow &row);

    // Patterns reported as too slow so far (each once).
    QStringList slowPatterns() const { return m_reported; }

signals:
    void rulesChanged();
    void ruleTooSlow(const QString &pattern);

private:
    struct Compiled
    {
        HighlightRule rule;
        QRegularExpression expression;
        qint64 nanoseconds = 0; // spent this frame
    };
    QList<Compiled> m_rules;
    QElapsedTimer m_frame;
    qint64 m_spentNs = 0;
    bool m_overBudget = false;
    QStringList m_reported;
};
