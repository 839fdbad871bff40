/*
 * Runs one notice from its slide-in to its deletion. start() places it below the host's lower
 * edge, slideIn() follows on a later turn of the event loop, the end of that slide starts m_stay,
 * and its timeout calls dismiss(), which slides the toast out and deletes it. One animation,
 * m_slide, serves both ways, so its finished connections are cleared before each use. A press
 * halts the stay time, and the release either dismisses sideways or puts the toast back. Once
 * m_leaving is set, dragging and host resizes no longer move it.
 */
#include "ui/notice/toast.h"

#include "ui/common/svg_icon.h"

#include <QAbstractButton>
#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int marginSide = 20;
constexpr int marginBottom = 30;
constexpr int swipeDistance = 80;
constexpr int marginTop = 20;
constexpr int buttonGap = 8;
// Opaque, so that a page's own text never shows through the notice.
const QColor toastBackground(0x26, 0x29, 0x2E);
const QColor toastBorder(255, 255, 255, 40);
} // namespace

Toast::Toast(Kind kind, const QString &title, const QString &message, QWidget *host)
    : QWidget(host)
    , m_kind(kind)
    , m_title(new QLabel(title, this))
    , m_message(new QLabel(message, this))
    , m_host(host)
    , m_slide(new QPropertyAnimation(this, "pos", this))
{
    setObjectName(QStringLiteral("toast"));
    // The rounded corners leave parts of the rectangle unpainted, and the page has to show through
    // there.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_StyledBackground, false);

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("toastIcon"));
    icon->setPixmap(SvgIcon::original(
        kind == Success ? QStringLiteral("check_circle") : QStringLiteral("info_outline"), 26));
    icon->setFixedSize(26, 26);

    m_title->setObjectName(QStringLiteral("toastTitle"));
    m_message->setObjectName(QStringLiteral("toastMessage"));
    QFont titleFont = font();
    titleFont.setPointSizeF(16);
    titleFont.setWeight(QFont::ExtraBold);
    m_title->setFont(titleFont);
    QFont messageFont = font();
    messageFont.setPointSizeF(14);
    messageFont.setWeight(QFont::Light);
    m_message->setFont(messageFont);
    m_title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_message->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_message->setWordWrap(true);
    m_title->setWordWrap(true);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(m_title);
    texts->addWidget(m_message);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(16, 16, 16, 16);
    m_layout->setSpacing(14);
    m_layout->addWidget(icon, 0, Qt::AlignTop);
    m_layout->addLayout(texts, 1);

    m_slide->setDuration(slideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCirc);
    m_stay.setSingleShot(true);
    m_stay.setInterval(stayMs);
    connect(&m_stay, &QTimer::timeout, this, [this] { dismiss(); });
    if (host)
        host->installEventFilter(this);
}

void Toast::setAction(const QString &text, std::function<void()> onClick)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(QStringLiteral("toastAction"));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton{color:white;background:rgba(255,255,255,0.12);border:none;"
                       "border-radius:6px;padding:6px "
                       "12px;}QPushButton:hover{background:rgba(255,255,255,0.2);}"));
    m_layout->addWidget(button, 0, Qt::AlignVCenter);
    // The stay starts only when the slide-in ends, so an action added right after start() gets the
    // full six seconds.
    m_stay.setInterval(stayWithActionMs);
    connect(button, &QPushButton::clicked, this, [this, onClick = std::move(onClick)] {
        if (onClick)
            onClick();
        dismiss();
    });
    // Once start() has fixed the width, this can change only the height.
    adjustSize();
}

QString Toast::title() const
{
    return m_title->text();
}
QString Toast::message() const
{
    return m_message->text();
}

QPoint Toast::restingPosition() const
{
    if (!m_host)
        return pos();
    const int bottom = m_host->height() - marginBottom;
    // Rests at the bottom unless a button is there: then it moves up just
    // above the buttons it would cover, so they stay pressable while it
    // shows. Where no free band is left, the bottom it is.
    QList<QRect> buttons;
    for (QAbstractButton *button : m_host->findChildren<QAbstractButton *>()) {
        // The toast's own action button is found too if the toast has one, and must not push the
        // toast away from itself.
        if (isAncestorOf(button) || !button->isVisible())
            continue;
        // Takes the part on screen rather than the full geometry, so a button scrolled out of view
        // does not count.
        const QRect shown = button->visibleRegion().boundingRect();
        if (shown.isEmpty())
            continue;
        buttons.append(QRect(button->mapTo(m_host, shown.topLeft()), shown.size()));
    }
    // In a host 600 high, a toast 70 high starts with its top at 600 - 30 - 70 = 500 and its last
    // row at 569.
    QRect place(marginSide, bottom - height(), width(), height());
    // Moving clear of one button can put the toast over another that was already passed, so the
    // list is gone through again until a pass moves nothing. Each move goes strictly up, which
    // ends the loop.
    for (bool moved = true; moved;) {
        moved = false;
        for (const QRect &button : std::as_const(buttons)) {
            if (!place.intersects(button))
                continue;
            // Only ever up: a button reaching below the toast's place
            // (a whole page that is a button) is no reason to sink it.
            const int above = button.top() - buttonGap - 1;
            if (above >= place.bottom())
                continue;
            // QRect::bottom() is the last row inside the rectangle, hence the extra 1 in above.
            // For a button with its top at 540 the toast's last row becomes 531, which leaves the
            // 8 rows 532 to 539 free.
            place.moveBottom(above);
            moved = true;
        }
        if (place.top() < marginTop)
            return QPoint(marginSide, bottom - height());
    }
    return place.topLeft();
}

