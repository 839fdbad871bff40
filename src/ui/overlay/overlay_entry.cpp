/*
 * Covers a window with a dimmed layer and centres the dialog box on it. Construction already shows
 * the entry and starts the fade. Resizes of the window arrive through an event filter and
 * re-centre the box. The close button and a backdrop click both run the box's callback, which
 * hands the entry to removeOverlay.
 */
#include "ui/overlay/overlay_entry.h"

#include "ui/overlay/full_screen_overlay_widget.h"
#include "ui/overlay/overlays.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

// The box takes width before height, the reverse of the order here.
OverlayEntry::OverlayEntry(QWidget *window, QWidget *child, int height, bool showClose, int width)
    : QWidget(window)
    , m_window(window)
    , m_box(new FullScreenOverlayWidget(
          child, showClose, width, height, [this] { removeOverlay(this); }, this))
    , m_effect(new QGraphicsOpacityEffect(this))
    , m_fade(new QPropertyAnimation(m_effect, "opacity", this))
{
    setObjectName(QStringLiteral("overlayEntry"));
    setAttribute(Qt::WA_NoSystemBackground);
    // Set before show(), so the first frame is not drawn at full opacity.
    m_effect->setOpacity(0.0);
    setGraphicsEffect(m_effect);
    m_fade->setDuration(fadeMs);
    m_fade->setEasingCurve(QEasingCurve::Linear);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    // The effect costs a pixmap render per frame; drop it once fully shown.
    connect(m_fade, &QPropertyAnimation::finished, this, [this] {
        // Clearing the effect deletes it, so the pointer is reset as well; fadeOpacity() takes
        // null to mean fully shown.
        setGraphicsEffect(nullptr);
        m_effect = nullptr;
    });
    if (window) {
        window->installEventFilter(this);
        setGeometry(window->rect());
    }
    layoutBox();
    show();
    raise();
    m_fade->start();
}

qreal OverlayEntry::fadeOpacity() const
{
    return m_effect ? m_effect->opacity() : 1.0;
}

bool OverlayEntry::isFading() const
{
    return m_fade->state() == QAbstractAnimation::Running;
}

void OverlayEntry::layoutBox()
{
    // A 300 × 450 box in a 1000 × 700 window lands at (350, 125). In a smaller window the offsets
    // turn negative and the box overflows equally on both sides.
    m_box->move((width() - m_box->width()) / 2, (height() - m_box->height()) / 2);
}

bool OverlayEntry::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize) {
        setGeometry(m_window->rect());
        layoutBox();
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayEntry::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 153));
}

void OverlayEntry::mousePressEvent(QMouseEvent *event)
{
    m_pressedOnBackdrop = !m_box->geometry().contains(event->position().toPoint());
    event->accept();
}

void OverlayEntry::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    const bool outside = !m_box->geometry().contains(event->position().toPoint());
    // Press and release must both fall outside the box, so a drag that ends over it does not close
    // the dialog. Closing defers deletion, which is why the member can still be written below.
    if (m_pressedOnBackdrop && outside)
        m_box->close();
    m_pressedOnBackdrop = false;
}
