#pragma once

#include <QWidget>

class HostForm;
class HostsHeader;
class HostsLogic;
class HostsTableView;
class QLabel;
class QStackedLayout;
class QToolButton;
class Search;

// The page the application opens on: the search box, the "create
// connection" form, and the table of saved hosts (or, while none is saved,
// the empty state with its animation).
class HostsPage : public QWidget
{
    Q_OBJECT
public:
    explicit HostsPage(QWidget *parent = nullptr);

    HostsLogic *logic() const { return m_logic; }
    bool showsEmptyState() const;

    Search *search() const { return m_search; }
    HostForm *form() const { return m_form; }
    HostsHeader *header() const { return m_header; }
    HostsTableView *table() const { return m_table; }
    QToolButton *importButton() const { return m_importButton; }

private:
    void refresh();
    void retranslate();

    HostsLogic *m_logic;
    Search *m_search = nullptr;
    QLabel *m_title;
    QToolButton *m_importButton = nullptr;
    HostForm *m_form = nullptr;
    HostsHeader *m_header;
    HostsTableView *m_table = nullptr;
    QWidget *m_emptyState;
    QStackedLayout *m_stack;
};
