/*
 * Turns a fixed anchor and a moving extent into an ordered, inclusive range of absolute lines.
 * start() and extend() store the raw points and let update() derive the range by mode; contains()
 * and text() read only that range. Absolute lines become buffer lines by subtracting the model's
 * current firstLineNumber().
 */
#include "vt/terminal_selection.h"

#include <algorithm>
#include <limits>

TerminalSelection::TerminalSelection(QObject *parent)
    : QObject(parent)
{}

void TerminalSelection::start(const TerminalModel &model, Point at, Mode mode)
{
    m_active = true;
    m_mode = mode;
    m_anchor = at;
    m_extent = at;
    update(model);
}

void TerminalSelection::extend(const TerminalModel &model, Point to)
{
    if (!m_active)
        return;
    m_extent = to;
    update(model);
}

void TerminalSelection::clear()
{
    if (!m_active)
        return;
    m_active = false;
    emit changed();
}

bool TerminalSelection::contains(qint64 line, int col) const
{
    if (!m_active)
        return false;
    const Point p{line, col};
    return !(p < m_begin) && !(m_end < p);
}

QString TerminalSelection::text(const TerminalModel &model) const
{
    if (!m_active)
        return {};
    const qint64 first = model.firstLineNumber();
    // With first 100 and 50 lines held, the buffer covers 100 to 149.
    const qint64 last = first + model.lineCount() - 1;
    if (m_end.line < first || m_begin.line > last)
        return {};
    TerminalPosition from{int(std::max(m_begin.line, first) - first), m_begin.col};
    // The line where the selection began is gone, so its column means nothing on the first kept
    // line.
    if (m_begin.line < first)
        from.col = 0;
    TerminalPosition to{int(std::min(m_end.line, last) - first), m_end.col};
    return model.text(from, to);
}

void TerminalSelection::update(const TerminalModel &model)
{
    // The raw points stay unsorted and unwidened, so dragging back across the anchor still covers
    // the anchor's whole word.
    Point a = std::min(m_anchor, m_extent);
    Point b = std::max(m_anchor, m_extent);
    const qint64 first = model.firstLineNumber();
    switch (m_mode) {
    case Mode::Character:
        break;
    case Mode::Word:
        a.col = model.wordAt(int(a.line - first), a.col).first;
        b.col = model.wordAt(int(b.line - first), b.col).second;
        break;
    case Mode::Line:
        a.col = 0;
        // Stands for the end of the row; half the maximum leaves room to add to it without
        // overflow.
        b.col = std::numeric_limits<int>::max() / 2;
        break;
    }
    m_begin = a;
    m_end = b;
    emit changed();
}
