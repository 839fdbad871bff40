/*
 * Draws a white rectangle and a slanted line across its centre, leaving the painter's state as it
 * was.
 */
#include "ui/menu/split_rectangle_painter.h"

#include <QPainter>
#include <QPen>

void SplitRectanglePainter::paint(QPainter *painter, const QSizeF &size) const
{
    const qreal w = size.width();
    const qreal h = size.height();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(QRectF(0, 0, w, h), Qt::white);
    QPen pen(m_lineColor, lineWidth);
    pen.setCapStyle(Qt::FlatCap);
    painter->setPen(pen);
    // For 10 × 30 the line runs from (13, 7.5) to (-3, 22.5); the overshoot keeps its flat ends
    // outside the rectangle.
    painter->drawLine(QPointF(w * 1.3, h * 0.35 - w * 0.3), QPointF(-w * 0.3, h * 0.65 + w * 0.3));
    painter->restore();
}