QPoint Toast::hiddenPosition() const
{
    if (!m_host)
        return pos();
    // Just past the lower edge, where the host clips the toast away.
    return QPoint(marginSide, m_host->height() + 4);
}

void Toast::start()
{
    if (m_host) {
        const int width = m_host->width() - 2 * marginSide;
        // The width comes before adjustSize() because the labels wrap and the height follows from
        // it. A host 800 wide gives 760; the minimum of 120 also covers a host so narrow that the
        // subtraction goes negative.
        setFixedWidth(qMax(120, width));
        adjustSize();
    }
    move(hiddenPosition());
    show();
    raise();
    m_slide->stop();
    // Where it rests depends on the buttons of the whole window, which is
    // looked at on the next turn of the loop: a toast may be asked for while
    // part of the window is being torn down (a listing that fails because
    // its tab is closing), and the widget tree is whole again only after.
    QTimer::singleShot(0, this, [this] { slideIn(); });
}

void Toast::slideIn()
{
    m_slide->stop();
    m_slide->setStartValue(pos());
    m_slide->setEndValue(restingPosition());
    disconnect(m_slide, &QPropertyAnimation::finished, nullptr, nullptr);
    // Connected anew for this slide, so the stay time counts from its end and not from start().
    connect(m_slide, &QPropertyAnimation::finished, this, [this] { m_stay.start(); });
    m_slide->start();
}

void Toast::dismiss(int direction)
{
    // The timer, a click and a swipe can each end up here; a second call would start the way out
    // again.
    if (m_leaving)
        return;
    m_leaving = true;
    m_stay.stop();
    m_slide->stop();
    // Otherwise the handler from slideIn() would also run at the end of the way out and start the
    // stay timer again.
    disconnect(m_slide, &QPropertyAnimation::finished, nullptr, nullptr);
    m_slide->setStartValue(pos());
    // Without a direction the toast sinks below the host. A swipe keeps its height and ends just
    // outside the right or left edge; 2000 stands in for the width when the host is gone.
    if (direction == 0)
        m_slide->setEndValue(hiddenPosition());
    else
        m_slide->setEndValue(
            QPoint(direction > 0 ? (m_host ? m_host->width() : 2000) : -width(), pos().y()));
    connect(m_slide, &QPropertyAnimation::finished, this, &QObject::deleteLater);
    m_slide->start();
}

bool Toast::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize && !m_leaving) {
        setFixedWidth(qMax(120, m_host->width() - 2 * marginSide));
        adjustSize();
        // A running slide sets the position itself, so a move here would be overwritten at its
        // next step.
        if (m_slide->state() != QAbstractAnimation::Running)
            move(restingPosition());
    }
    return QWidget::eventFilter(watched, event);
}

void Toast::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The inset of half a pixel centres the one-pixel border on whole pixels and keeps it inside
    // the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 15, 15);
    painter.fillPath(path, toastBackground);
    painter.setPen(QPen(toastBorder, 1));
    painter.drawPath(path);
}

void Toast::mousePressEvent(QMouseEvent *event)
{
    m_dragging = true;
    // Global coordinates, because the toast moves with the pointer and local ones would shift
    // along with it.
    m_pressX = qRound(event->globalPosition().x());
    m_pressPos = pos();
    m_stay.stop();
    event->accept();
}

void Toast::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || m_leaving)
        return;
    const int dx = qRound(event->globalPosition().x()) - m_pressX;
    move(m_pressPos.x() + dx, m_pressPos.y());
}

void Toast::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging || m_leaving)
        return;
    m_dragging = false;
    const int dx = qRound(event->globalPosition().x()) - m_pressX;
    // Pressed at x 400 and released at 310, dx is -90 and the toast leaves to the left. Released
    // at 350 it goes back, and its stay time starts over in full.
    if (qAbs(dx) >= swipeDistance) {
        dismiss(dx > 0 ? 1 : -1);
    } else {
        move(m_pressPos);
        m_stay.start();
    }
}
