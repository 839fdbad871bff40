/*
 * Builds the three buttons through one factory and has them act on whatever window() returns at
 * the click. The maximise icon follows the window's real state instead of the click: an event
 * filter on the window reacts to state changes, so a double click on the title bar or an action of
 * the window manager updates it too.
 */
#include "ui/frame/window_buttons.h"

#include "ui/common/svg_icon.h"
#include "ui/frame/kestrun.h"
#include "ui/frame/window_button_colors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QToolButton>

namespace {

// Formats a colour for a style sheet with alpha from 0 to 255, like the other channels;
// Qt::transparent becomes "rgba(0,0,0,0)".
QString rgba(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

QToolButton *makeButton(QWidget *parent, const char *name, const QString &icon,
                        const WindowButtonColors &colors)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(46, 32);
    button->setIconSize(QSize(18, 18));
    button->setIcon(SvgIcon::icon(icon, 18, colors.icon));
    // Clicking a window button leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    // The order of the rules matters: a pressed button is usually hovered as well, and of two
    // equally specific rules the later one wins, so pressed comes last.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: %1; }"
                                         "QToolButton:hover { background: %2; }"
                                         "QToolButton:pressed { background: %3; }")
                              .arg(rgba(colors.background), rgba(colors.backgroundHover),
                                   rgba(colors.backgroundPressed)));
    return button;
}

} // namespace

WindowButtons::WindowButtons(QWidget *parent)
    : QWidget(parent)
    , m_minimize(makeButton(this, "minimizeButton", QStringLiteral("minimize"), buttonColors))
    , m_maximize(makeButton(this, "maximizeButton", QStringLiteral("maximize"), buttonColors))
    , m_close(makeButton(this, "closeButton", QStringLiteral("close"), closeButtonColors))
{
    setObjectName(QStringLiteral("windowButtons"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_minimize);
    layout->addWidget(m_maximize);
    layout->addWidget(m_close);

    connect(m_minimize, &QToolButton::clicked, this, [this] { window()->showMinimized(); });
    connect(m_maximize, &QToolButton::clicked, this, [this] {
        QWidget *w = window();
        w->isMaximized() ? w->showNormal() : w->showMaximized();
    });
    connect(m_close, &QToolButton::clicked, this, [this] {
        // Only a Kestrun window has the confirmation; under any other top-level window the button
        // closes directly.
        if (auto *root = qobject_cast<Kestrun *>(window()))
            root->requestClose();
        else
            window()->close();
    });
    // Installed once, on the window found here, so the parent must already belong to its final
    // window. The widgets pass their parent to QWidget first, which makes window() reach the top
    // even during construction.
    if (parent)
        parent->window()->installEventFilter(this);
}

bool WindowButtons::eventFilter(QObject *watched, QEvent *event)
{
    // The event arrives after the state has changed, so isMaximized() already gives the new value.
    // The event is only observed and still reaches the window.
    if (watched == window() && event->type() == QEvent::WindowStateChange)
        updateMaximizeIcon();
    return QWidget::eventFilter(watched, event);
}

void WindowButtons::updateMaximizeIcon()
{
    m_maximize->setIcon(SvgIcon::icon(window()->isMaximized() ? QStringLiteral("restore")
                                                              : QStringLiteral("maximize"),
                                      18, buttonColors.icon));
}
