#include "ui/frame/title_bar.h"

#include "ui/frame/window_buttons.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QWindow>

TitleBar::TitleBar(QWidget *parent)
    : QWidget(parent)
    , m_buttons(new WindowButtons(this))
{
    setObjectName(QStringLiteral("titleBar"));
    setFixedHeight(barHeight);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(m_buttons);
}

void TitleBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // The move starts only once the pointer travels: a window manager's
    // move grabs the pointer, and the release and the second click of a
    // double click would never reach us.
    m_pressed = true;
    m_manualDrag = false;
    m_pressGlobal = event->globalPosition().toPoint();
    m_dragOffset = m_pressGlobal - window()->frameGeometry().topLeft();
    event->accept();
}

void TitleBar::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (!(event->buttons() & Qt::LeftButton)) {
        m_pressed = m_manualDrag = false;
        return;
    }
    const QPoint global = event->globalPosition().toPoint();
    if (m_pressed) {
        if ((global - m_pressGlobal).manhattanLength() < QApplication::startDragDistance())
            return;
        m_pressed = false;
        // The window manager moves the window best (snapping, several
        // screens); without one, follow the pointer ourselves.
        QWindow *handle = window()->windowHandle();
        m_manualDrag = !(handle && handle->startSystemMove());
    }
    if (m_manualDrag && !window()->isMaximized())
        window()->move(global - m_dragOffset);
}

void TitleBar::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressed = m_manualDrag = false;
    event->accept();
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = m_manualDrag = false;
    QWidget *w = window();
    w->isMaximized() ? w->showNormal() : w->showMaximized();
    event->accept();
}
