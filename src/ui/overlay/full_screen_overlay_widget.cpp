/*
 * Frames a dialog's content in a fixed-size box with rounded corners. It does not remove itself:
 * the close button and outside callers go through close(), which runs the callback given at
 * construction, and that callback decides what happens. Mouse events that reach the box end here.
 */
#include "ui/overlay/full_screen_overlay_widget.h"

#include "ui/common/svg_icon.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr qreal cornerRadius = 10;
}

FullScreenOverlayWidget::FullScreenOverlayWidget(QWidget *child, bool showClose, int width,
                                                 int height, std::function<void()> onClose,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_child(child)
    , m_width(width)
    , m_height(height)
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("overlayBox"));
    setFixedSize(width, height);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);

    if (showClose) {
        m_closeButton = new QToolButton(this);
        m_closeButton->setObjectName(QStringLiteral("overlayClose"));
        m_closeButton->setIcon(SvgIcon::icon(QStringLiteral("close"), 16));
        m_closeButton->setIconSize(QSize(16, 16));
        // 26 is the 16-pixel icon plus 5 of padding on both sides, and the style's radius of 13 is
        // half of it, which makes the button a circle.
        m_closeButton->setFixedSize(26, 26);
        m_closeButton->setCursor(Qt::PointingHandCursor);
        m_closeButton->setStyleSheet(
            QStringLiteral("QToolButton { padding: 5px; border: none; border-radius: 13px;"
                           " background: rgba(255,255,255,0.10); }"
                           "QToolButton:hover { background: rgba(255,255,255,0.18); }"));
        auto *shadow = new QGraphicsDropShadowEffect(m_closeButton);
        shadow->setBlurRadius(10);
        shadow->setOffset(0, 1);
        shadow->setColor(QColor(0, 0, 0, 77));
        m_closeButton->setGraphicsEffect(shadow);
        // Placed by hand, outside the layout, so it can lie over the content. In a box 300 wide, x
        // is 300 - 10 - 26 = 264.
        m_closeButton->move(width - 10 - m_closeButton->width(), 10);
        m_closeButton->raise();
        connect(m_closeButton, &QToolButton::clicked, this, &FullScreenOverlayWidget::close);
    }
}

// Hides QWidget::close(), which is not virtual: a call through a plain QWidget pointer would not
// run the callback. With an empty callback nothing happens.
void FullScreenOverlayWidget::close()
{
    if (m_onClose)
        m_onClose();
}

void FullScreenOverlayWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // The mask cuts the child widgets too, which painting rounded corners alone would not do. It
    // is rebuilt from the new size on each resize.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
    if (m_closeButton)
        m_closeButton->raise();
}

// A click inside the box must never reach the backdrop behind it.
void FullScreenOverlayWidget::mousePressEvent(QMouseEvent *event)
{
    // QWidget ignores mouse presses by default, and an ignored press travels on to the parent.
    event->accept();
}
void FullScreenOverlayWidget::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}
