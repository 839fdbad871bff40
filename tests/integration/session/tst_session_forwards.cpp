/*
 * Runs real terminal sessions against the sshd fixture and checks port forwards, agent forwarding
 * and X11 forwarding, each on a direct route and through a jump host. initTestCase runs first and
 * leaves the storage, the random page and the web server's port for the tests to share. A test
 * then builds an account with host(), opens a MyTerm on it, waits for the connection and works
 * from both ends: local programs through runToEnd, the remote shell through shellShows. Programs
 * started here inherit this process's environment, so the agent and X11 tests change variables for
 * a while and restore them through scope guards.
 */
#include "core/host_storage.h"
#include "session/my_term.h"
#include "session/session_forwards.h"
#include "ssh/port_forward.h"
#include "ssh_fixture.h"
#include "test_prompts.h"
#include "vt/terminal_model.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace std::chrono_literals;

namespace {

// A program run beside the test (an HTTP server, an agent, an X server),
// ended with the test.
struct Daemon
{
    QProcess process;
    ~Daemon()
    {
        process.kill();
        // Waits, for at most three seconds, until the killed child is gone, so the QProcess member
        // is not destroyed while it still runs.
        process.waitForFinished(3000);
    }
};

// Runs a program to its end without blocking the loop the session runs on.
QByteArray runToEnd(const QString &program, const QStringList &arguments, bool *ok = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForStarted(5000);
    // The waiting keeps events flowing because curl talks to forwards served by this same process.
    // A blocking wait would leave its request unanswered until curl gave up.
    const bool ended =
        QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000);
    if (!ended)
        process.kill();
    // A run cut off by the time limit counts as failed whatever exit code is reported; the output
    // read so far is still returned.
    if (ok)
        *ok = ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return process.readAllStandardOutput();
}

} // namespace

class TestSessionForwards : public QObject
{
    Q_OBJECT

private:
    SshFixture m_fixture;
    QTemporaryDir m_data;
    HostStorage *m_storage = nullptr;
    // Declared after m_data and so destroyed before it: the web server is ended before the
    // directory it serves is removed.
    Daemon m_http;
    // Zero until the web server has printed its port; initTestCase polls for that.
    quint16 m_httpPort = 0;
    // Ends in a random number, so a matching body must come from this run's server and not from
    // some other one.
    QByteArray m_page;

    // Only "jump" adds a second account; any other route gives a plain direct one. The target
    // refers to its jump host by uuid alone, so the jump account is put in m_storage, the same
    // storage the tests hand to MyTerm.
    SSHAccountPtr host(const QString &route)
    {
        auto host = SSHAccount::create(m_fixture.host, m_fixture.port, m_fixture.user);
        host->password = m_fixture.password;
        host->name = QStringLiteral("target");
        if (route == u"jump") {
            // The alternate server carries the session to the main one.
            auto jump = SSHAccount::create(m_fixture.host, m_fixture.altPort, m_fixture.user);
            jump->name = QStringLiteral("alt-jump");
            jump->password = m_fixture.password;
            m_storage->storageAccount(jump);
            host->jumpHost = jump->uuid;
        }
        return host;
    }

    static bool waitConnected(MyTerm *term)
    {
        // The state is looked at before waiting, because a signal sent before the spy existed
        // would never be seen by wait().
        QSignalSpy spy(term, &MyTerm::connectedChanged);
        return term->connected() || spy.wait(20000);
    }

    // Called by each test's _data function, so every test runs once per row. The values must match
    // what host() compares against.
    static void addRoutes()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("direct") << "direct";
        QTest::newRow("through a jump host") << "jump";
    }

    // Types a command into the session's shell and waits for what it
    // prints (a pattern the typed line itself does not match).
    static bool shellShows(MyTerm *term, const QByteArray &command, const QString &pattern,
                           int timeoutMs = 15000)
    {
        term->terminal()->sendText(command + "\r");
        const QRegularExpression printed(pattern);
        // Line breaks are taken out first, so a marker that wraps at the edge of the screen still
        // matches.
        return QTest::qWaitFor(
            [&] { return term->terminal()->allText().remove(u'\n').contains(printed); }, timeoutMs);
    }

