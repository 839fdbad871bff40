/*
 * Hides a window's content behind a cover widget until the master password is confirmed. lock()
 * hides the visible widgets, remembers them in m_hidden and starts askToUnlock(); a right answer
 * leads to unlock(), which shows them again. The idle timer takes the same path, and the
 * application-wide event filter restarts it on input. m_locked steers these steps, so it changes
 * before any widget is hidden or shown.
 */
#include "ui/frame/app_lock.h"

#include "async/start_owned.h"
#include "core/build_settings.h"
#include "core/notices.h"
#include "core/translator.h"
#include "ui/dialogs/master_password_check.h"
#include "ui/dialogs/master_password_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

AppLock::AppLock(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    // of() finds the lock by this name among the window's direct children, so the name and the
    // parent must stay as they are.
    setObjectName(QStringLiteral("appLock"));
    m_screen = new QWidget(window);
    m_screen->setObjectName(QStringLiteral("lockScreen"));
    m_screen->setAttribute(Qt::WA_StyledBackground);
    m_screen->setStyleSheet(QStringLiteral("#lockScreen { background: #0e1012; }"));
    auto *layout = new QVBoxLayout(m_screen);
    layout->addStretch();
    auto *title = new QLabel(i18n(QStringLiteral("Kestrun 已锁定")), m_screen);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 18pt; font-weight: 600;"));
    layout->addWidget(title);
    auto *again = new QPushButton(i18n(QStringLiteral("解锁")), m_screen);
    again->setObjectName(QStringLiteral("lockScreenUnlock"));
    layout->addWidget(again, 0, Qt::AlignHCenter);
    layout->addStretch();
    m_screen->hide();
    connect(again, &QPushButton::clicked, this,
            [this] { startOwned(this, askToUnlock(), QStringLiteral("unlock window")); });

    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), window);
    shortcut->setObjectName(QStringLiteral("lockShortcut"));
    connect(shortcut, &QShortcut::activated, this, [this] { lock(true); });

    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] { lock(false); });
    window->installEventFilter(this);
    // Watching the application makes input in dialogs and other windows count as activity too. The
    // window's own events therefore reach eventFilter() twice, and their handling must stand being
    // repeated.
    qApp->installEventFilter(this);
}

AppLock::~AppLock()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

AppLock *AppLock::of(QWidget *window)
{
    return window
               ? window->findChild<AppLock *>(QStringLiteral("appLock"), Qt::FindDirectChildrenOnly)
               : nullptr;
}

void AppLock::setIdleMinutes(int minutes)
{
    m_idleMinutes = qMax(0, minutes);
    setIdleInterval(m_idleMinutes * 60 * 1000);
}

void AppLock::setIdleInterval(int milliseconds)
{
    m_idle.stop();
    m_idleMs = qMax(0, milliseconds);
    if (m_idleMs == 0)
        return;
    m_idle.setInterval(m_idleMs);
    // While locked only the interval is stored; unlock() starts the timer with it.
    if (!m_locked)
        m_idle.start();
}

bool AppLock::lock(bool byUser)
{
    if (m_locked || !m_window)
        return m_locked;
    // Checked before any state changes, so a refusal leaves the window as it was. After a silent
    // idle refusal the next input starts the timer again.
    if (!MasterPasswordCheck::isSet(BuildSettings::dataDir())) {
        if (byUser)
            Notices::showToastFail(i18n(QStringLiteral("无法锁定")),
                                   i18n(QStringLiteral("请先在设置中设置主密码")));
        return false;
    }
    m_locked = true;
    m_idle.stop();
    // Children of the window (pages, overlays, toasts) and its own windows
    // (dialogs, pickers): none stays on screen.
    const QList<QWidget *> children =
        m_window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children)
        hide(child);
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top != m_window && top->isVisible() && m_window->isAncestorOf(top))
            hide(top);
    }
    m_screen->setGeometry(m_window->rect());
    m_screen->show();
    m_screen->raise();
    m_screen->setFocus();
    emit lockedChanged(true);
    startOwned(this, askToUnlock(), QStringLiteral("unlock window"));
    return true;
}

void AppLock::hide(QWidget *widget)
{
    // A widget that was already hidden is not recorded, so unlock() does not bring up pages that
    // were not showing before.
    if (widget == m_screen || !widget->isVisible())
        return;
    // The unlock dialog is the one thing meant to show.
    if (qobject_cast<MasterPasswordDialog *>(widget))
        return;
    m_hidden.append(widget);
    widget->hide();
}

void AppLock::unlock()
{
    if (!m_locked)
        return;
    m_locked = false;
    m_screen->hide();
    for (const QPointer<QWidget> &widget : std::as_const(m_hidden)) {
        if (widget)
            widget->show();
    }
    m_hidden.clear();
    if (m_idleMs > 0)
        m_idle.start();
    emit lockedChanged(false);
}

QCoro::Task<> AppLock::askToUnlock()
{
    // lock() and the unlock button both come here; m_asking keeps a second dialog from opening
    // over the first.
    if (m_asking || !m_locked)
        co_return;
    // The lock can be destroyed while the question is open. This pointer lives in the coroutine's
    // own frame, so it can be tested afterwards without touching members.
    QPointer<AppLock> self(this);
    m_asking = true;
    const bool right = co_await MasterPasswordCheck::confirm(m_window, BuildSettings::dataDir());
    if (!self)
        co_return;
    m_asking = false;
    if (right)
        unlock();
}

bool AppLock::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        if (!m_locked && m_idleMs > 0)
            m_idle.start();
        break;
    case QEvent::Resize:
        if (watched == m_window)
            m_screen->setGeometry(m_window->rect());
        break;
    case QEvent::ChildPolished:
        // What opens while locked (a toast, a question from a session)
        // waits hidden until the window is unlocked.
        if (m_locked && watched == m_window) {
            auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child());
            if (child && child != m_screen) {
                QPointer<QWidget> guard(child);
                // Qt sends ChildPolished during show(), before the child counts as visible, and
                // hide() would skip it. Queued, the call runs once showing is done; by then the
                // child may be gone or the window unlocked, so both are tested again.
                QMetaObject::invokeMethod(
                    this,
                    [this, guard] {
                        if (guard && m_locked)
                            hide(guard);
                        m_screen->raise();
                    },
                    Qt::QueuedConnection);
            }
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
