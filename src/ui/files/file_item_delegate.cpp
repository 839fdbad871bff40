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
    return QRect(rowRect.right() - kMenuWidth - kPadding + 1, rowRect.top(), kMenuWidth,
                 rowRect.height());
}

void FileItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    painter->save();
    const QRect row = option.rect;
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(row, QColor(255, 255, 255, 18));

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

    const QRect text(iconRect.right() + kPadding, row.top(),
                     menu.left() - iconRect.right() - 2 * kPadding, row.height());
    painter->setFont(option.font);
    painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
    const QString name = index.data(Qt::DisplayRole).toString();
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
