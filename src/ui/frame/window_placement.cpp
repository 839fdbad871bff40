/*
 * Keeps a window's geometry in the settings and puts it back. Move, resize and state events start
 * a timer in eventFilter(); when it runs out, saveNow() compares capture() with the stored object
 * and hands a changed one to HostStorage. restore() goes the other way and is static, so it needs
 * no instance.
 */
#include "ui/frame/window_placement.h"

#include "core/controller_registry.h"
#include "core/host_storage.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

// capture() writes these keys and restore() reads them; renaming one loses that value in
// placements already stored.
const QString xKey = QStringLiteral("x");
const QString yKey = QStringLiteral("y");
const QString widthKey = QStringLiteral("width");
const QString heightKey = QStringLiteral("height");
const QString maximizedKey = QStringLiteral("maximized");

} // namespace

WindowPlacement::WindowPlacement(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(saveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &WindowPlacement::saveNow);
    m_window->installEventFilter(this);
}

QJsonObject WindowPlacement::capture(const QWidget *window)
{
    const Qt::WindowStates state = window->windowState();
    const bool away = state & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized);
    // A maximised window stores the geometry it returns to: 1000x700 at (200, 100) stays that in
    // the record, with maximized true.
    const QRect normal = away ? window->normalGeometry() : window->geometry();
    return QJsonObject{
        {xKey, normal.x()},
        {yKey, normal.y()},
        {widthKey, normal.width()},
        {heightKey, normal.height()},
        {maximizedKey, bool(state & Qt::WindowMaximized)},
    };
}

bool WindowPlacement::restore(QWidget *window, const QJsonObject &saved)
{
    const QRect wanted(saved.value(xKey).toInt(), saved.value(yKey).toInt(),
                       saved.value(widthKey).toInt(), saved.value(heightKey).toInt());
    // Missing or non-numeric values read as 0, so an empty object ends here with the window
    // untouched.
    if (wanted.width() <= 0 || wanted.height() <= 0)
        return false;
    // A monitor unplugged since, or a smaller desktop: the window must not
    // open where nobody can see it.
    QScreen *screen = nullptr;
    for (QScreen *candidate : QGuiApplication::screens()) {
        if (candidate->geometry().contains(wanted.center())) {
            screen = candidate;
            break;
        }
    }
    if (!screen)
        return false;
    const QRect available = screen->availableGeometry();
    // On an available area of 1920x1040 starting at 0, a saved 1600x900 at x 800 would end at
    // 2399; it keeps its size and is moved left to x 320.
    QRect placed(wanted.topLeft(),
                 wanted.size().boundedTo(available.size()).expandedTo(window->minimumSize()));
    // Wholly on that screen where it fits, so the title bar can be reached.
    if (placed.right() > available.right())
        placed.moveRight(available.right());
    if (placed.bottom() > available.bottom())
        placed.moveBottom(available.bottom());
    // Left and top are corrected last, so a window whose minimum size exceeds the screen still
    // shows its top left corner.
    if (placed.left() < available.left())
        placed.moveLeft(available.left());
    if (placed.top() < available.top())
        placed.moveTop(available.top());
    window->resize(placed.size());
    window->move(placed.topLeft());
    if (saved.value(maximizedKey).toBool())
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
    return true;
}

void WindowPlacement::saveNow()
{
    // A direct call also cancels the save that was still pending.
    m_saveTimer.stop();
    // A minimised window says nothing about where it should open.
    if (m_window->windowState() & Qt::WindowMinimized)
        return;
    HostStorage *storage = findController<HostStorage>();
    if (!storage)
        return;
    const QJsonObject placement = capture(m_window);
    if (storage->configs().value(configKey).toObject() == placement)
        return;
    storage->setConfig(configKey, placement);
    storage->storeConfig();
}

bool WindowPlacement::eventFilter(QObject *watched, QEvent *event)
{
    // Changes made before the window is shown, such as those of restore(), start no save.
    if (watched == m_window && m_window->isVisible()) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            m_saveTimer.start();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
