#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

// Locks the window behind the master password: by Ctrl+L or after some idle
// minutes. While locked, everything the window shows is hidden (pages,
// terminals, its dialogs and toasts, and whatever opens meanwhile) and only
// the lock screen with the unlock dialog is left; the sessions underneath
// keep running, since hiding a view stops nothing. Without a master password
// there is nothing to unlock with, so nothing locks.
class AppLock : public QObject
{
    Q_OBJECT
public:
    explicit AppLock(QWidget *window);
    ~AppLock() override;

    static AppLock *of(QWidget *window);

    bool isLocked() const { return m_locked; }
    // false (with a toast when asked by the user) without a master password.
    bool lock(bool byUser = true);

    // 0: never by itself.
    void setIdleMinutes(int minutes);
    int idleMinutes() const { return m_idleMinutes; }
    // For tests: the idle time in milliseconds.
    void setIdleInterval(int milliseconds);

    QWidget *lockScreen() const { return m_screen; }

    inline static const QString configKey = QStringLiteral("lockIdleMinutes");

signals:
    void lockedChanged(bool locked);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void hide(QWidget *widget);
    void unlock();
    QCoro::Task<> askToUnlock();

    QPointer<QWidget> m_window;
    QWidget *m_screen = nullptr;
    QList<QPointer<QWidget>> m_hidden;
    QTimer m_idle;
    int m_idleMinutes = 0;
    int m_idleMs = 0;
    bool m_locked = false;
    bool m_asking = false;
};
