#pragma once

#include <QPointer>
#include <QWidget>

class ItermLogic;
class QPushButton;
class QStackedLayout;

// The terminal page. While no tab is open it shows the empty state (an
// animation above a "连接" button that leads to the hosts page); otherwise the
// view of the current tab.
class ItermPage : public QWidget
{
    Q_OBJECT
public:
    explicit ItermPage(QWidget *parent = nullptr);

    bool showsEmptyState() const;
    QPushButton *connectButton() const { return m_connect; }

private:
    void refresh();
    void retranslate();

    ItermLogic *m_logic;
    QWidget *m_emptyState;
    QPushButton *m_connect;
    QStackedLayout *m_stack;
    QPointer<QWidget> m_shownView;
};