private slots:
    void initTestCase()
    {
        const QStringList missing = SshFixture::load(m_fixture);
        QVERIFY2(missing.isEmpty(),
                 qPrintable("sshd fixture not running; missing " + missing.join(", ")));
        QVERIFY(m_data.isValid());
        m_storage = new HostStorage(m_data.filePath("store.db"), this);
        m_storage->onInit();
        MyTerm::setMonitorInterval(2s);
        QDir(m_data.path()).mkdir("www");
        m_page = QByteArray("forwarded page ") +
                 QByteArray::number(QRandomGenerator::global()->generate());
        QFile page(m_data.filePath("www/page"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write(m_page);
        page.close();
        m_http.process.setProcessChannelMode(QProcess::MergedChannels);
        // Port 0 lets the system pick a free port, which is then read from the server's greeting;
        // -u keeps that line from being held in a buffer. The server listens on loopback only, so
        // the sshd must share this machine's loopback for the forwards to reach it.
        m_http.process.start("python3", {"-u", "-m", "http.server", "--bind", "127.0.0.1",
                                         "--directory", m_data.filePath("www"), "0"});
        QVERIFY(m_http.process.waitForStarted(5000));
        QByteArray out;
        QVERIFY(QTest::qWaitFor(
            [&] {
                out += m_http.process.readAll();
                const auto m = QRegularExpression("port (\\d+)").match(QString::fromLatin1(out));
                if (m.hasMatch())
                    m_httpPort = quint16(m.captured(1).toUInt());
                return m_httpPort != 0;
            },
            10000));
    }

    void savedForwardsStartWithTheSession_data() { addRoutes(); }
    void savedForwardsStartWithTheSession()
    {
        QFETCH(QString, route);
        auto account = host(route);
        account->forwards = QStringLiteral("L 0:127.0.0.1:%1\nD 0\nR 0:127.0.0.1:%1\n"
                                           "L 0:localhost:%1 manual")
                                .arg(m_httpPort);
        std::unique_ptr<MyTerm> term(new MyTerm(account, "fixture", false, m_storage));
        SessionForwards *forwards = term->forwards();
        QCOMPARE(forwards->forwards().size(), 4);
        QVERIFY(waitConnected(term.get()));
        PortForward *local = forwards->forwards()[0];
        PortForward *dynamic = forwards->forwards()[1];
        PortForward *remote = forwards->forwards()[2];
        PortForward *manual = forwards->forwards()[3];
        QTRY_COMPARE(local->state(), PortForward::State::Listening);
        QTRY_COMPARE(dynamic->state(), PortForward::State::Listening);
        QTRY_COMPARE(remote->state(), PortForward::State::Listening);
        // Checked after the other three are listening, so Stopped means it was left out, not
        // merely that its turn had not come.
        QCOMPARE(manual->state(), PortForward::State::Stopped);

        bool ok = false;
        QByteArray body =
            runToEnd("curl",
                     {"-sS", "--max-time", "15",
                      QStringLiteral("http://127.0.0.1:%1/page").arg(local->listenPort())},
                     &ok);
        QVERIFY(ok);
        QCOMPARE(body, m_page);
        // With --socks5-hostname curl passes the name "localhost" on unresolved, so the proxy side
        // is tested with a host name and not just an address.
        body = runToEnd("curl",
                        {"-sS", "--max-time", "15", "--socks5-hostname",
                         QStringLiteral("127.0.0.1:%1").arg(dynamic->listenPort()),
                         QStringLiteral("http://localhost:%1/page").arg(m_httpPort)},
                        &ok);
        QVERIFY(ok);
        QCOMPARE(body, m_page);
        // The remote forward, from the server's side.
        QVERIFY(shellShows(term.get(),
                           QStringLiteral("printf 'GET /page HTTP/1.0\\r\\n\\r\\n' | nc -N "
                                          "127.0.0.1 %1 | tail -c 40; echo; echo nc-$((40+2))")
                               .arg(remote->listenPort())
                               .toUtf8(),
                           QStringLiteral("nc-42")));
        // The page is at most 25 bytes, 15 of text and up to ten digits, so the 40-byte tail holds
        // it whole and these 20 characters include the full number.
        QVERIFY(term->terminal()->allText().contains(QString::fromLatin1(m_page.right(20))));

        // Started by hand; it starts again after a reconnect, as do the others.
        forwards->start(manual);
        QCOMPARE(manual->state(), PortForward::State::Listening);
        // States are recorded from the signal because the stop between two connections may be too
        // short for polling to catch.
        QList<PortForward::State> seen;
        const QMetaObject::Connection watching =
            connect(manual, &PortForward::changed, manual,
                    [&seen, manual] { seen.append(manual->state()); });
        // The lambda holds a reference to seen, which is destroyed before term. Disconnecting on
        // every way out keeps a late change during teardown from writing to a dead list.
        const auto stopWatching = qScopeGuard([watching] { disconnect(watching); });
        term->reconnect();
        // Stopped with the old connection, then listening on the new one.
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains(PortForward::State::Stopped) &&
                                     manual->state() == PortForward::State::Listening,
                                 20000);
        QTRY_VERIFY2_WITH_TIMEOUT(remote->state() == PortForward::State::Listening,
                                  qPrintable(remote->error()), 20000);
        body = runToEnd("curl",
                        {"-sS", "--max-time", "15",
                         QStringLiteral("http://127.0.0.1:%1/page").arg(manual->listenPort())},
                        &ok);
        QVERIFY(ok);
        QCOMPARE(body, m_page);
        term->stopMonitor();
    }

    void agentForwarding_data() { addRoutes(); }
    void agentForwarding()
    {
        QFETCH(QString, route);
        // A private agent holding one key.
        const QString socket = m_data.filePath("agent.sock");
        // The previous row's agent was killed and could not remove its socket. A leftover file
        // would end the wait below before the new agent is ready.
        QFile::remove(socket);
        Daemon agent;
        // -D keeps the agent in the foreground, so the process that Daemon kills is the agent
        // itself.
        agent.process.start("ssh-agent", {"-D", "-a", socket});
        QVERIFY(agent.process.waitForStarted(5000));
        QTRY_VERIFY(QFile::exists(socket));
        const QByteArray previous = qgetenv("SSH_AUTH_SOCK");
        qputenv("SSH_AUTH_SOCK", socket.toUtf8());
        const auto restore = qScopeGuard([&] { qputenv("SSH_AUTH_SOCK", previous); });
        bool ok = false;
        runToEnd("ssh-add", {m_fixture.keyEcdsa}, &ok);
        QVERIFY(ok);
        const QByteArray listed = runToEnd("ssh-add", {"-l"}, &ok);
        QVERIFY(ok && listed.contains("ecdsa-openssh"));

        // The run without forwarding shows that the server cannot reach the key by itself, so
        // success in the second run must come from forwarding.
        for (const bool forwarded : {false, true}) {
            auto account = host(route);
            account->agentForwarding = forwarded;
            std::unique_ptr<MyTerm> term(new MyTerm(account, "fixture", false, m_storage));
            QVERIFY(waitConnected(term.get()));
            QVERIFY(shellShows(term.get(), "ssh-add -l; echo agent-rc=$?-$((6*7))",
                               "agent-rc=\\d+-42"));
            const QString screen = term->terminal()->allText();
            if (forwarded) {
                QVERIFY2(screen.contains("ecdsa-openssh") && screen.contains("agent-rc=0-42"),
                         qPrintable(screen));
                QTRY_VERIFY(term->forwards()->agentStatus().contains("1 use"));
            } else {
                QVERIFY2(!screen.contains("ecdsa-openssh") && !screen.contains("agent-rc=0-42"),
                         qPrintable(screen));
                QVERIFY(term->forwards()->agentStatus().isEmpty());
            }
            term->stopMonitor();
        }
    }

    void x11Forwarding_data() { addRoutes(); }
    void x11Forwarding()
    {
        QFETCH(QString, route);
        // A private X server that wants a cookie.
        int number = 170;
        // Either a socket or a lock file marks a display as taken: if X170 exists, 171 is tried
        // next.
        while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
               QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            ++number;
        const QString display = QStringLiteral(":%1").arg(number);
        const QString authority = m_data.filePath("Xauthority");
        QFile::remove(authority);
        bool ok = false;
        // A 64-bit number gives at most 16 hex digits; padding on the left with 7s makes the 32
        // digits of a 128-bit cookie.
        const QByteArray cookie = QByteArray::number(QRandomGenerator::global()->generate64(), 16)
                                      .rightJustified(32, '7');
        runToEnd("xauth", {"-f", authority, "add", display, "MIT-MAGIC-COOKIE-1", cookie}, &ok);
        QVERIFY(ok);
        Daemon xvfb;
        // -noreset: like a desktop with its window manager, it does not start
        // over (dropping the cookies it generated) whenever no client is left.
        xvfb.process.start("Xvfb", {display, "-auth", authority, "-nolisten", "tcp", "-noreset",
                                    "-screen", "0", "800x600x24"});
        QVERIFY(xvfb.process.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)),
                                 10000);
        const QByteArray oldDisplay = qgetenv("DISPLAY");
        const QByteArray oldAuthority = qgetenv("XAUTHORITY");
        qputenv("DISPLAY", display.toUtf8());
        qputenv("XAUTHORITY", authority.toUtf8());
        const auto restore = qScopeGuard([&] {
            qputenv("DISPLAY", oldDisplay);
            qputenv("XAUTHORITY", oldAuthority);
        });
        // Locally the cookie is needed: without it the server says no.
        {
            QProcess bare;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Without XAUTHORITY, X clients fall back to .Xauthority in the home directory. HOME
            // therefore points to m_data, where the file is named without the dot and is not
            // found.
            env.remove("XAUTHORITY");
            env.insert("HOME", m_data.path());
            bare.setProcessEnvironment(env);
            bare.start("xdpyinfo", {});
            QVERIFY(bare.waitForFinished(10000));
            QVERIFY(bare.exitCode() != 0);
        }

        auto account = host(route);
        account->x11Forwarding = true;
        std::unique_ptr<MyTerm> term(new MyTerm(account, "fixture", false, m_storage));
        QVERIFY(waitConnected(term.get()));
        QVERIFY(shellShows(term.get(),
                           "xdpyinfo >xdpy.out; echo x11-rc=$?-$((6*7)) xtest=$(grep -c XTEST "
                           "xdpy.out); grep -E 'name of display|dimensions' xdpy.out",
                           "x11-rc=\\d+-42 xtest=\\d+"));
        // These lines are printed after the marker that shellShows waits for, so they need a wait
        // of their own.
        QTRY_VERIFY2(term->terminal()->allText().contains("dimensions:"),
                     qPrintable(term->terminal()->allText()));
        const QString screen = term->terminal()->allText();
        QVERIFY2(screen.contains("dimensions:    800x600 pixels") && screen.contains("x11-rc=0-42"),
                 qPrintable(screen));
        // Untrusted, as ssh -X: the server's programs do not get XTEST (no
        // faked input into other windows), which a trusted client sees.
        QVERIFY2(screen.contains("xtest=0"), qPrintable(screen));
        QVERIFY(runToEnd("xdpyinfo", {}).contains("XTEST"));
        QVERIFY2(screen.contains("name of display:    localhost:"), qPrintable(screen));
        QVERIFY(term->forwards()->x11Status().contains("untrusted"));
        QVERIFY(term->forwards()->x11Status().contains("1 window"));
        // The server never saw the real cookie.
        const auto listed = QCoro::waitFor(term->sshClient()->exec("xauth list"));
        QVERIFY(listed.ok());
        // An empty list would pass the next check without proving anything.
        QVERIFY(!listed->output.isEmpty());
        QVERIFY(!listed->output.contains(cookie));
        term->stopMonitor();
    }
};

// The test process itself needs no display, since only the programs it starts talk to the X
// server.
QTEST_GUILESS_MAIN(TestSessionForwards)
#include "tst_session_forwards.moc"
