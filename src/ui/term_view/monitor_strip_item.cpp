/*
 * Lays out a row under a pointing-hand cursor and turns a left press plus a left release inside
 * the bounds into clicked(). m_pressed links the two events and is cleared at each release, before
 * the signal goes out.
 */
#include "ui/term_view/monitor_strip_item.h"

#include <QHBoxLayout>
#include <QMouseEvent>

MonitorStripItem::MonitorStripItem(const QString &toolTip, QWidget *parent)
    : QWidget(parent)
{
    setToolTip(toolTip);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
}

void MonitorStripItem::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void MonitorStripItem::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click)
        emit clicked();
}
