/*
 * Draws a strip with a round handle and converts the pointer's x into a position from 0 to 1.
 * pointFor() and moveTo() are inverse mappings over the same span and have to change together.
 * Setting the position or colour from code only stores and repaints; moved comes just from a press
 * or drag that changes the position, so an owner may call setPosition() in its handler without
 * starting a loop.
 */
#include "ui/groups/color_channel_slider.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int checkerSize = 5;

} // namespace

ColorChannelSlider::ColorChannelSlider(Channel channel, QWidget *parent)
    : QWidget(parent)
    , m_channel(channel)
{
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(2 * handleRadius);
}

void ColorChannelSlider::setPosition(qreal position)
{
    position = std::clamp(position, 0.0, 1.0);
    // qFuzzyCompare() compares relatively and fails when one side is 0; adding 1 moves both values
    // into the range 1 to 2, where it works.
    if (qFuzzyCompare(m_position + 1, position + 1))
        return;
    m_position = position;
    update();
}

void ColorChannelSlider::setColor(const QColor &color)
{
    // Opacity is removed before the comparison, so a colour differing only in alpha causes no
    // repaint.
    QColor opaque = color;
    opaque.setAlphaF(1.0);
    if (opaque == m_color)
        return;
    m_color = opaque;
    update();
}

QRectF ColorChannelSlider::stripRect() const
{
    return QRectF(rect()).adjusted(handleRadius, 2, -handleRadius, -2);
}

QPoint ColorChannelSlider::pointFor(qreal position) const
{
    // In a widget 115 wide the span is 115 - 1 - 14 = 100, so position 0.25 lies at x = 7 + 25 =
    // 32.
    const int span = std::max(1, width() - 1 - 2 * handleRadius);
    return {handleRadius + qRound(position * span), height() / 2};
}

void ColorChannelSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF strip = stripRect();
    QPainterPath clip;
    clip.addRoundedRect(strip, strip.height() / 2, strip.height() / 2);
    painter.setClipPath(clip);

    QLinearGradient gradient(strip.topLeft(), strip.topRight());
    if (m_channel == Hue) {
        // Seven stops a sixth apart; the last returns to hue 0, so the strip is red at both ends.
        for (int step = 0; step <= 6; ++step)
            gradient.setColorAt(step / 6.0, QColor::fromHsvF(step == 6 ? 0 : step / 6.0, 1, 1));
    } else {
        for (int x = int(strip.left()); x < strip.right(); x += checkerSize) {
            for (int y = int(strip.top()); y < strip.bottom(); y += checkerSize) {
                // One cell to the right or down raises the quotient by one, which alternates the
                // shades: at (7, 2) it is 9 / 5 = 1, dark, and at (12, 2) it is 14 / 5 = 2, light.
                const bool dark = ((x + y) / checkerSize) % 2;
                painter.fillRect(QRect(x, y, checkerSize, checkerSize),
                                 dark ? QColor(0x99, 0x99, 0x99) : QColor(0xdd, 0xdd, 0xdd));
            }
        }
        // The same colour at alpha 0, so only the opacity varies along the strip.
        QColor clear = m_color;
        clear.setAlphaF(0);
        gradient.setColorAt(0, clear);
        gradient.setColorAt(1, m_color);
    }
    painter.fillRect(strip, gradient);

    // The handle is 14 high and the strip 10, so the strip's clip would cut it.
    painter.setClipping(false);
    const QPointF handle = pointFor(m_position);
    // A pen straddles its outline: 5.5 plus half of the 3-wide dark pen reaches exactly the handle
    // radius of 7. The thinner white line runs along the middle of the dark one.
    const qreal radius = handleRadius - 1.5;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 0, 140), 3));
    painter.drawEllipse(handle, radius, radius);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawEllipse(handle, radius, radius);
}

void ColorChannelSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    moveTo(event->position());
}

void ColorChannelSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    moveTo(event->position());
}

void ColorChannelSlider::moveTo(const QPointF &point)
{
    // The lower bound keeps the division valid in a widget narrower than its handle. At a width of
    // 115, x = 32 gives 25 / 100 = 0.25; points beyond either end are clamped.
    const qreal span = std::max(1, width() - 1 - 2 * handleRadius);
    const qreal position = std::clamp((point.x() - handleRadius) / span, 0.0, 1.0);
    // Has to be worked out before setPosition() overwrites the old value.
    const bool changed = !qFuzzyCompare(m_position + 1, position + 1);
    setPosition(position);
    if (changed)
        emit moved(m_position);
}
