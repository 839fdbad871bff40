#pragma once

#include <QPointer>
#include <QWidget>

class QPushButton;
class TermInfo;

// The header of a session's side panel: files, AI, commands, forwards
// (0, 1, 2, 3). The highlighted entry is the session's tapIndex; a click
// stores the choice there once the session's state exists.
class TermTab : public QWidget
{
    Q_OBJECT
public:
    explicit TermTab(TermInfo *termInfo, QWidget *parent = nullptr);

    int currentIndex() const;
    void select(int index);
    // A local shell has no remote files and no tunnels: those entries are
    // hidden and the choice among the others is kept here. The AI entry is
    // chosen first.
    void setRemoteEntriesAvailable(bool available);

signals:
    // An entry was clicked (whether or not the choice could be stored).
    void selected(int index);

private:
    void redraw();

    QPointer<TermInfo> m_termInfo;
    QList<QPushButton *> m_entries;
    bool m_filesAvailable = true;
    int m_localIndex = 1; // the choice while files are not available
};
