#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// The header row of the hosts table, 60 high, with the column titles at the
// same shares of the width as the table's columns. The group title opens the
// group list; the add icon beside it opens the add-group dialog.
class HostsHeader : public QWidget
{
    Q_OBJECT
public:
    static constexpr int headerHeight = 60;

    explicit HostsHeader(QWidget *parent = nullptr);

    QLabel *titleLabel(int column) const { return m_titles.value(column); }
    QToolButton *groupButton() const { return m_groupButton; }
    QToolButton *addGroupButton() const { return m_addGroup; }

    // Gives each title the width of its column, so that the titles stay
    // over the columns whatever the rows lose to the scroll bar. An empty
    // list goes back to the shares of the header's own width.
    void setColumnWidths(const QList<int> &widths);

    void openGroupList();
    void openAddGroup();

private:
    void retranslate();

    QList<QWidget *> m_cells;
    QList<QLabel *> m_titles;
    QToolButton *m_groupButton;
    QToolButton *m_addGroup;
};
