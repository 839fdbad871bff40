/*
 * Draws a round, checkable button whose colour follows its state. stateColor() alone picks the
 * colour and paintEvent() uses it for both ring and dot, while the enter and leave handlers keep
 * the hover flag it reads.
 */
#include "ui/term_view/interface_button.h"

#include <QPainter>

InterfaceButton::InterfaceButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize InterfaceButton::sizeHint() const
{
    return QSize(diameter, diameter);
}

QColor InterfaceButton::stateColor() const
{
    // Passing states win over the lasting one, so a press or the pointer is
    // seen even on the chosen button.
    if (isDown())
        return QColor(0x40, 0xC4, 0xFF); // light blue accent
    if (m_hovered)
        return QColor(0x44, 0x8A, 0xFF); // blue accent
    if (hasFocus())
        return QColor(0x03, 0xA9, 0xF4); // light blue
    if (isChecked())
        return QColor(0x21, 0x96, 0xF3); // blue
    return Qt::white;
}

void InterfaceButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = stateColor();
    // Half of the 2-wide pen falls outside the path, so an inset of 1.5 leaves half a point free
    // for the smoothed edge. From 18 the ring comes to 15 across.
    const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(color, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(ring);
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // A quarter off each side: 3.75 of 15, which leaves a dot 7.5 across.
        const qreal inset = ring.width() * 0.25;
        painter.drawEllipse(ring.adjusted(inset, inset, -inset, -inset));
    }
}

void InterfaceButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void InterfaceButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

bool InterfaceButton::hitButton(const QPoint &pos) const
{
    // The corners outside the ring count as well, which makes the small target easier to hit.
    return rect().contains(pos);
}
