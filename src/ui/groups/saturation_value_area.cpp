/*
 * Paints the saturation/value square for one hue and turns left-button presses and drags into
 * picked values. Both mouse handlers go through pickAt, which stores the clamped pair with
 * setSaturationValue and then emits picked. Calling the setters directly only repaints, so an
 * owner can push values in without getting a signal back.
 */
#include "ui/groups/saturation_value_area.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

SaturationValueArea::SaturationValueArea(QWidget *parent)
    : QWidget(parent)
{
    setCursor(Qt::CrossCursor);
}

void SaturationValueArea::setHue(qreal hue)
{
    // The comparison is relative: next to a hue of 0 only an exact 0 counts as equal, and anything
    // else costs one repaint.
    if (qFuzzyCompare(m_hue, hue))
        return;
    m_hue = hue;
    update();
}

void SaturationValueArea::setSaturationValue(qreal saturation, qreal value)
{
    m_saturation = std::clamp(saturation, 0.0, 1.0);
    m_value = std::clamp(value, 0.0, 1.0);
    update();
}

QPoint SaturationValueArea::pointFor(qreal saturation, qreal value) const
{
    // At a width of 201 a saturation of 0.5 gives x = 100. Value is inverted because y grows
    // downwards.
    return {qRound(saturation * (width() - 1)), qRound((1.0 - value) * (height() - 1))};
}

void SaturationValueArea::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 4, 4);
    painter.setClipPath(clip);

    const QRectF area(rect());
    painter.fillRect(area, QColor::fromHsvF(m_hue, 1.0, 1.0));
    // White fading out to the right lowers the saturation on the left; black fading in downwards
    // goes over it and lowers the value.
    QLinearGradient whiteToHue(area.topLeft(), area.topRight());
    whiteToHue.setColorAt(0, Qt::white);
    whiteToHue.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillRect(area, whiteToHue);
    QLinearGradient toBlack(area.topLeft(), area.bottomLeft());
    toBlack.setColorAt(0, QColor(0, 0, 0, 0));
    toBlack.setColorAt(1, Qt::black);
    painter.fillRect(area, toBlack);

    // A ring that stays visible on light and dark spots alike.
    painter.setClipping(false);
    const QPointF mark = pointFor(m_saturation, m_value);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 0, 140), 3));
    painter.drawEllipse(mark, 6, 6);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawEllipse(mark, 6, 6);
}

void SaturationValueArea::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pickAt(event->position());
}

void SaturationValueArea::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    pickAt(event->position());
}

void SaturationValueArea::pickAt(const QPointF &position)
{
    // At least 1, so a widget one pixel wide or empty does not divide by zero.
    const qreal spanX = std::max(1, width() - 1);
    const qreal spanY = std::max(1, height() - 1);
    const qreal saturation = std::clamp(position.x() / spanX, 0.0, 1.0);
    const qreal value = 1.0 - std::clamp(position.y() / spanY, 0.0, 1.0);
    setSaturationValue(saturation, value);
    emit picked(m_saturation, m_value);
}
