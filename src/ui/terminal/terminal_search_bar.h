#pragma once

#include "ui/terminal/terminal_search.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;
class TerminalModel;

// The find bar over a terminal: incremental search of the whole buffer with
// case and regular-expression switches, the count, and next (Enter, Up: the
// older match) and previous (Shift+Enter, Down). Esc closes it. New output searches again a moment
// later, keeping the place.
class TerminalSearchBar : public QWidget
{
    Q_OBJECT
public:
    explicit TerminalSearchBar(TerminalModel *model, QWidget *parent = nullptr);

    // Shows the bar with the field focused and its text selected; a given
    // text (the terminal's selection) replaces the pattern.
    void open(const QString &initial = {});
    void close();

    const TerminalSearch &search() const { return m_search; }
    // Index into search().matches(), or -1.
    int currentIndex() const { return m_current; }
    const TerminalSearch::Match *currentMatch() const;
    void next();
    void previous();

    QLineEdit *field() const { return m_field; }
    QString countText() const;

signals:
    // The matches or the current one changed: the terminal repaints.
    void matchesChanged();
    // The current match changed: the terminal brings it into view.
    void currentMatchChanged(const TerminalSearch::Match &match);
    void closed();

protected:
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void research(bool keepPlace);
    void step(int delta);
    void updateCount();

    QPointer<TerminalModel> m_model;
    TerminalSearch m_search;
    int m_current = -1;
    QLineEdit *m_field;
    QToolButton *m_caseButton;
    QToolButton *m_regexButton;
    QLabel *m_count;
    QTimer m_outputTimer;
};
