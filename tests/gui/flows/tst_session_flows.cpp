/*
 * Runs the real application against a live SSH server and local shells, and checks reconnecting
 * after a drop, writing session logs and reopening tabs on the next start. Input goes in as clicks
 * and keys, and results are mostly read back from the terminal's text, the tab state and files on
 * disk. A test opens a pane with one of the open helpers, which return nullptr on failure and
 * otherwise leave the keyboard focus in the pane, because typing names no target. Reconnect
 * timings are static state of MyTerm, so they are set before the application starts and put back
 * after each test.
 */
#include "app_fixture.h"
#include "core/host_storage.h"
#include "running_app.h"
#include "session/my_term.h"
#include "session/session_log.h"
#include "session/term_info.h"
#include "ssh/ssh_connection.h"
#include "ssh_fixture.h"
#include "ui/dialogs/text_input_dialog.h"
#include "ui/frame/kestrun.h"
#include "ui/frame/left_side.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/iterm/workspace.h"
#include "ui/menu/menu_item.h"
#include "ui/menu/menu_page.h"
#include "ui/term_view/my_term_view.h"
#include "ui/terminal/terminal_widget.h"
#include "user_input.h"
#include "vt/terminal_model.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace std::chrono_literals;

// Sessions over time, driven the way a user drives them: a connection that
// the server side loses comes back in the same pane.
class TestSessionFlows : public QObject
{
    Q_OBJECT
private:
    // One object serves the whole class, but init() and cleanup() start and stop the application
    // around each test function, and around each data row.
    RunningApp m_app;
    SshFixture m_fixture;

