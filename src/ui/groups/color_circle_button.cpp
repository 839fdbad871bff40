/*
 * Paints a checkable colour circle in a fixed square that always includes room for the ring, so
 * checking it moves nothing around it.
 */
#include "ui/groups/color_circle_button.h"

#include <QPainter>

ColorCircleButton::ColorCircleButton(quint32 color, QWidget *parent)
    : QAbstractButton(parent)
    , m_color(color)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize ColorCircleButton::sizeHint() const
{
    // 2 * (20 + 2) gives a square of 44.
    const int side = 2 * (radius + ringWidth);
    return {side, side};
}

void ColorCircleButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF center = QRectF(rect()).center();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(m_color));
    painter.drawEllipse(center, radius, radius);
    if (isChecked()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, ringWidth));
        // The pen is centred on its path, so radius 21 with a width of 2 covers 20 to 22, from the
        // disc's edge to the widget's.
        const qreal ring = radius + ringWidth / 2.0;
        painter.drawEllipse(center, ring, ring);
    }
}
