/*
 * Draws a figure in the sidebar colour and turns it by a quarter the first time the widget is
 * shown. showEvent starts the animation, whose steps update m_turns and request a repaint, and
 * paintEvent derives the angle from m_turns.
 */
#include "ui/menu/i_logo.h"

#include "core/app_globals.h"
#include "ui/menu/split_rectangle_painter.h"

#include <QPainter>
#include <QVariantAnimation>

ILogo::ILogo(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("logo"));
    // Room for the figure in any orientation.
    setFixedSize(figureSize.height(), figureSize.height());
    connect(&AppGlobals::instance(), &AppGlobals::sidebarColorChanged, this,
            qOverload<>(&QWidget::update));
}

bool ILogo::isTurning() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

void ILogo::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Hiding and showing the logo again does not replay the turn.
    if (m_started)
        return;
    m_started = true;
    // Parented to the logo, so the animation goes with it.
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(0.25);
    m_animation->setDuration(turnMs);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_turns = value.toReal();
        emit turnsChanged();
        update();
    });
    m_animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ILogo::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The transformations reach the figure in reverse order: its centre moves to the origin, is
    // rotated there, and then moves to the widget's centre. At the end value 0.25 the angle is 90
    // degrees.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(m_turns * 360.0);
    painter.translate(-figureSize.width() / 2.0, -figureSize.height() / 2.0);
    SplitRectanglePainter(AppGlobals::instance().sidebarColor()).paint(&painter, figureSize);
}
