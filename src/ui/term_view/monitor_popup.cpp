#include "ui/term_view/monitor_popup.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>

MonitorPopup *MonitorPopup::showPopup(QWidget *context, QWidget *content)
{
    return new MonitorPopup(context->window(), content);
}

MonitorPopup::MonitorPopup(QWidget *window, QWidget *content)
    : QWidget(window)
    , m_window(window)
    , m_content(content)
    , m_effect(new QGraphicsOpacityEffect(this))
    , m_fade(new QPropertyAnimation(m_effect, "opacity", this))
{
    setObjectName(QStringLiteral("monitorPopup"));
    setAttribute(Qt::WA_NoSystemBackground);
    content->setParent(this);
    connect(content, &QObject::destroyed, this, [this] {
        if (!m_closing)
            closePopup();
    });

    m_effect->setOpacity(0.0);
    setGraphicsEffect(m_effect);
    m_fade->setDuration(fadeMs);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    // The effect renders the whole layer into a pixmap on every frame; once
    // the popup is fully shown it has no more use.
    connect(m_fade, &QPropertyAnimation::finished, this, [this] {
        setGraphicsEffect(nullptr);
        m_effect = nullptr;
    });
    QTimer::singleShot(fadeDelayMs, this, [this] { m_fade->start(); });

    connect(qApp, &QApplication::focusChanged, this, &MonitorPopup::onFocusChanged);
    window->installEventFilter(this);
    setGeometry(window->rect());
    placeContent();
    content->show();
    show();
    raise();
}

MonitorPopup::~MonitorPopup()
{
    // Deleting the children (the content, perhaps the focus widget) emits
    // signals after this part of the object is gone; none may reach it.
    disconnect(qApp, nullptr, this, nullptr);
    if (m_content)
        disconnect(m_content, nullptr, this, nullptr);
}

void MonitorPopup::focusContent()
{
    if (!m_content)
        return;
    QWidget *current = QApplication::focusWidget();
    if (current && !holdsFocus(current))
        m_focusBefore = current;
    if (m_content->focusPolicy() == Qt::NoFocus)
        m_content->setFocusPolicy(Qt::ClickFocus);
    m_content->setFocus(Qt::PopupFocusReason);
}

qreal MonitorPopup::fadeOpacity() const
{
    return m_effect ? m_effect->opacity() : 1.0;
}

void MonitorPopup::closePopup()
{
    if (m_closing)
        return;
    m_closing = true;
    disconnect(qApp, &QApplication::focusChanged, this, &MonitorPopup::onFocusChanged);
    // Focus the popup held goes back to where it came from (the terminal),
    // so typing carries on there; focus the user moved elsewhere stays.
    const bool hadFocus = holdsFocus(QApplication::focusWidget());
    hide();
    if (hadFocus && m_focusBefore)
        m_focusBefore->setFocus(Qt::PopupFocusReason);
    emit closed();
    deleteLater();
}

void MonitorPopup::placeContent()
{
    if (!m_content)
        return;
    m_content->move(leftMargin, height() - bottomMargin - m_content->height());
}

bool MonitorPopup::holdsFocus(const QWidget *widget) const
{
    return widget && (widget == this || isAncestorOf(widget));
}

void MonitorPopup::onFocusChanged(QWidget *old, QWidget *now)
{
    if (!m_content)
        return;
    const auto inContent = [this](const QWidget *widget) {
        return widget && (widget == m_content || m_content->isAncestorOf(widget));
    };
    // No focus widget at all means the window lost activation; the focus
    // inside it has not moved, so the popup stays.
    if (inContent(old) && now && !inContent(now))
        closePopup();
}

bool MonitorPopup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize) {
        setGeometry(m_window->rect());
        placeContent();
    }
    return QWidget::eventFilter(watched, event);
}

void MonitorPopup::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(0.87 * 255)));
}

void MonitorPopup::mousePressEvent(QMouseEvent *event)
{
    // Presses on the content that its widgets leave unhandled arrive here
    // too; only the backdrop closes.
    m_pressedOnBackdrop =
        !m_content || !m_content->geometry().contains(event->position().toPoint());
    event->accept();
}

void MonitorPopup::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    const bool onBackdrop =
        !m_content || !m_content->geometry().contains(event->position().toPoint());
    if (m_pressedOnBackdrop && onBackdrop)
        closePopup();
    m_pressedOnBackdrop = false;
}
