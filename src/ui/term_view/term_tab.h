#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QPushButton;
class TermInfoMap;

// The three-entry header of a session's side panel: files, AI, commands
// (0, 1, 2). The highlighted entry follows the session's "tapIndex".
class TermTab : public QWidget
{
    Q_OBJECT
public:
    TermTab(QString title, TermInfoMap *termInfo, std::function<void(int)> onSelect,
            QWidget *parent = nullptr);

    int currentIndex() const;
    void select(int index);

private:
    void redraw();

    QString m_title;
    QPointer<TermInfoMap> m_termInfo;
    std::function<void(int)> m_onSelect;
    QList<QPushButton *> m_entries;
};
