#pragma once

#include <QPoint>
#include <QWidget>

class WindowButtons;

// The strip over the top edge of the page area: dragging it moves the
// frameless window, a double click maximises or restores it, and the window
// buttons sit at its right end.
class TitleBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int barHeight = 32;

    explicit TitleBar(QWidget *parent = nullptr);

    WindowButtons *buttons() const { return m_buttons; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    WindowButtons *m_buttons;
    // Pressed, but not yet moved far enough to be a drag: a second click
    // must still reach us as a double click.
    bool m_pressed = false;
    bool m_manualDrag = false;
    QPoint m_pressGlobal;
    QPoint m_dragOffset;
};
