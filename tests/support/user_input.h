#pragma once

#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

// Input as a user gives it: the pointer goes to the top-level window at the
// point where the target is drawn, so whatever lies on top there takes the
// event, exactly as it would for a person; keys go to the window that has the
// focus. No event is ever sent straight to the widget a test hopes to hit.
namespace UserInput {

inline QPoint windowPoint(QWidget *target, QPoint local = QPoint(-1, -1))
{
    if (local == QPoint(-1, -1))
        local = target->rect().center();
    return target->mapTo(target->window(), local);
}

inline QWindow *windowOf(QWidget *target)
{
    QWidget *top = target->window();
    return top->windowHandle();
}

// Moves the pointer over the target (enter and hover events follow).
inline void hover(QWidget *target, QPoint local = QPoint(-1, -1))
{
    QTest::mouseMove(windowOf(target), windowPoint(target, local));
    QApplication::processEvents();
}

// Moves to the target, then presses and releases there. As with a window
// manager's click-to-focus, a click into an inactive window activates it.
inline void click(QWidget *target, Qt::MouseButton button = Qt::LeftButton,
                  QPoint local = QPoint(-1, -1))
{
    QWidget *top = target->window();
    if (!top->isActiveWindow() && !QApplication::activeModalWidget()) {
        top->activateWindow();
        (void)QTest::qWaitForWindowActive(top);
    }
    QWindow *window = windowOf(target);
    const QPoint at = windowPoint(target, local);
    QTest::mouseMove(window, at);
    QTest::mouseClick(window, button, Qt::NoModifier, at);
    QApplication::processEvents();
}

// Two clicks in quick succession at the same point.
inline void doubleClick(QWidget *target, QPoint local = QPoint(-1, -1))
{
    QWindow *window = windowOf(target);
    const QPoint at = windowPoint(target, local);
    QTest::mouseMove(window, at);
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, at);
    QApplication::processEvents();
}

// Presses on `from`, moves in steps to `to` with the button held, releases.
inline void drag(QWidget *from, QWidget *to)
{
    QWindow *window = windowOf(from);
    const QPoint start = windowPoint(from);
    const QPoint end = windowPoint(to);
    QTest::mouseMove(window, start);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
    for (int step = 1; step <= 8; ++step) {
        QTest::mouseMove(window, start + (end - start) * step / 8);
        QApplication::processEvents();
    }
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, end);
    QApplication::processEvents();
}

// Text an input method commits (how Chinese and other non-ASCII text is
// typed), given to whatever has the keyboard focus.
inline void commitText(const QString &text)
{
    QObject *focus = QGuiApplication::focusObject();
    if (!focus)
        return;
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(focus, &event);
    QApplication::processEvents();
}

// The widget a click at the target's centre would reach.
inline QWidget *widgetAt(QWidget *target, QPoint local = QPoint(-1, -1))
{
    QWidget *top = target->window();
    return top->childAt(windowPoint(target, local));
}

inline QWindow *focusWindow()
{
    return QGuiApplication::focusWindow();
}

// Printable ASCII, one key at a time.
inline void type(const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(focusWindow(), char(c.toLatin1()));
}

inline void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(focusWindow(), key, modifiers);
}

} // namespace UserInput
