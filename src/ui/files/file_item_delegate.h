#pragma once

#include <QStyledItemDelegate>

// Paints one row of the file list: icon, elided name, the size, and on a
// wide panel the modification time and the permissions, then the row's
// menu button at its right end. The row under the pointer is lightened, a
// selected row is tinted and the current row is marked while the list has
// the keyboard.
class FileItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 34;
    static constexpr int iconSize = 20;
    static constexpr int sizeWidth = 68;
    static constexpr int modifiedWidth = 118;
    static constexpr int permissionsWidth = 86;
    // From this row width on the time and the permissions are shown; a
    // narrower panel (the side panel's usual width) shows name and size.
    static constexpr int wideFrom = 520;

    enum class Column
    {
        Size,
        Modified,
        Permissions,
    };

    using QStyledItemDelegate::QStyledItemDelegate;

    // Where the menu button of a row drawn in rowRect lies.
    static QRect menuButtonRect(const QRect &rowRect);
    static bool isWide(const QRect &rowRect) { return rowRect.width() >= wideFrom; }
    // Where a column's text is drawn; empty when the row is too narrow for it.
    static QRect columnRect(const QRect &rowRect, Column column);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
