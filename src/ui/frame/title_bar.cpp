/*
 * Turns mouse events on the strip into moving, maximising and restoring the window. A press offers
 * the move to the window system first; only if that is refused do later move events shift the
 * window, using the offset stored at the press.
 */
#include "ui/frame/title_bar.h"

#include "ui/frame/window_buttons.h"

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
    // The window manager moves the window best (snapping, several screens);
    // without one, follow the pointer ourselves.
    QWindow *handle = window()->windowHandle();
    m_manualDrag = !(handle && handle->startSystemMove());
    // Pointer position relative to the window's corner, kept constant while dragging. A press at
    // (500, 210) on a window at (400, 200) stores (100, 10); a pointer at (550, 260) then puts the
    // window at (450, 250).
    m_dragOffset = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
    event->accept();
}

void TitleBar::mouseMoveEvent(QMouseEvent *event)
{
    if (m_manualDrag && (event->buttons() & Qt::LeftButton) && !window()->isMaximized())
        window()->move(event->globalPosition().toPoint() - m_dragOffset);
    event->accept();
}

void TitleBar::mouseReleaseEvent(QMouseEvent *event)
{
    m_manualDrag = false;
    event->accept();
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    QWidget *w = window();
    w->isMaximized() ? w->showNormal() : w->showMaximized();
    event->accept();
}