    ItermState *tabs() { return findController<ItermLogic>()->state(); }
    MyTermView *currentView()
    {
        // A title without an entry gives an empty pointer, and the cast then returns nullptr.
        // openHost() polls for exactly that while its tab is still being made.
        return qobject_cast<MyTermView *>(tabs()->views().value(tabs()->currentTitle()).data());
    }
    static QString text(MyTermView *v) { return v->term()->terminal()->allText(); }
    // Returns void because the QTRY macro leaves its function with a plain return. By default a
    // failure is recorded but ends only this helper, not the test that called it.
    static void waitForText(MyTermView *v, const QString &wanted, int timeout = 15000)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(text(v).contains(wanted), qPrintable(text(v)), timeout);
    }
    static int count(MyTermView *v, const QString &what) { return int(text(v).count(what)); }

    // A saved host with its password, opened in a tab that has its shell.
    MyTermView *openHost(SSHAccountPtr *saved = nullptr, const QString &sessionLog = QString())
    {
        auto host = SSHAccount::create(m_fixture.host, m_fixture.port, m_fixture.user);
        host->password = m_fixture.password;
        host->sessionLog = sessionLog;
        // The account is stored before it is opened, as a host picked from the saved list would
        // be.
        if (!findController<HostStorage>()->storageAccount(host))
            return nullptr;
        findController<HostsLogic>()->openTerm(host);
        if (!QTest::qWaitFor([this] { return currentView() != nullptr; }, 5000))
            return nullptr;
        MyTermView *v = currentView();
        // The session appears only after connecting and logging in, hence the longer limit than
        // for the tab itself.
        if (!QTest::qWaitFor([v] { return v->term()->sshSession() != nullptr; }, 20000))
            return nullptr;
        // Keys typed before the prompt would be echoed in front of it.
        if (!QTest::qWaitFor([v] { return text(v).trimmed().endsWith(u'$'); }, 20000))
            return nullptr;
        UserInput::click(v->terminalWidget());
        if (!QTest::qWaitFor([v] { return v->terminalWidget()->hasFocus(); }, 5000))
            return nullptr;
        // Hands out the account the terminal was opened with, so a test can change it under a
        // running session. refusedLoginOnReconnectIsNotRetried() replaces the password this way.
        if (saved)
            *saved = host;
        return v;
    }

    // A local shell from the menu, as the user opens one.
    MyTermView *openLocalShell()
    {
        MenuItem *item = m_app.window()->leftSide()->menuPage()->item("localhost");
        if (!item)
            return nullptr;
        // Counting tabs, rather than asking for a current view, also works when one is open
        // already: with the SSH tab there, before is 1 and the wait ends at 2.
        const int before = int(tabs()->titles().size());
        UserInput::click(item);
        if (!QTest::qWaitFor([&] { return tabs()->titles().size() > before; }, 5000))
            return nullptr;
        MyTermView *v = currentView();
        UserInput::click(v->terminalWidget());
        if (!QTest::qWaitFor([v] { return v->terminalWidget()->hasFocus(); }, 5000))
            return nullptr;
        // There is no wait for a prompt here, unlike in openHost(). Callers wait for the effect of
        // what they type, such as a line of output or a changed folder.
        return v;
    }

    // Picks the entry of the pane's right-click menu with the pointer; false
    // when there is none.
    static bool chooseFromMenu(MyTermView *v, const char *name)
    {
        UserInput::click(v->terminalWidget(), Qt::RightButton);
        // The menu may not exist yet right after the click, so the pointer is tested before its
        // visibility.
        if (!QTest::qWaitFor([v] { return v->contextMenu() && v->contextMenu()->isVisible(); },
                             5000))
            return false;
        QMenu *menu = v->contextMenu();
        // Entries are found by object name, so the lookup does not depend on the label shown.
        QAction *entry = menu->findChild<QAction *>(QString::fromLatin1(name));
        if (!entry)
            return false;
        UserInput::click(menu, Qt::LeftButton, menu->actionGeometry(entry).center());
        // A closed menu may be hidden or already gone, and both count. Waiting for it keeps the
        // next click from landing in the popup.
        return QTest::qWaitFor([v] { return !v->contextMenu() || !v->contextMenu()->isVisible(); },
                               5000);
    }

    // Ends the server side of the pane's connection, as a server restart or
    // a lost network would.
    void killServerSide(MyTermView *v)
    {
        QVERIFY(v->term()->sshClient());
        // The client's local port tells this pane's connection apart from others to the same
        // server port.
        const quint16 port = v->term()->sshClient()->localPort();
        QList<pid_t> pids;
        // Right after the login the server hands the socket from one of its
        // processes to the next.
        QTRY_VERIFY_WITH_TIMEOUT(
            !(pids = SshFixture::processesServing(m_fixture.port, port)).isEmpty(), 5000);
        // SIGKILL cannot be caught, so the server has no chance to end the session in an orderly
        // way. Each process found must still exist, or kill() returns -1 and the comparison fails.
        for (pid_t pid : pids)
            QCOMPARE(::kill(pid, SIGKILL), 0);
    }

    // Short waits keep the tests quick. They also set the scale for fixed pauses elsewhere: 3000
    // ms is ten times the first wait and two and a half times the longest.
    static ReconnectTimings fast()
    {
        ReconnectTimings timings;
        timings.first = 300ms;
        timings.longest = 1200ms;
        timings.tick = 100ms;
        return timings;
    }

