#include "app_fixture.h"
#include "core/host_storage.h"
#include "running_app.h"
#include "session/my_term.h"
#include "session/term_info.h"
#include "ssh/ssh_connection.h"
#include "ssh_fixture.h"
#include "ui/dialogs/text_input_dialog.h"
#include "ui/frame/kestrun.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/term_view/my_term_view.h"
#include "ui/terminal/terminal_widget.h"
#include "user_input.h"
#include "vt/terminal_model.h"

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <csignal>

using namespace std::chrono_literals;

// Sessions over time, driven the way a user drives them: a connection that
// the server side loses comes back in the same pane.
class TestSessionFlows : public QObject
{
    Q_OBJECT
private:
    RunningApp m_app;
    SshFixture m_fixture;

    ItermState *tabs() { return findController<ItermLogic>()->state(); }
    MyTermView *currentView()
    {
        return qobject_cast<MyTermView *>(tabs()->views().value(tabs()->currentTitle()).data());
    }
    static QString text(MyTermView *v) { return v->term()->terminal()->allText(); }
    static void waitForText(MyTermView *v, const QString &wanted, int timeout = 15000)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(text(v).contains(wanted), qPrintable(text(v)), timeout);
    }
    static int count(MyTermView *v, const QString &what) { return int(text(v).count(what)); }

    // A saved host with its password, opened in a tab that has its shell.
    MyTermView *openHost(SSHAccountPtr *saved = nullptr)
    {
        auto host = SSHAccount::create(m_fixture.host, m_fixture.port, m_fixture.user);
        host->password = m_fixture.password;
        if (!findController<HostStorage>()->storageAccount(host))
            return nullptr;
        findController<HostsLogic>()->openTerm(host);
        if (!QTest::qWaitFor([this] { return currentView() != nullptr; }, 5000))
            return nullptr;
        MyTermView *v = currentView();
        if (!QTest::qWaitFor([v] { return v->term()->sshSession() != nullptr; }, 20000))
            return nullptr;
        UserInput::click(v->terminalWidget());
        if (!QTest::qWaitFor([v] { return v->terminalWidget()->hasFocus(); }, 5000))
            return nullptr;
        if (saved)
            *saved = host;
        return v;
    }

    // Ends the server side of the pane's connection, as a server restart or
    // a lost network would.
    void killServerSide(MyTermView *v)
    {
        QVERIFY(v->term()->sshClient());
        const quint16 port = v->term()->sshClient()->localPort();
        QList<pid_t> pids;
        // Right after the login the server hands the socket from one of its
        // processes to the next.
        QTRY_VERIFY_WITH_TIMEOUT(
            !(pids = SshFixture::processesServing(m_fixture.port, port)).isEmpty(), 5000);
        for (pid_t pid : pids)
            QCOMPARE(::kill(pid, SIGKILL), 0);
    }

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
        QApplication::setQuitOnLastWindowClosed(false);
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
        MyTerm::setReconnectTimings(ReconnectTimings{});
        m_app.stop();
    }

    void droppedConnectionComesBackInTheSamePane()
    {
        MyTermView *v = openHost();
        QVERIFY(v);
        QPointer<MyTerm> term = v->term();
        UserInput::type("seq -f 'before-%g' 1 120");
        UserInput::key(Qt::Key_Return);
        waitForText(v, QStringLiteral("\nbefore-120\n"));
        QTRY_VERIFY_WITH_TIMEOUT(term->termInfo()->parsedData().init, 20000);
        QVERIFY(term->terminal()->scrollbackCount() > 0);
        QSignalSpy stale(term->termInfo(), &TermInfo::staleChanged);

        killServerSide(v);
        QTRY_VERIFY_WITH_TIMEOUT(text(v).contains(QStringLiteral("reconnecting in ")), 10000);
        // While it waits the strip's figures are old: no load colours.
        QTRY_VERIFY(stale.count() >= 1);
        QCOMPARE(stale.first().first().toBool(), true);
        QTRY_VERIFY_WITH_TIMEOUT(!term->reconnecting() && term->sshSession(), 20000);
        QCOMPARE(stale.last().first().toBool(), false);

        // The same pane, with what it showed before the drop.
        QCOMPARE(currentView(), v);
        QCOMPARE(v->term(), term.data());
        QCOMPARE(tabs()->titles().size(), 1);
        QVERIFY2(text(v).contains(QStringLiteral("\nbefore-1\n")), qPrintable(text(v)));
        QVERIFY(text(v).contains(QStringLiteral("Connection closed")));
        QCOMPARE(count(v, QStringLiteral("Connect fail")), 0);

        QTRY_VERIFY(v->terminalWidget()->hasFocus());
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
        QCOMPARE(count(v, QStringLiteral("Connect fail: ")), 1);
        QCOMPARE(count(v, QStringLiteral("reconnecting (attempt")), 1);
        TextInputDialog::openDialog()->reject();
        QTRY_VERIFY(!TextInputDialog::openDialog() || !TextInputDialog::openDialog()->isVisible());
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
        QVERIFY(!text(v).contains(QStringLiteral("reconnecting in ")));
    }
};

QTEST_MAIN(TestSessionFlows)
#include "tst_session_flows.moc"
