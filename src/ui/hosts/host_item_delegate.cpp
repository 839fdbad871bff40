#include "ui/hosts/host_item_delegate.h"

#include "ui/common/svg_icon.h"
#include "ui/hosts/hosts_table_model.h"
#include "ui/hosts/hosts_table_view.h"

#include <QPainter>

namespace {

const QColor textColor(0xE6, 0xE6, 0xE6);
const QColor hoverColor(0, 0, 0, 70);
const QColor currentColor(0x2c, 0x3e, 0x57, 160);
const QColor currentMark(0x3d, 0x7b, 0xd9);

QRect iconRectAt(const QRect &cell, int left)
{
    const int size = HostItemDelegate::iconSize;
    // QRect::center() rounds down, which the + 1 makes up for: in a cell with top 0 and height 40
    // the centre is 19, so an icon of size 18 starts at 11 and leaves 11 pixels above and below.
    return QRect(left, cell.center().y() - size / 2 + 1, size, size);
}

} // namespace

HostItemDelegate::HostItemDelegate(HostsTableView *view)
    : QStyledItemDelegate(view)
    , m_view(view)
{}

QRect HostItemDelegate::editIconRect(const QRect &cell)
{
    return iconRectAt(cell, cell.left() + cellPadding);
}

QRect HostItemDelegate::deleteIconRect(const QRect &cell)
{
    return iconRectAt(cell, cell.left() + cellPadding + iconSize + iconGap);
}

QRect HostItemDelegate::groupDotRect(const QRect &cell, int nameWidth)
{
    // nameWidth is the width of the name as drawn, so the dot sits 6 pixels after the text; paint
    // reserves the same 6 when it elides.
    return QRect(cell.left() + cellPadding + nameWidth + 6, cell.center().y() - dotSize / 2 + 1,
                 dotSize, dotSize);
}

void HostItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    painter->save();
    const QRect cell = option.rect;
    if (index.row() == m_view->hoveredRow())
        painter->fillRect(cell, hoverColor);
    // The keyboard's row, while the keyboard is on the table.
    if (m_view->hasFocus() && index.row() == m_view->currentRow()) {
        painter->fillRect(cell, currentColor);
        if (index.column() == 0)
            painter->fillRect(QRect(cell.left(), cell.top(), 3, cell.height()), currentMark);
    }
    painter->setFont(option.font);
    const QFontMetrics metrics(option.font);
    const QRect textRect = cell.adjusted(cellPadding, 0, -cellPadding, 0);

    switch (index.column()) {
    case HostsTableModel::GroupColumn: {
        const QString name = index.data().toString();
        const int maxWidth = qMin(groupNameMaxWidth, textRect.width() - dotSize - 6);
        const QString shown = metrics.elidedText(name, Qt::ElideRight, qMax(0, maxWidth));
        const int width = metrics.horizontalAdvance(shown);
        painter->setPen(textColor);
        painter->drawText(QRect(textRect.left(), cell.top(), width + 1, cell.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, shown);
        const QColor dot = index.data(HostsTableModel::GroupColorRole).value<QColor>();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(dot);
        painter->drawEllipse(groupDotRect(cell, width));
        break;
    }
    case HostsTableModel::SyncColumn:
        paintSync(painter, cell, index.data(HostsTableModel::SyncStatusRole).toInt());
        break;
    case HostsTableModel::ActionsColumn: {
        const qreal ratio = painter->device()->devicePixelRatioF();
        painter->drawPixmap(editIconRect(cell),
                            SvgIcon::pixmap(QStringLiteral("edit"), iconSize, textColor, ratio));
        painter->drawPixmap(
            deleteIconRect(cell),
            SvgIcon::pixmap(QStringLiteral("delete"), iconSize, QColor(0xEF, 0x53, 0x50), ratio));
        break;
    }
    default: {
        const QVariant foreground = index.data(Qt::ForegroundRole);
        painter->setPen(foreground.isValid() ? foreground.value<QColor>() : textColor);
        painter->drawText(
            textRect, Qt::AlignLeft | Qt::AlignVCenter,
            metrics.elidedText(index.data().toString(), Qt::ElideRight, textRect.width()));
        break;
    }
    }
    painter->restore();
}

void HostItemDelegate::paintSync(QPainter *painter, const QRect &cell, int status) const
{
    const QRect icon = iconRectAt(cell, cell.left() + cellPadding);
    const qreal ratio = painter->device()->devicePixelRatioF();
    switch (status) {
    case 0:
        painter->drawPixmap(icon, SvgIcon::pixmap(QStringLiteral("cloud_off"), iconSize,
                                                  QColor(0x9E, 0x9E, 0x9E), ratio));
        break;
    case 1:
        painter->drawPixmap(icon, SvgIcon::pixmap(QStringLiteral("cloud_done"), iconSize,
                                                  QColor(0x4C, 0xAF, 0x50), ratio));
        break;
    case 2: {
        // A quarter-open ring turned by the view's animation clock.
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(QColor(0x21, 0x96, 0xF3), 2, Qt::SolidLine, Qt::RoundCap));
        painter->setBrush(Qt::NoBrush);
        const QRectF ring = QRectF(icon).adjusted(3, 3, -3, -3);
        // drawArc counts in sixteenths of a degree, counter-clockwise when positive. An angle of
        // 90 starts at -1440, so a growing angle turns the ring clockwise; the span of 4320 covers
        // 270 degrees.
        painter->drawArc(ring, -m_view->spinAngle() * 16, 270 * 16);
        break;
    }
    // An unknown status draws no icon, while missing data becomes 0 through toInt() and shows
    // cloud_off.
    default:
        break;
    }
}