private slots:
    void initTestCase()
    {
        // The application's window goes away between tests and during a restart, which must not
        // end the test program's own event loop.
        QApplication::setQuitOnLastWindowClosed(false);
        // Set before the first init() starts the application, and pointed at the local machine so
        // that a test run does not depend on an outside service.
        qputenv("KESTRUN_API_URL", "http://127.0.0.1:9");
        REQUIRE_SSH_FIXTURE(m_fixture);
    }

    void init()
    {
        MyTerm::setReconnectTimings(fast());
        m_app.start();
    }

    void cleanup()
    {
        // cleanup() also runs after a failed test, so the 30 s waits of reconnectCanBeStopped() do
        // not leak into the next one.
        MyTerm::setReconnectTimings(ReconnectTimings{});
        m_app.stop();
    }

    void droppedConnectionComesBackInTheSamePane()
    {
        MyTermView *v = openHost();
        QVERIFY(v);
        // A QPointer turns null if the terminal object is destroyed, so the later comparison shows
        // that the reconnect kept the same object and did not make a new one.
        QPointer<MyTerm> term = v->term();
        // 120 lines are enough to push the first ones off the screen, which the scrollback check
        // below confirms. The test can then tell whether history survives the drop, not just the
        // visible rows.
        UserInput::type("seq -f 'before-%g' 1 120");
        UserInput::key(Qt::Key_Return);
        waitForText(v, QStringLiteral("\nbefore-120\n"));
        // The first figures must have arrived before the drop. The spy is created after that, so
        // its first signal is the one the drop causes.
        QTRY_VERIFY_WITH_TIMEOUT(term->termInfo()->parsedData().init, 20000);
        QVERIFY(term->terminal()->scrollbackCount() > 0);
        QSignalSpy stale(term->termInfo(), &TermInfo::staleChanged);

        killServerSide(v);
        QTRY_VERIFY_WITH_TIMEOUT(text(v).contains(QStringLiteral("reconnecting in ")), 10000);
        // While it waits the strip's figures are old: no load colours.
        QTRY_VERIFY(stale.count() >= 1);
        QCOMPARE(stale.first().first().toBool(), true);
        // Both halves are needed: reconnecting() is also false once the terminal has given up, and
        // only a session shows that it succeeded.
        QTRY_VERIFY_WITH_TIMEOUT(!term->reconnecting() && term->sshSession(), 20000);
        QCOMPARE(stale.last().first().toBool(), false);

        // The same pane, with what it showed before the drop.
        QCOMPARE(currentView(), v);
        QCOMPARE(v->term(), term.data());
        QCOMPARE(tabs()->titles().size(), 1);
        // The line break at the end matters: without it before-10 or before-100 would match as
        // well. This is the oldest line, long since in the scrollback.
        QVERIFY2(text(v).contains(QStringLiteral("\nbefore-1\n")), qPrintable(text(v)));
        QVERIFY(text(v).contains(QStringLiteral("Connection closed")));
        QCOMPARE(count(v, QStringLiteral("Connect fail")), 0);

        QTRY_VERIFY(v->terminalWidget()->hasFocus());
        // The echoed command holds the sum and only the shell's output holds 42, so finding
        // after-42 proves the new shell ran it. The same trick is used wherever typed text is
        // checked.
        UserInput::type("echo after-$((6*7))");
        UserInput::key(Qt::Key_Return);
        waitForText(v, QStringLiteral("\nafter-42"));
    }

    void refusedLoginOnReconnectIsNotRetried()
    {
        SSHAccountPtr host;
        MyTermView *v = openHost(&host);
        QVERIFY(v);
        // The server takes another password from now on.
        host->password = QStringLiteral("no-longer-") + m_fixture.password;
        killServerSide(v);
        QTRY_VERIFY_WITH_TIMEOUT(text(v).contains(QStringLiteral("not reconnecting")), 20000);
        QCOMPARE(count(v, QStringLiteral("Connect fail: ")), 1);
        QVERIFY(!v->term()->reconnecting());
        // The refusal asks for credentials, as any refused login does.
        QTRY_VERIFY_WITH_TIMEOUT(
            TextInputDialog::openDialog() && TextInputDialog::openDialog()->isVisible(), 10000);
        // Several back-off waits later: no attempt of its own.
        QTest::qWait(3000);
        // Still one failure after the pause. The count of attempts below is also one: a drop earns
        // a single try, and the refused login ends the series.
        QCOMPARE(count(v, QStringLiteral("Connect fail: ")), 1);
        QCOMPARE(count(v, QStringLiteral("reconnecting (attempt")), 1);
        // The dialog is closed here so that it is not left open when cleanup() stops the
        // application.
        TextInputDialog::openDialog()->reject();
        QTRY_VERIFY(!TextInputDialog::openDialog() || !TextInputDialog::openDialog()->isVisible());
    }

    void sessionLogIsTextForItsOwnerOnly_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::addColumn<bool>("raw");
        QTest::newRow("host setting, SSH, plain text") << false << false;
        QTest::newRow("right-click menu, local shell, plain text") << true << false;
        QTest::newRow("right-click menu, local shell, raw") << true << true;
    }
    void sessionLogIsTextForItsOwnerOnly()
    {
        QFETCH(bool, fromMenu);
        QFETCH(bool, raw);
        QTemporaryDir logs;
        QVERIFY(logs.isValid());
        // Only the path is made here, not the folder, so the application has to create it. The
        // space in the name is part of the test.
        const QString folder = logs.filePath(QStringLiteral("session logs"));
        auto *storage = findController<HostStorage>();
        // Stored before the session opens, because the row with the host setting starts its log
        // without any further action.
        storage->setConfig(QLatin1String(SessionLog::kFolderKey), folder);
        storage->setConfig(QLatin1String(SessionLog::kRawKey), raw);

        MyTermView *v = fromMenu ? openLocalShell() : openHost(nullptr, QStringLiteral("plain"));
        QVERIFY(v);
        if (fromMenu) {
            QVERIFY(v->logMarker()->isHidden());
            QVERIFY(chooseFromMenu(v, "logAction"));
        }
        QTRY_VERIFY(v->logMarker()->isVisible());
        // Back into the terminal, as after any menu (the offscreen platform
        // leaves no window focused once a popup closes).
        m_app.window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_app.window()));
        UserInput::click(v->terminalWidget());
        QTRY_VERIFY(v->terminalWidget()->hasFocus());
        QTRY_VERIFY(UserInput::focusWindow());
        // The typed line shows the escapes as backslash and digits and ends in done-%d, so the
        // text waited for can come only from printf's output.
        UserInput::type("printf '\\033[1;31mred\\033[0m \\033[42mgreen\\033[0m done-%d\\n' 42");
        UserInput::key(Qt::Key_Return);
        waitForText(v, QStringLiteral("\nred green done-42\n"));

        // The log is ended before the file is read, either by choosing the same menu entry again
        // or by closing the tab.
        if (fromMenu) {
            QVERIFY(chooseFromMenu(v, "logAction"));
            QTRY_VERIFY(v->logMarker()->isHidden());
        } else {
            findController<ItermLogic>()->closeTerm(tabs()->currentTitle());
            QTRY_VERIFY(tabs()->titles().isEmpty());
        }

        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
        QCOMPARE(files.size(), 1);
        const QFileInfo log = files.first();
        QVERIFY2(
            log.fileName().startsWith(fromMenu ? QStringLiteral("local_") : m_fixture.host + u'_'),
            qPrintable(log.fileName()));
        // Qt reports the current user's rights beside the owner's, so those bits are masked out
        // first. What remains must be exactly read and write for the owner; a file with mode 0644
        // would leave the group and other read bits and fail.
        QCOMPARE(log.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        QFile file(log.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        if (raw) {
            QVERIFY2(text.contains("\x1b[1;31mred\x1b[0m \x1b[42mgreen\x1b[0m done-42"),
                     text.constData());
        } else {
            QVERIFY2(!text.contains('\x1b'), text.constData());
            // Splitting first compares whole lines, so a stray carriage return or leftover of a
            // colour sequence next to the text would fail.
            QVERIFY2(text.split('\n').contains("red green done-42"), text.constData());
        }
    }

    // Quit and start again: the same tabs, each in the folder it was in.
    void lastRunsTabsReopen()
    {
        QTemporaryDir localFolder;
        QVERIFY(localFolder.isValid());
        MyTermView *remote = openHost();
        QVERIFY(remote);
        UserInput::type("cd /tmp");
        // The folder is followed from the line as the shell echoed it.
        waitForText(remote, QStringLiteral("$ cd /tmp"));
        UserInput::key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(remote->term()->workingDirectory(), QStringLiteral("/tmp"),
                                  10000);
        MyTermView *local = openLocalShell();
        QVERIFY(local);
        UserInput::type("cd " + localFolder.path().toLatin1());
        UserInput::key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(local->term()->workingDirectory(), localFolder.path(), 10000);
        const QStringList titles = tabs()->titles();
        QCOMPARE(titles.size(), 2);
        const QString current = tabs()->currentTitle();

        // Everything below looks its views up again through tabs(); remote and local belong to the
        // run that ends here.
        m_app.restart();
        QTRY_COMPARE_WITH_TIMEOUT(tabs()->titles(), titles, 10000);
        QCOMPARE(tabs()->currentTitle(), current);
        // Nothing secret went into the store for it.
        const QJsonArray stored = findController<HostStorage>()
                                      ->configs()
                                      .value(QLatin1String(Workspace::kKey))
                                      .toArray();
        // The exact size also keeps the password check below from passing on an empty list.
        QCOMPARE(stored.size(), 2);
        QVERIFY(!QJsonDocument(stored).toJson().contains(m_fixture.password.toUtf8()));

        MyTermView *shell = currentView();
        QVERIFY(shell->term()->isLocal());
        UserInput::click(shell->terminalWidget());
        QTRY_VERIFY(shell->terminalWidget()->hasFocus());
        // The full stop closes the path, so a longer folder name that merely begins the same way
        // does not match.
        UserInput::type("echo here=$PWD.");
        UserInput::key(Qt::Key_Return);
        waitForText(shell, QStringLiteral("\nhere=") + localFolder.path() + u'.');

        // The SSH tab was opened first but is expected last in titles(), and the check below holds
        // it to that. Its session and prompt are awaited while the local tab is still current, so
        // a restored tab must connect without being shown.
        auto *other = qobject_cast<MyTermView *>(tabs()->views().value(titles.last()).data());
        QVERIFY(other && !other->term()->isLocal());
        QTRY_VERIFY_WITH_TIMEOUT(other->term()->sshSession(), 20000);
        // The folder change is typed for the user once the shell speaks; its
        // prompt follows.
        QTRY_VERIFY2_WITH_TIMEOUT(text(other).trimmed().endsWith(QStringLiteral(":/tmp$")),
                                  qPrintable(text(other)), 20000);
        tabs()->setCurrentTitle(titles.last());
        UserInput::click(other->terminalWidget());
        QTRY_VERIFY(other->terminalWidget()->hasFocus());
        UserInput::type("echo there=$PWD.");
        UserInput::key(Qt::Key_Return);
        waitForText(other, QStringLiteral("\nthere=/tmp."));
    }

    void reconnectCanBeStopped_data()
    {
        QTest::addColumn<bool>("settingOff");
        QTest::newRow("Esc in the pane") << false;
        QTest::newRow("setting off") << true;
    }
    void reconnectCanBeStopped()
    {
        QFETCH(bool, settingOff);
        ReconnectTimings slow = fast();
        // The first wait is far longer than this test takes to press Esc, so no attempt can start
        // before the key arrives. Without jitter the announced wait is 30 s; 29 is accepted too,
        // since the countdown may move on before the text is read.
        slow.first = 30s;
        slow.longest = 60s;
        slow.jitter = 0;
        MyTerm::setReconnectTimings(slow);
        if (settingOff)
            findController<HostStorage>()->setConfig(QLatin1String(MyTerm::kAutoReconnectKey),
                                                     false);
        MyTermView *v = openHost();
        QVERIFY(v);
        killServerSide(v);
        QTRY_VERIFY_WITH_TIMEOUT(text(v).contains(QStringLiteral("Connection closed")), 10000);
        if (settingOff) {
            // Something that must not happen cannot be polled for, so a fixed pause gives a
            // reconnect time to announce itself.
            QTest::qWait(500);
            QVERIFY(!v->term()->reconnecting());
            QVERIFY(!text(v).contains(QStringLiteral("reconnecting")));
            return;
        }
        QTRY_VERIFY2(text(v).contains(QStringLiteral("reconnecting in 30 s")) ||
                         text(v).contains(QStringLiteral("reconnecting in 29 s")),
                     qPrintable(text(v)));
        QTRY_VERIFY(v->terminalWidget()->hasFocus());
        UserInput::key(Qt::Key_Escape);
        QTRY_VERIFY(!v->term()->reconnecting());
        QVERIFY(text(v).contains(QStringLiteral("reconnect stopped")));
        QVERIFY(!text(v).contains(QStringLiteral("reconnecting (attempt")));
        // The countdown text must be gone from the terminal too, not just followed by the message
        // that it stopped.
        QVERIFY(!text(v).contains(QStringLiteral("reconnecting in ")));
    }
};

QTEST_MAIN(TestSessionFlows)
#include "tst_session_flows.moc"
