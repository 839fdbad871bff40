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
    // "No host matches", shown while a filter keeps no host.
    QLabel *noMatchLabel() const { return m_noMatch; }
    // The chip naming the group filter in force, and its clear button.
    QWidget *groupFilterChip() const { return m_groupFilter; }
    QLabel *groupFilterName() const { return m_groupFilterName; }
    QToolButton *groupFilterClear() const { return m_groupFilterClear; }
    // The last cloud sync's time and outcome ("hostsSyncStatus").
    QLabel *syncStatusLabel() const { return m_syncStatus; }

private:
    void refresh();
    void showSyncStatus();
    void retranslate();
    void alignHeader();

    HostsLogic *m_logic;
    Search *m_search = nullptr;
    QLabel *m_title;
    QToolButton *m_importButton = nullptr;
    HostForm *m_form = nullptr;
    HostsHeader *m_header;
    HostsTableView *m_table = nullptr;
    QWidget *m_emptyState;
    QWidget *m_groupFilter = nullptr;
    QLabel *m_groupFilterDot = nullptr;
    QLabel *m_groupFilterName = nullptr;
    QToolButton *m_groupFilterClear = nullptr;
    QLabel *m_noMatch = nullptr;
    QLabel *m_emptyHint = nullptr;
    QLabel *m_syncStatus = nullptr;
    QStackedLayout *m_stack;
};
