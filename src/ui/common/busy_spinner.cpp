/*
 * Draws a blue arc turning on a faint ring. Showing the widget starts the timer and hiding it
 * stops it; each tick moves the angle that paintEvent reads.
 */
#include "ui/common/busy_spinner.h"

#include <QPainter>
#include <QTimer>

BusySpinner::BusySpinner(QWidget *parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(33);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // 30 steps of 12 degrees, 33 ms apart, make a full turn in about a second.
        m_angle = (m_angle + 12) % 360;
        update();
    });
}

bool BusySpinner::isTurning() const
{
    return m_timer->isActive();
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The ring is 4 smaller than the square so that the pen, 3 wide, is not cut off at the edge.
    const int side = qMin(qMin(width(), height()), 32);
    const QRectF ring(QPointF(0, 0), QSizeF(side - 4, side - 4));
    painter.translate(QPointF(width() - ring.width(), height() - ring.height()) / 2);
    painter.setPen(QPen(QColor(255, 255, 255, 40), 3));
    painter.drawEllipse(ring);
    painter.setPen(QPen(QColor(0xFF2F8CF0), 3, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise; the minus sign makes the arc
    // turn clockwise.
    painter.drawArc(ring, -m_angle * 16, 100 * 16);
}

void BusySpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void BusySpinner::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}
