#pragma once

#include <QWidget>
#include <functional>

class QToolButton;

// The box of an overlay: the dialog's content at a fixed size, clipped to
// rounded corners, with an optional close button in its top-right corner.
// Clicks inside the box stay inside it.
class FullScreenOverlayWidget : public QWidget
{
    Q_OBJECT
public:
    FullScreenOverlayWidget(QWidget *child, bool showClose, int width, int height,
                            std::function<void()> onClose, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    bool showClose() const { return m_closeButton != nullptr; }
    int boxWidth() const { return m_width; }
    int boxHeight() const { return m_height; }
    QToolButton *closeButton() const { return m_closeButton; }
    void close();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_child;
    QToolButton *m_closeButton = nullptr;
    int m_width;
    int m_height;
    std::function<void()> m_onClose;
};
