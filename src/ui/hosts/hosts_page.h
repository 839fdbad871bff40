#pragma once

#include <QWidget>

class HostsLogic;
class QStackedLayout;

// The hosts page. It holds the search box and, while no host is saved, the
// empty state; the hosts table and the edit form are placed here.
class HostsPage : public QWidget
{
    Q_OBJECT
public:
    explicit HostsPage(QWidget *parent = nullptr);

    HostsLogic *logic() const { return m_logic; }
    bool showsEmptyState() const;

private:
    void refresh();

    HostsLogic *m_logic;
    QWidget *m_emptyState;
    QWidget *m_content;
    QStackedLayout *m_stack;
};
