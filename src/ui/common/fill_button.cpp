/*
 * Paints a button whose colour level follows the pointer. Entering and leaving call fillTo, the
 * animation moves m_level step by step, and each step repaints.
 */
#include "ui/common/fill_button.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

FillButton::FillButton(const QString &text, const QColor &fill, QWidget *parent)
    : QPushButton(text, parent)
    , m_fill(fill)
    , m_animation(new QVariantAnimation(this))
{
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(35);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_level = value.toReal();
        update();
    });
}

void FillButton::fillTo(qreal level)
{
    m_animation->stop();
    m_animation->setStartValue(m_level);
    m_animation->setEndValue(level);
    // A fill interrupted half way takes only what is left of the way back.
    m_animation->setDuration(int(fillMs * std::abs(level - m_level)));
    m_animation->start();
}

void FillButton::enterEvent(QEnterEvent *event)
{
    QPushButton::enterEvent(event);
    fillTo(1);
}

void FillButton::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    fillTo(0);
}

void FillButton::paintEvent(QPaintEvent *)
{
    // QPushButton's own painting is not called, so background, fill and text are all drawn here.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(shape, QColor(255, 255, 255, 20));
    if (m_level > 0) {
        // Measured from the bottom: at height 35 and level 0.4 the fill is 14 high and starts at y
        // 21. The clip keeps it inside the rounded corners.
        const qreal h = height() * m_level;
        painter.setClipPath(shape);
        painter.fillRect(QRectF(0, height() - h, width(), h), m_fill);
        painter.setClipping(false);
    }
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}
