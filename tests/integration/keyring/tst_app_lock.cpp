/*
 * Takes a real main window through locking and unlocking with a local shell running in it. A
 * master password is set on the data folder first; the window is then locked by Ctrl+L, tried with
 * a wrong and a right password through its dialog, and locked again by idle time. Terminal text
 * and window grabs are compared, so output must go on while the locked picture stays the same.
 */
#include "app/app_startup.h"
#include "app_fixture.h"
#include "core/build_settings.h"
#include "core/controller_registry.h"
#include "platform/at_rest_key.h"
#include "platform/at_rest_key_unlock.h"
#include "session/my_term.h"
#include "session/shell_transport.h"
#include "session/terminal_session.h"
#include "test_prompt.h"
#include "ui/dialogs/master_password_dialog.h"
#include "ui/frame/app_lock.h"
#include "ui/frame/kestrun.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/iterm/iterm_state.h"
#include "ui/term_view/my_term_view.h"
#include "vt/terminal_model.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using Unlock = AtRestKeyUnlock;

namespace {

// A dialog that exists but is hidden gives null too, so callers test for one thing only.
MasterPasswordDialog *visibleDialog()
{
    MasterPasswordDialog *d = MasterPasswordDialog::openDialog();
    return d && d->isVisible() ? d : nullptr;
}

bool answer(const QString &password)
{
    // Clicking a disabled button does nothing in Qt, so the password is typed only once the button
    // is enabled. The dialog is looked up afresh on each poll because it may appear, or go away,
    // meanwhile.
    if (!QTest::qWaitFor(
            [] {
                return visibleDialog() &&
                       visibleDialog()
                           ->findChild<QPushButton *>(QStringLiteral("unlockButton"))
                           ->isEnabled();
            },
            5000))
        return false;
    visibleDialog()->findChild<QLineEdit *>(QStringLiteral("masterPassword"))->setText(password);
    visibleDialog()->findChild<QPushButton *>(QStringLiteral("unlockButton"))->click();
    return true;
}

// An unnamed child is listed by its class, so it still counts in a comparison and can be
// recognised when one fails.
QStringList visibleChildren(QWidget *window)
{
    QStringList names;
    for (QWidget *child : window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // The unlock dialog is a window of its own, over this one.
        if (child->isVisible() && !child->isWindow())
            names.append(child->objectName().isEmpty()
                             ? QString::fromLatin1(child->metaObject()->className())
                             : child->objectName());
    }
    return names;
}

} // namespace

// The window locked behind the master password (no keyring here: the session
// bus is an address nobody listens on). What the lock shows must not change
// with what the window holds, and a shell keeps printing underneath.
class TstAppLock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        qputenv("KESTRUN_API_URL", "http://127.0.0.1:9");
        qputenv("DBUS_SESSION_BUS_ADDRESS",
                "unix:path=" + QFile::encodeName(m_nowhere.filePath(QStringLiteral("no-bus"))));
        AppFixture::wipe();
        auto canned = std::make_shared<CannedPasswords>();
        // With no keyring to be reached, this one answer becomes the master password that the test
        // types later.
        canned->answers = {QStringLiteral("master")};
        Unlock::Options options;
        options.prompt = CannedPasswords::prompt(canned);
        QCOMPARE(QCoro::waitFor(Unlock::unlock(BuildSettings::dataDir(), options)).status,
                 Unlock::Status::Unlocked);
        AppFixture::seedStore({}, 3);
    }

    void lockHidesEverythingWhileTheShellRuns()
    {
        AppStartup startup;
        Kestrun *window = startup.start();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        AppLock *lock = AppLock::of(window);
        QVERIFY(lock);

        findController<HostsLogic>()->addLocalTerm();
        ItermState *tabs = findController<ItermLogic>()->state();
        QTRY_VERIFY(!tabs->views().isEmpty());
        auto *view = qobject_cast<MyTermView *>(tabs->views().value(tabs->currentTitle()).data());
        QVERIFY(view);
        MyTerm *term = view->term();
        // The session can come up later than its view, and the write below goes through it.
        QTRY_VERIFY(term->terminalSession());
        term->terminalSession()->transport()->write(
            "for i in $(seq 1 400); do echo tick-$i; sleep 0.02; done\n");
        // The echoed command line holds "tick-$i", not "tick-3", so only real output can satisfy
        // this.
        QTRY_VERIFY(term->terminal()->allText().contains(QStringLiteral("tick-3")));
        const QPixmap unlocked = window->grab();

        // Ctrl+L where no terminal holds the focus.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        window->setFocus();
        QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier);
        QTRY_VERIFY(lock->isLocked());
        // Equality, not containment: the window's other children must be hidden, not merely
        // covered by the lock screen.
        QCOMPARE(visibleChildren(window), QStringList{QStringLiteral("lockScreen")});
        QTRY_VERIFY(visibleDialog());
        const QString before = term->terminal()->allText();
        const QImage first = window->grab().toImage();
        // At 20 ms or more a line, up to about 30 further ticks fall into this wait.
        QTest::qWait(600);
        const QImage second = window->grab().toImage();
        // The shell went on printing, and nothing of it reached the screen.
        QVERIFY(term->terminal()->allText() != before);
        QCOMPARE(first, second);
        // Two equal grabs alone would also fit a still picture of the unlocked window.
        QVERIFY(first != unlocked.toImage());

        // A wrong password keeps it locked; the right one shows it all again.
        QVERIFY(answer(QStringLiteral("wrong")));
        // Leaves time for the answer to be handled; checked at once, the window would still be
        // locked whatever the verdict.
        QTest::qWait(300);
        QVERIFY(lock->isLocked());
        QVERIFY(answer(QStringLiteral("master")));
        QTRY_VERIFY_WITH_TIMEOUT(!lock->isLocked(), 5000);
        QVERIFY(!lock->lockScreen()->isVisible());
        QVERIFY(visibleChildren(window).size() > 1);

        // Idle time locks it too.
        lock->setIdleInterval(300);
        QTRY_VERIFY_WITH_TIMEOUT(lock->isLocked(), 3000);
        QVERIFY(answer(QStringLiteral("master")));
        QTRY_VERIFY_WITH_TIMEOUT(!lock->isLocked(), 5000);
        lock->setIdleInterval(0);
        startup.shutdown();
    }

private:
    // Only a path inside this folder is used and no socket is made there, so connecting to it
    // fails.
    QTemporaryDir m_nowhere;
};

QTEST_MAIN(TstAppLock)
#include "tst_app_lock.moc"
