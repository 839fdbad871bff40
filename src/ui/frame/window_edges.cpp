/*
 * Resizes a frameless window from its border. One filter sits on the native QWindow, so mouse
 * events are judged before a widget sees them: edgesAt() turns a position into edges, cursorFor()
 * picks the cursor, and a press starts a system resize or, failing that, a drag computed by
 * resized(). A second filter on the widget keeps m_handle current and drops hover and drag once
 * the window can no longer be resized.
 */
#include "ui/frame/window_edges.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>

WindowEdges::WindowEdges(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    setObjectName(QStringLiteral("windowEdges"));
    // The native window exists only once the widget is shown; the pointer
    // is watched there, ahead of the widgets that cover the whole window.
    m_window->installEventFilter(this);
    attach();
}

void WindowEdges::attach()
{
    QWindow *handle = m_window->windowHandle();
    if (!handle || handle == m_handle)
        return;
    // Qt can give the widget a new native window, and the filter has to move with it. The QPointer
    // is already null if the old one was deleted.
    if (m_handle)
        m_handle->removeEventFilter(this);
    m_handle = handle;
    m_handle->installEventFilter(this);
}

// With a size of 800x600 and a width of 5, x from 0 to 4 is the left band and 795 to 799 the right
// one, so (2, 598) gives left and bottom. Left and top are tested first, so opposite edges are
// never returned together, even in a tiny window.
Qt::Edges WindowEdges::edgesAt(const QSize &size, const QPoint &pos, int width)
{
    if (pos.x() < 0 || pos.y() < 0 || pos.x() >= size.width() || pos.y() >= size.height())
        return {};
    Qt::Edges edges;
    if (pos.x() < width)
        edges |= Qt::LeftEdge;
    else if (pos.x() >= size.width() - width)
        edges |= Qt::RightEdge;
    if (pos.y() < width)
        edges |= Qt::TopEdge;
    else if (pos.y() >= size.height() - width)
        edges |= Qt::BottomEdge;
    return edges;
}

Qt::CursorShape WindowEdges::cursorFor(Qt::Edges edges)
{
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        const bool falling =
            edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    if (horizontal)
        return Qt::SizeHorCursor;
    if (vertical)
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

QRect WindowEdges::resized(const QRect &start, Qt::Edges edges, const QPoint &delta,
                           const QSize &minimum, const QSize &maximum)
{
    QRect r = start;
    if (edges & Qt::LeftEdge) {
        // The width is clamped, not the edge, so the right side stays put at the limit. Start x
        // 100 and width 400, moved by 150 with a minimum of 300: the width becomes 300 and the
        // left edge 499 + 1 - 300 = 200.
        const int width = std::clamp(start.width() - delta.x(), minimum.width(), maximum.width());
        r.setLeft(start.right() + 1 - width);
    } else if (edges & Qt::RightEdge) {
        r.setWidth(std::clamp(start.width() + delta.x(), minimum.width(), maximum.width()));
    }
    if (edges & Qt::TopEdge) {
        const int height =
            std::clamp(start.height() - delta.y(), minimum.height(), maximum.height());
        r.setTop(start.bottom() + 1 - height);
    } else if (edges & Qt::BottomEdge) {
        r.setHeight(std::clamp(start.height() + delta.y(), minimum.height(), maximum.height()));
    }
    return r;
}

bool WindowEdges::resizable() const
{
    if (m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return false;
    return m_window->minimumSize() != m_window->maximumSize();
}

void WindowEdges::showEdgeCursor(Qt::Edges edges, const QPoint &pos)
{
    if (edges == m_hovered || !m_handle)
        return;
    m_hovered = edges;
    if (edges) {
        m_handle->setCursor(cursorFor(edges));
        return;
    }
    // Back to what the widget under the pointer shows; it sees no enter
    // event when the pointer comes back from the band over the same widget.
    QWidget *under = m_window->childAt(pos);
    m_handle->setCursor(under ? under->cursor() : m_window->cursor());
}

bool WindowEdges::handleMouse(QEvent *event)
{
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QPoint pos = mouse->position().toPoint();
    switch (event->type()) {
    case QEvent::MouseMove:
        if (m_dragging) {
            // Measured from the press in global coordinates, since local ones shift when the left
            // or top edge moves, and applied to the starting geometry so that clamped steps do not
            // add up.
            const QPoint delta = mouse->globalPosition().toPoint() - m_pressGlobal;
            m_window->setGeometry(resized(m_pressGeometry, m_dragging, delta,
                                          m_window->minimumSize(), m_window->maximumSize()));
            return true;
        }
        // A button held here belongs to a drag that began elsewhere; crossing the band must not
        // interrupt it.
        if (mouse->buttons() != Qt::NoButton)
            return false;
        showEdgeCursor(resizable() ? edgesAt(m_window->size(), pos) : Qt::Edges(), pos);
        // Within the band the pointer belongs to the border, not to the
        // widget beneath it (whose enter handling would reset the cursor).
        return bool(m_hovered);
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (mouse->button() != Qt::LeftButton || !resizable())
            return false;
        const Qt::Edges edges = edgesAt(m_window->size(), pos);
        if (!edges)
            return false;
        // A double click is swallowed without resizing; otherwise one on the top band could reach
        // the title bar and maximise the window. When the system takes the resize, m_dragging
        // stays empty.
        if (event->type() == QEvent::MouseButtonDblClick || m_handle->startSystemResize(edges))
            return true;
        m_dragging = edges;
        m_pressGlobal = mouse->globalPosition().toPoint();
        m_pressGeometry = m_window->geometry();
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (m_dragging && mouse->button() == Qt::LeftButton) {
            m_dragging = {};
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool WindowEdges::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::WinIdChange:
            attach();
            break;
        case QEvent::WindowStateChange:
            if (!resizable()) {
                m_dragging = {};
                if (m_hovered && m_handle) {
                    m_hovered = {};
                    m_handle->unsetCursor();
                }
            }
            break;
        default:
            break;
        }
        return false;
    }
    if (watched != m_handle)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
        return handleMouse(event);
    case QEvent::Leave:
        // Cleared so that coming back to the same edge sets the cursor again, as showEdgeCursor()
        // ignores an unchanged edge. m_dragging stays, since the pointer may leave the window
        // during a resize.
        if (m_hovered) {
            m_hovered = {};
            m_handle->unsetCursor();
        }
        return false;
    default:
        return false;
    }
}
