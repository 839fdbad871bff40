#pragma once

#include "vt/terminal_model.h"

#include <QObject>

// The user's selection in a terminal, kept in absolute line numbers so it
// stays on its text while output scrolls. Character, word and line modes
// follow single, double and triple clicks.
class TerminalSelection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY changed)

public:
    enum class Mode
    {
        Character,
        Word,
        Line
    };
    struct Point
    {
        qint64 line = 0; // absolute line number (TerminalModel::firstLineNumber based)
        int col = 0;
        auto operator<=>(const Point &) const = default;
    };

    explicit TerminalSelection(QObject *parent = nullptr);

    void start(const TerminalModel &model, Point at, Mode mode);
    void extend(const TerminalModel &model, Point to);
    void clear();

    bool isActive() const { return m_active; }
    Mode mode() const { return m_mode; }
    // Normalised, inclusive range; only meaningful while active.
    Point begin() const { return m_begin; }
    Point end() const { return m_end; }
    bool contains(qint64 line, int col) const;
    // The selected text, or an empty text when the lines have left the
    // scroll-back or nothing is selected.
    QString text(const TerminalModel &model) const;

signals:
    void changed();

private:
    void update(const TerminalModel &model);

    bool m_active = false;
    Mode m_mode = Mode::Character;
    Point m_anchor;
    Point m_extent;
    Point m_begin;
    Point m_end;
};
