#pragma once

#include <QPointer>
#include <QWidget>

class FullScreenOverlayWidget;
class QPropertyAnimation;
class QGraphicsOpacityEffect;

// One shown overlay: a dimmed backdrop over the whole window with its box in
// the middle. It fades in over 200 ms; a click on the backdrop closes it.
class OverlayEntry : public QWidget
{
    Q_OBJECT
public:
    static constexpr int fadeMs = 200;

    OverlayEntry(QWidget *window, QWidget *child, int height, bool showClose, int width);

    FullScreenOverlayWidget *box() const { return m_box; }
    // Opacity of the whole overlay during the fade-in (1 afterwards).
    qreal fadeOpacity() const;
    bool isFading() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void layoutBox();

    QPointer<QWidget> m_window;
    FullScreenOverlayWidget *m_box;
    QGraphicsOpacityEffect *m_effect;
    QPropertyAnimation *m_fade;
    bool m_pressedOnBackdrop = false;
};
