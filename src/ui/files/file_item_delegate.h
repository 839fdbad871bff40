#pragma once

#include <QStyledItemDelegate>

// Paints one row of the file list: icon, elided name and the row's menu
// button at its right end; the row under the pointer is lightened.
class FileItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 34;
    static constexpr int iconSize = 20;

    using QStyledItemDelegate::QStyledItemDelegate;

    // Where the menu button of a row drawn in rowRect lies.
    static QRect menuButtonRect(const QRect &rowRect);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
