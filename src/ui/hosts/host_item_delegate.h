#pragma once

#include <QStyledItemDelegate>

class HostsTableView;

// Paints one cell of a host row: texts cut with an ellipsis, the group name
// with its colour dot, the ping time in its colour band, the sync state icon
// (a turning ring while syncing), the edit and delete icons, and the darker
// background of the row under the pointer.
class HostItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int iconSize = 18;
    static constexpr int iconGap = 14;
    static constexpr int groupNameMaxWidth = 100;
    static constexpr int dotSize = 10;
    static constexpr int cellPadding = 8;

    explicit HostItemDelegate(HostsTableView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    // Where the edit and delete icons of an actions cell are.
    static QRect editIconRect(const QRect &cell);
    static QRect deleteIconRect(const QRect &cell);
    // Where the group dot of a group cell is, after a name of that width.
    static QRect groupDotRect(const QRect &cell, int nameWidth);

private:
    void paintSync(QPainter *painter, const QRect &cell, int status) const;

    HostsTableView *m_view;
};
