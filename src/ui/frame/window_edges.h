#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

class QWidget;
class QWindow;

// The border of the frameless window: along every edge a band a few pixels
// wide where the pointer shows a resize cursor and a press starts resizing
// from that edge or corner. The window manager does the resizing when it can
// (snapping, its own size hints); without one the window follows the
// pointer itself. Nothing happens while the window is maximised.
class WindowEdges : public QObject
{
    Q_OBJECT
public:
    static constexpr int band = 5;

    explicit WindowEdges(QWidget *window);

    // The edges whose band holds pos (window coordinates); none outside.
    static Qt::Edges edgesAt(const QSize &size, const QPoint &pos, int width = band);
    static Qt::CursorShape cursorFor(Qt::Edges edges);
    // Where a resize from these edges ends after the pointer moved by delta:
    // the opposite edges stay put, the size stays within min and max.
    static QRect resized(const QRect &start, Qt::Edges edges, const QPoint &delta,
                         const QSize &minimum, const QSize &maximum);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void attach();
    bool resizable() const;
    bool handleMouse(QEvent *event);
    void showEdgeCursor(Qt::Edges edges, const QPoint &pos);

    QWidget *m_window;
    QPointer<QWindow> m_handle;
    Qt::Edges m_hovered;
    // Our own resize, when the window manager cannot do it.
    Qt::Edges m_dragging;
    QPoint m_pressGlobal;
    QRect m_pressGeometry;
};
