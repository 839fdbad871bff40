/*
 * Draws the rows of the file list and decides where each part of a row lies. The button and the
 * columns are placed from the row's right end: menuButtonRect sets the button, columnRect stacks
 * the columns to its left, and paint gives the name what remains between the icon and the size.
 * Both functions depend on the row's rectangle alone, so code that handles clicks can ask for the
 * same geometry that paint uses.
 */
#include "ui/files/file_item_delegate.h"

#include "ui/common/svg_icon.h"
#include "ui/files/file_list_model.h"

#include <QPainter>

namespace {

constexpr int kPadding = 8;
constexpr int kMenuWidth = 28;

} // namespace

QRect FileItemDelegate::menuButtonRect(const QRect &rowRect)
{
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. In a row 520 wide
    // starting at 0 it is 519, so the button covers 484 to 511 and 8 pixels stay free beside it.
    return QRect(rowRect.right() - kMenuWidth - kPadding + 1, rowRect.top(), kMenuWidth,
                 rowRect.height());
}

QRect FileItemDelegate::columnRect(const QRect &rowRect, Column column)
{
    // Right to left from the menu button: permissions, time, size.
    int right = menuButtonRect(rowRect).left() - kPadding;
    const bool wide = isWide(rowRect);
    if (wide) {
        // right is the first pixel past the column being placed and moves left by each column's
        // width. In the row 520 wide it starts at 476, which puts the permissions at 390, the time
        // at 272 and the size at 204.
        const QRect permissions(right - permissionsWidth, rowRect.top(), permissionsWidth,
                                rowRect.height());
        if (column == Column::Permissions)
            return permissions;
        right = permissions.left();
        const QRect modified(right - modifiedWidth, rowRect.top(), modifiedWidth, rowRect.height());
        if (column == Column::Modified)
            return modified;
        right = modified.left();
    } else if (column != Column::Size) {
        return QRect();
    }
    return QRect(right - sizeWidth, rowRect.top(), sizeWidth, rowRect.height());
}

void FileItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    // The view paints its rows with one painter, so the font and pen changed below must be put
    // back at the end.
    painter->save();
    const QRect row = option.rect;
    if (option.state & QStyle::State_Selected)
        painter->fillRect(row, QColor(47, 140, 240, 70));
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(row, QColor(255, 255, 255, 18));
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active))
        painter->fillRect(QRect(row.left(), row.top() + 4, 3, row.height() - 8),
                          QColor(0xFF2F8CF0));

    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QColor iconColor = index.data(FileListModel::IconColorRole).value<QColor>();
    const QRect iconRect(row.left() + kPadding, row.top() + (row.height() - iconSize) / 2, iconSize,
                         iconSize);
    painter->drawPixmap(iconRect,
                        SvgIcon::pixmap(index.data(FileListModel::IconNameRole).toString(),
                                        iconSize, iconColor, ratio));

    const QRect menu = menuButtonRect(row);
    const int menuIcon = 18;
    painter->drawPixmap(
        QRect(menu.center().x() - menuIcon / 2, row.top() + (row.height() - menuIcon) / 2, menuIcon,
              menuIcon),
        SvgIcon::pixmap(QStringLiteral("more_vert"), menuIcon, QColor(255, 255, 255, 150), ratio));

    // The columns are dimmer than the name, so the name reads first.
    QFont small = option.font;
    // A font sized in pixels reports a point size of -1 and keeps its size here; a 10 pt font
    // becomes 9 pt.
    if (small.pointSizeF() > 0)
        small.setPointSizeF(small.pointSizeF() * 0.9);
    painter->setFont(small);
    painter->setPen(QColor(255, 255, 255, 120));
    const QFontMetrics smallMetrics(small);
    const QRect sizeRect = columnRect(row, Column::Size);
    painter->drawText(sizeRect, Qt::AlignVCenter | Qt::AlignRight,
                      index.data(FileListModel::SizeTextRole).toString());
    for (const auto &[column, role] :
         {std::pair{Column::Modified, int(FileListModel::ModifiedTextRole)},
          std::pair{Column::Permissions, int(FileListModel::PermissionsTextRole)}}) {
        const QRect rect = columnRect(row, column);
        if (rect.isEmpty())
            continue;
        painter->drawText(rect.adjusted(kPadding, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                          smallMetrics.elidedText(index.data(role).toString(), Qt::ElideRight,
                                                  rect.width() - kPadding));
    }

    // One padding stays free on both sides of the name. In the row 520 wide the icon ends at pixel
    // 27 and the size starts at 204, so the name gets 161 pixels from 35 on.
    const QRect text(iconRect.right() + kPadding, row.top(),
                     sizeRect.left() - iconRect.right() - 2 * kPadding, row.height());
    painter->setFont(option.font);
    painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
    const QString name = index.data(Qt::DisplayRole).toString();
    // Cutting in the middle keeps both the start of a long name and its extension readable.
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                      option.fontMetrics.elidedText(name, Qt::ElideMiddle, text.width()));
    painter->restore();
}

QSize FileItemDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // No width of its own: the list makes every row as wide as its viewport
    // as it is now. A width taken from the view when the size was first asked
    // for (uniform sizes keep it) outlived a scroll bar appearing, and rows
    // were then hit-tested wider than they were drawn.
    return QSize(1, rowHeight);
}
