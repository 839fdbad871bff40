/*
 * Draws one menu entry and keeps its highlight in step with two inputs, the pointer and the shared
 * MenuState. Enter, leave and currentMenuChanged go through setHoverMark, which signals only when
 * the mark really changes. paintEvent then asks isHighlighted, which combines that mark with the
 * current key read straight from the state.
 */
#include "ui/menu/menu_item.h"

#include "ui/common/svg_icon.h"
#include "ui/menu/menu_state.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int margin = 10;
constexpr int boxHeight = 30;
constexpr qreal radius = 8;
} // namespace

MenuItem::MenuItem(const QString &key, const QString &iconName, int iconSize, MenuState *state,
                   QWidget *parent)
    : QAbstractButton(parent)
    , m_key(key)
    , m_iconName(iconName)
    , m_iconSize(iconSize)
    , m_state(state)
{
    setObjectName(QStringLiteral("menuItem_") + key);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(margin + boxHeight);
    setIcon(SvgIcon::icon(iconName, iconSize));
    m_hoverMark = isCurrent();
    // The separate update() is needed because isHighlighted also reads the current key itself: the
    // look can change while the mark stays the same and setHoverMark returns early.
    connect(state, &MenuState::currentMenuChanged, this, [this] {
        setHoverMark(isCurrent());
        update();
    });
}

QSize MenuItem::sizeHint() const
{
    return QSize(60, margin + boxHeight);
}

// Compares the end of the current key, while isHighlighted accepts a match at any position. With a
// current key such as "hosts/x", the "hosts" item would be highlighted without being current.
bool MenuItem::isCurrent() const
{
    return m_state->currentMenu().endsWith(m_key);
}

bool MenuItem::isHighlighted() const
{
    return m_state->currentMenu().contains(m_key) || m_hoverMark;
}

void MenuItem::setHoverMark(bool mark)
{
    if (m_hoverMark == mark)
        return;
    m_hoverMark = mark;
    emit hoverMarkChanged();
    update();
}

void MenuItem::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    setHoverMark(true);
}

void MenuItem::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    // Falls back to isCurrent() instead of false, so the entry of the open page keeps its mark
    // when the pointer moves away.
    setHoverMark(isCurrent());
}

void MenuItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At the hinted width of 60 the box is 40 × 30 at (10, 10); a 22-pixel icon centred in it
    // starts at (19, 14).
    const QRectF box(margin, margin, width() - 2 * margin, boxHeight);
    if (isHighlighted()) {
        // A faint shadow under a dark horizontal gradient.
        QPainterPath shadow;
        shadow.addRoundedRect(box.translated(0, 1.5), radius, radius);
        painter.fillPath(shadow, QColor(0, 0, 0, 60));
        QLinearGradient gradient(box.topLeft(), box.topRight());
        gradient.setColorAt(0, QColor(0x3a, 0x3f, 0x47));
        gradient.setColorAt(1, QColor(0x22, 0x26, 0x2c));
        QPainterPath path;
        path.addRoundedRect(box, radius, radius);
        painter.fillPath(path, gradient);
    }
    const QPixmap pixmap = SvgIcon::pixmap(
        m_iconName, m_iconSize, isHighlighted() ? QColor(Qt::white) : QColor(255, 255, 255, 170));
    const QSizeF iconSize(m_iconSize, m_iconSize);
    const QPointF topLeft(box.center().x() - iconSize.width() / 2,
                          box.center().y() - iconSize.height() / 2);
    painter.drawPixmap(QRectF(topLeft, iconSize), pixmap, QRectF(pixmap.rect()));
}
