/*
 * Opens whole terminal sessions against sshd servers on this machine, and local shells, and checks
 * what a user would notice: screen text, dialogs, monitor figures, open sockets and the servers'
 * logs. A test builds a host record, opens a session for it and watches its signals and screen
 * while the event loop runs. Questions the session asks are answered from lists that init() renews
 * before each row, so answers are queued before the session gets to the question. The host store,
 * the known-hosts file and the static timings are shared between tests. init() resets three of
 * those timings; a test that changes the others puts them back itself.
 */
#include "core/confirm_prompt.h"
#include "core/host_storage.h"
#include "core/secure_item.h"
#include "core/shell_quote.h"
#include "core/text_input_prompt.h"
#include "core/uuid.h"
#include "platform/local_pty.h"
#include "session/local_shell.h"
#include "session/monitor_loop.h"
#include "session/my_term.h"
#include "session/server_monitor.h"
#include "session/ssh_connector.h"
#include "session/term_info.h"
#include "ssh/known_hosts.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_shell_channel.h"
#include "ssh_fixture.h"
#include "test_prompts.h"
#include "vt/terminal_model.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Answers the dialogs a session asks for, in order, and records each request.
struct DialogScript
{
    struct Request
    {
        QString title;
        QString message;
        QList<TextInputPrompt::Field> fields;
    };
    // Used up from the front, one for each dialog. std::nullopt stands for a cancelled dialog, and
    // so does an empty list.
    QList<std::optional<QStringList>> answers;
    QList<Request> requests;

    // The callback captures `this`, so the script has to stay where it is while installed. init()
    // therefore assigns a fresh script to the member and installs that same member again.
    void install()
    {
        TestPrompts::take().onTextInput = [this](QString title, QString message,
                                                 QList<TextInputPrompt::Field> fields) {
            requests.append({title, message, fields});
            std::optional<QStringList> answer;
            if (!answers.isEmpty())
                answer = answers.takeFirst();
            return ready(answer);
        };
    }
    // Wraps an answer that is already known in the coroutine task the prompt hook has to return.
    // The parameter is taken by value so that the coroutine owns it.
    static QCoro::Task<std::optional<QStringList>> ready(std::optional<QStringList> answer)
    {
        co_return answer;
    }
};

// Answers yes/no questions in order (no when out of answers) and records them.
struct ConfirmScript
{
    // Used up from the front, one for each question.
    QList<bool> answers;
    QStringList messages;
    QStringList okTexts;
    QList<ConfirmPrompt::Risk> risks;

    void install()
    {
        TestPrompts::take().onConfirm = [this](QString, QString message, QString, QString okText,
                                               ConfirmPrompt::Risk risk) {
            messages.append(message);
            okTexts.append(okText);
            risks.append(risk);
            // The emptiness check has to come first: it cuts the expression short, so takeFirst()
            // is not called on an empty list and the answer is no.
            return ready(!answers.isEmpty() && answers.takeFirst());
        };
    }
    static QCoro::Task<bool> ready(bool answer) { co_return answer; }
};

QString screenText(MyTerm *term)
{
    return term->terminal()->allText();
}

// Everything the terminal showed at any moment, wrapped lines joined: status
// lines vanish when the shell's screen is cleared.
struct ScreenHistory
{
    QStringList shots;
    // Records from this call on, so it is called right after a session is opened, before the event
    // loop has had a turn to bring further status lines.
    void watch(MyTerm *term)
    {
        TerminalModel *model = term->terminal();
        QObject::connect(model, &TerminalModel::contentChanged, model,
                         [this, model] { shots.append(model->allText().remove(u'\n')); });
    }
    bool showed(const QString &text) const
    {
        return std::any_of(shots.begin(), shots.end(),
                           [&](const QString &shot) { return shot.contains(text); });
    }
};

// Our own TCP connections to that port, half-closed ones included.
int ownSocketsTo(quint16 port)
{
    // The kernel's table lists the sockets of other processes as well, so it is narrowed down to
    // the inodes that this process itself has open.
    return int((SshFixture::socketInodes(QStringLiteral("/proc/self/net/"), port, true) &
                SshFixture::socketsHeldBy(QStringLiteral("self")))
                   .size());
}

// Whether the process is the ancestor or one of its descendants.
bool descendsFrom(pid_t pid, pid_t ancestor)
{
    // Climbs the parent chain, starting with the process itself. It gives up at process 1, after
    // 16 steps or when a process is gone. A status text without a parent line yields an empty
    // capture, which converts to 0 and ends the loop with false.
    for (int depth = 0; pid > 1 && depth < 16; ++depth) {
        if (pid == ancestor)
            return true;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        const QString text = QString::fromLatin1(status.readAll());
        const QRegularExpression parent(QStringLiteral("PPid:\\s+(\\d+)"));
        pid = pid_t(parent.match(text).captured(1).toInt());
    }
    return false;
}

// Stopped processes go on again whatever the test's outcome.
struct Stopped
{
    QList<pid_t> pids;
    void stop()
    {
        // SIGSTOP cannot be caught or ignored. The processes fall silent while the kernel keeps
        // their TCP connections open, just as with a server that hangs.
        for (pid_t pid : pids)
            ::kill(pid, SIGSTOP);
    }
    void resume()
    {
        // std::exchange empties the list as it hands it over, so the destructor sends no second
        // signal after a test has already called resume().
        for (pid_t pid : std::exchange(pids, {}))
            ::kill(pid, SIGCONT);
    }
    ~Stopped() { resume(); }
};

// Gets the expected fingerprint from ssh-keygen and so from outside the code under test. The
// result is empty if ssh-keygen fails or takes longer than 10 s.
QString keygenFingerprint(const QString &pubFile)
{
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                  QStringLiteral("-f"), pubFile});
    if (!keygen.waitForFinished(10000) || keygen.exitCode() != 0)
        return QString();
    // "256 SHA256:... comment (ED25519)"
    return QString::fromLatin1(keygen.readAllStandardOutput()).section(u' ', 1, 1);
}

// Sockets this process holds open.
int openSockets()
{
    int count = 0;
    // QDir::System is needed because these links lead to no ordinary file, for example
    // "socket:[12345]", and a plain listing would leave them out.
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System);
    for (const QString &fd : fds) {
        char target[64] = {};
        const QByteArray path = "/proc/self/fd/" + fd.toLatin1();
        // readlink() writes no terminating zero. The buffer is zeroed and one byte is kept back,
        // so the text ends in any case; a longer target is cut off, which does not matter for the
        // prefix.
        if (::readlink(path.constData(), target, sizeof target - 1) > 0 &&
            QByteArray(target).startsWith("socket:"))
            ++count;
    }
    return count;
}

// A loopback listener whose accept queue is full: the kernel drops further
// connection requests, so a connect to it stays in the TCP handshake, as with
// a host that does not answer.
struct StalledListener
{
    int listener = -1;
    // Kept open until the end: closing one could make room in the queue and let a later connect
    // through.
    QList<int> clients;
    quint16 port = 0;

    // Binds to port 0, so the kernel picks a free port, which getsockname() then reports. Returns
    // false if the set-up fails or if none of the connects hangs, in which case the listener is of
    // no use to a test.
    bool start()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(listener, 0) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return false;
        port = ntohs(address.sin_port);
        // Even with a backlog of 0 the kernel accepts some connections, and how many is not fixed.
        // So connects are made one after another until one gets no answer within 300 ms, with 16
        // as the limit.
        for (int i = 0; i < 16; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            clients << client;
            ::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address);
            // A connect that succeeds or fails makes the socket ready for POLLOUT. Only a return
            // of 0, the time-out, means that it is still in the handshake.
            pollfd wait{client, POLLOUT, 0};
            if (::poll(&wait, 1, 300) == 0)
                return true; // this one hangs: the queue is full
        }
        return false;
    }

    ~StalledListener()
    {
        for (int fd : std::as_const(clients))
            ::close(fd);
        if (listener >= 0)
            ::close(listener);
    }
};

// Runs a monitor command in the given folder of the server, as if the
// session's login folder were that one.
QCoro::Task<std::optional<QByteArray>> runIn(QPointer<SshConnection> client, QString folder,
                                             QString command, SshExecLimits limits)
{
    // The connection is held by a QPointer, so one that has been deleted meanwhile reads as null
    // here and gives no output, like a failed command.
    if (!client)
        co_return std::nullopt;
    // The quoting keeps the folder a single word whatever characters it has, and && keeps the
    // command from running in the login folder if cd fails.
    const QString line =
        QStringLiteral("cd ") + shellQuote(folder) + QStringLiteral(" && ") + command;
    const SshResult<SshExecResult> result = co_await client->exec(line, limits);
    if (!result)
        co_return std::nullopt;
    co_return result->output;
}

// A server monitor of the test's own over a connection of the test's own,
// its commands run in `folder` as if the session's login folder were that
// one. Commands that go out on channels of their own (not through the loop)
// are counted.
struct MonitorOnConnection
{
    // CommandByCommand leaves the monitor without a loop, so it sends each command through
    // runIn(). ThroughLoop hands it the connection for its loop; runIn() is then just the way
    // around a loop that cannot run.
    enum Cycles
    {
        CommandByCommand,
        ThroughLoop
    };

    MonitorOnConnection(SshConnection *connection, Cycles cycles,
                        const QString &folder = QDir::rootPath())
        : monitor(
              &info,
              [this, client = QPointer<SshConnection>(connection), folder](QString command,
                                                                           SshExecLimits limits) {
                  // Counted when the command is asked for, so one that fails later counts as well.
                  ++commandsRunAlone;
                  return runIn(client, folder, std::move(command), limits);
              },
              [] { return true; })
    {
        if (cycles == ThroughLoop)
            monitor.useLoop(
                [client = QPointer<SshConnection>(connection)] { return client.data(); });
    }

    // The order of the three members matters. The monitor gets a pointer to info, so it is made
    // after it and destroyed before it, and some tests unpack the struct by position as [info,
    // commandsRunAlone, monitor].
    TermInfo info;
    int commandsRunAlone = 0;
    ServerMonitor monitor;
};

// Lines of an sshd log written since `from` that start a session with a
// command (one per command channel) for the client's port.
int commandSessionsInLog(const QString &log, qint64 from, quint16 clientPort, const char *what)
{
    QFile file(log);
    // -1 keeps an unreadable log apart from a log without matches, so a comparison with an
    // expected count fails for it.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return -1;
    // The spaces on both sides make the number match whole: " port 4022 " is not found in "port
    // 40221".
    const QByteArray port = " port " + QByteArray::number(clientPort) + " ";
    int count = 0;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.contains(what) && line.contains(port))
            ++count;
    }
    return count;
}

// Cycles until the loop's top stream has settled either way.
void cycleUntilTopSettles(ServerMonitor &monitor, const QDeadlineTimer &deadline)
{
    // Settled means one of two things: keeping `top` running was given up as unsupported, or the
    // stream runs and the last cycle took its figures from it. When the deadline passes, this
    // simply returns, so the caller has to check the loop's state itself.
    while (!deadline.hasExpired()) {
        QCoro::waitFor(monitor.getSystemInfo());
        MonitorLoop *loop = monitor.loop();
        if (loop->isTopStreamUnsupported() ||
            (loop->isTopStreaming() && loop->lastCycleTopStreamed()))
            return;
        QTest::qWait(300);
    }
}

// Processes of the test user with this exact name.
int processesNamed(const QString &user, const QString &name)
{
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-u"), user, QStringLiteral("-x"), name});
    pgrep.waitForFinished(10000);
    // pgrep prints one process ID to a line. Dropping empty parts makes empty output count as 0
    // and not as 1.
    return QString::fromLatin1(pgrep.readAllStandardOutput())
        .split(u'\n', Qt::SkipEmptyParts)
        .size();
}

} // namespace

// The fixture offers a main server, an alternate one with its own host key that doubles as the
// jump host, and further ones whose `df` hangs or floods or that ask for a new password. Sessions
// made by open() are children of this object, so one left over by a failed check is still deleted
// in the end.
class TestMyTerm : public QObject
{
    Q_OBJECT
private:
    SshFixture m_fixture;
    // Holds the host store and the known-hosts files of the tests' own connections, and is removed
    // together with the test object.
    QTemporaryDir m_data;
    HostStorage *m_storage = nullptr;
    DialogScript m_dialogs;
    ConfirmScript m_confirms;

    SSHAccountPtr account(const QString &password)
    {
        auto host = SSHAccount::create(m_fixture.host, m_fixture.port, m_fixture.user);
        host->password = password;
        return host;
    }

    // The session starts connecting by itself, without a further call. Time-outs have to be set
    // and answers queued before this is called.
    MyTerm *open(SSHAccountPtr host, const QString &title = QStringLiteral("fixture"))
    {
        auto *term = new MyTerm(std::move(host), title, false, m_storage, this);
        return term;
    }

    // The alternate server, saved as the jump host the tests go through.
    SSHAccountPtr savedJump(const QString &password)
    {
        auto jump = SSHAccount::create(m_fixture.host, m_fixture.altPort, m_fixture.user);
        // The name matters: status lines and error messages are checked for "alt-jump".
        jump->name = QStringLiteral("alt-jump");
        jump->password = password;
        // A target names its jump host by uuid and the session looks it up among the saved hosts,
        // so a record that is not stored would be refused.
        m_storage->storageAccount(jump);
        return jump;
    }

    // The main server, reached through the given jump host.
    SSHAccountPtr viaJump(const SSHAccountPtr &jump, const QString &password)
    {
        auto host = account(password);
        host->name = QStringLiteral("target");
        host->jumpHost = jump->uuid;
        return host;
    }

    // Logs a connection of the test's own into the main server, with a
    // known-hosts file of that name in the test's folder.
    SshError loginOwn(SshConnection &connection, const char *knownHosts)
    {
        // With a file of their own, these connections leave alone the known hosts that the session
        // tests delete and count.
        connection.setKnownHostsFile(m_data.filePath(QString::fromLatin1(knownHosts)));
        return QCoro::waitFor(connectAndLogin(connection, m_fixture));
    }

    static bool waitConnected(MyTerm *term)
    {
        // The spy is made before connected() is read, so a change cannot slip in between. A
        // session that is already connected returns at once, as there would be no further signal
        // to wait for.
        QSignalSpy spy(term, &MyTerm::connectedChanged);
        return term->connected() || spy.wait(20000);
    }

private slots:
    // Runs once, before the first test. A failed check here ends the whole run, so a missing
    // fixture shows up as one clear message and not as a row of time-outs.
    void initTestCase()
    {
        const QStringList missing = SshFixture::load(m_fixture);
        QVERIFY2(missing.isEmpty(),
                 qPrintable("sshd fixture not running; missing " + missing.join(", ")));
        QVERIFY(m_data.isValid());
        m_storage = new HostStorage(m_data.filePath("store.db"), this);
        m_storage->onInit();
        // Short enough for several monitor cycles to fit into one test.
        MyTerm::setMonitorInterval(300ms);
        qputenv("KESTRUN_DATA_DIR", m_data.path().toUtf8());
    }

    // Runs before each data row. Fresh scripts drop unused answers and old records, and the
    // timings that tests shorten go back to their usual values. The monitor interval and the step
    // limits are not reset here: a test that changes them has to restore them.
    void init()
    {
        m_dialogs = DialogScript();
        m_dialogs.install();
        m_confirms = ConfirmScript();
        m_confirms.install();
        MyTerm::setConnectTimeout(10s);
        MyTerm::setKeepAliveInterval(15s);
        MyTerm::setReconnectTimings(ReconnectTimings{});
    }

    void passwordLoginClearsStatusLinesAndStartsMonitor()
    {
        MyTerm *term = open(account(m_fixture.password));
        QVERIFY(screenText(term).contains("Connecting....\n") ||
                screenText(term).startsWith("Connecting...."));
        QVERIFY(waitConnected(term));
        // The status lines are cleared after the login, so the screen is blank until the shell's
        // first output; the checks below wait for that.
        QTRY_VERIFY_WITH_TIMEOUT(!screenText(term).trimmed().isEmpty(), 10000);
        QVERIFY(!screenText(term).contains("Connecting...."));
        QVERIFY(!screenText(term).contains("Connected"));

        // The shell has to do the sum, so the echo of the typed line cannot pass for its output.
        // The other markers in these tests work in the same way.
        term->terminal()->sendText("echo kestrun-$((6*7))\r");
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term).contains("kestrun-42"), 10000);

        QTRY_VERIFY_WITH_TIMEOUT(term->termInfo()->parsedData().init, 20000);
        QCOMPARE(term->termInfo()->currentDirectory(), m_fixture.home);
        QVERIFY(!term->termInfo()->disks().isEmpty());
        QVERIFY(m_dialogs.requests.isEmpty());

        // The answer is yes for a folder only: a path that does not exist and a plain file such as
        // /etc/passwd both give no.
        QVERIFY(QCoro::waitFor(term->checkServerPathExist(m_fixture.home)));
        QVERIFY(!QCoro::waitFor(term->checkServerPathExist(m_fixture.home + "/.nope")));
        QVERIFY(!QCoro::waitFor(term->checkServerPathExist("/etc/passwd")));
        // The name holds a command substitution that must stay plain text. The server runs on this
        // machine, so if its shell had run the command, the file would be there for the next check
        // to find.
        QVERIFY(!QCoro::waitFor(term->checkServerPathExist("/tmp/$(touch /tmp/kestrun-pwned)")));
        QVERIFY(!QFile::exists("/tmp/kestrun-pwned"));

        // Stopping empties the state at once; the checks that follow do not wait for the event
        // loop.
        term->stopMonitor();
        QVERIFY(!term->termInfo()->present());
        QVERIFY(term->termInfo()->disks().isEmpty());
        delete term;
    }

    void resizeReachesTheShell()
    {
        MyTerm *term = open(account(m_fixture.password));
        QVERIFY(waitConnected(term));
        // 120 columns by 40 rows; stty prints the rows first, hence "40 120".
        term->terminal()->resize(120, 40, 960, 640);
        term->terminal()->sendText("stty size\r");
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term).contains("40 120"), 10000);
        delete term;
    }

    void wrongPasswordAsksAgainAndConnectsInTheSameSession()
    {
        // The dialog has two fields, so the answer is the user name and then the password. It is
        // queued before the session opens because the question follows directly on the first
        // refusal.
        m_dialogs.answers.append(QStringList{m_fixture.user, m_fixture.password});
        MyTerm *term = open(account("wrong-password"));
        QSignalSpy failed(term, &MyTerm::connectFailed);
        QVERIFY(failed.wait(20000));
        QVERIFY(failed.first().first().value<SshError>().isAuthFailure());
        // Read right after the failure, while the status lines are still there; a successful login
        // clears them.
        const QString lines = screenText(term);
        QVERIFY2(lines.contains("Connecting...."), qPrintable(lines));
        // "Connected" refers to the connection and not to the login, so it is shown even though
        // the password is refused afterwards.
        QVERIFY(lines.contains("Connected"));
        QVERIFY(lines.contains("Connect fail: "));

        QVERIFY(waitConnected(term));
        QCOMPARE(m_dialogs.requests.size(), 1);
        // The title means "verification failed".
        QCOMPARE(m_dialogs.requests[0].title, QStringLiteral("验证失败"));
        QCOMPARE(m_dialogs.requests[0].fields[0].initial, m_fixture.user);
        QVERIFY(!m_dialogs.requests[0].fields[0].hidden);
        QVERIFY(m_dialogs.requests[0].fields[1].hidden);
        // What was entered serves this session only; the host record keeps
        // its own password.
        QCOMPARE(term->account()->password.value_or(QString()), QStringLiteral("wrong-password"));
        // The user name comes back visible for correction, while the password field is hidden.
        QCOMPARE(term->userName(), m_fixture.user);
        QTRY_VERIFY_WITH_TIMEOUT(!screenText(term).contains("Connect fail"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(term->termInfo()->parsedData().init, 20000);
        term->stopMonitor();
        delete term;
    }

    // No answer is queued, so the dialog counts as cancelled. That must end the matter: no second
    // attempt, no second dialog, and the reason stays on the screen.
    void cancelledCredentialsLeaveTheFailure()
    {
        MyTerm *term = open(account("wrong-password"));
        QSignalSpy failed(term, &MyTerm::connectFailed);
        QVERIFY(failed.wait(20000));
        QTest::qWait(300);
        QCOMPARE(m_dialogs.requests.size(), 1);
        QCOMPARE(failed.size(), 1);
        QVERIFY(!term->connected());
        QVERIFY(screenText(term).contains("Connect fail: "));
        delete term;
    }

    void socketFailuresAskNothing_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("closed port") << false;
        QTest::newRow("silent peer") << true;
    }

    void socketFailuresAskNothing()
    {
        QFETCH(bool, silent);
        QTcpServer listener;
        // The system picks a free port. If the server goes on listening, the TCP connect succeeds
        // but no SSH greeting comes, and the attempt runs into the 700 ms limit. If it is closed,
        // the port refuses at once.
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        const quint16 port = listener.serverPort();
        if (!silent)
            listener.close();
        MyTerm::setConnectTimeout(700ms);
        auto host = SSHAccount::create("127.0.0.1", port, m_fixture.user);
        host->password = m_fixture.password;
        MyTerm *term = open(host);
        QSignalSpy failed(term, &MyTerm::connectFailed);
        QVERIFY(failed.wait(5000));
        QVERIFY(failed.first().first().value<SshError>().isSocketError());
        QVERIFY(screenText(term).contains("Connect fail: "));
        // Neither case gets past the SSH greeting, so the line that reports a connection must not
        // appear.
        QVERIFY(!screenText(term).contains("Connected"));
        QTest::qWait(100);
        // Other credentials would not help against a socket error, so no dialog may come up, not
        // even a moment later.
        QVERIFY(m_dialogs.requests.isEmpty());
        delete term;
    }

    void credentialRules_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::newRow("keyboard-interactive wins over a key") << "kbd";
        QTest::newRow("blank key reference means password") << "blank-key";
        QTest::newRow("stored key with Windows line ends") << "crlf-key";
    }

    void credentialRules()
    {
        QFETCH(QString, rule);
        auto host = account(m_fixture.password);
        if (rule == "kbd") {
            // The stored key does not exist and the password is wrong, so only the answer from the
            // dialog can log in. The missing key must not make the attempt fail.
            host->keyBoard = true;
            host->keyPath = QStringLiteral("no-such-key");
            host->password = QStringLiteral("wrong-password");
            // The keyboard-interactive password dialog answers with the real one.
            m_dialogs.answers.append(QStringList{m_fixture.password});
        } else if (rule == "blank-key") {
            // A reference made of blanks counts as none, so the login uses the record's password,
            // which is the right one here.
            host->keyPath = QStringLiteral("   ");
        } else {
            // The text gets \r\n line ends. The password set below is wrong, so the login works
            // only if the key is read in spite of them.
            QString pem = QString::fromUtf8(SshFixture::readFile(m_fixture.keyRsaPem));
            pem.replace("\n", "\r\n");
            auto key = std::make_shared<SecureItem>("crlf", "pem", pem.size(), pem, "", 0, false);
            m_storage->storageSecure(key);
            host->keyPath = key->uuid;
            host->password = QStringLiteral("wrong-password");
        }
        MyTerm *term = open(host);
        QSignalSpy failed(term, &MyTerm::connectFailed);
        QVERIFY2(waitConnected(term), qPrintable(screenText(term)));
        // No failure on the way: the right method has to be chosen in the first attempt and not
        // after a refused one.
        QCOMPARE(failed.size(), 0);
        if (rule == "kbd") {
            QCOMPARE(m_dialogs.requests.size(), 1);
            QCOMPARE(m_dialogs.requests[0].title, QStringLiteral("Authentication"));
            // The message means "please enter the password".
            QCOMPARE(m_dialogs.requests[0].message, QStringLiteral("请输入密码"));
        } else {
            QVERIFY(m_dialogs.requests.isEmpty());
        }
        term->stopMonitor();
        delete term;
    }

    // The stored key is looked up only after the connection stands, so "Connected" comes before
    // the failure line. A key that is not in the store is no refused login either, so no
    // credentials are asked for.
    void missingStoredKeyFailsAfterConnected()
    {
        auto host = account(m_fixture.password);
        host->keyPath = QStringLiteral("0000-not-stored");
        MyTerm *term = open(host);
        QSignalSpy failed(term, &MyTerm::connectFailed);
        QVERIFY(failed.wait(20000));
        const QString lines = screenText(term);
        QVERIFY(lines.indexOf("Connected") < lines.indexOf("Connect fail: "));
        QVERIFY(m_dialogs.requests.isEmpty());
        delete term;
    }

    void reconnectingKeepsOneMonitorTimer()
    {
        MyTerm *term = open(account(m_fixture.password));
        QVERIFY(waitConnected(term));
        for (int i = 0; i < 2; ++i) {
            // Connects the same session object again, without closing it first.
            term->initTerm();
            QTRY_VERIFY_WITH_TIMEOUT(term->sshSession() != nullptr, 20000);
        }
        // A timer made anew for each connection would leave three here, one from the opening and
        // two from the loop, and cycles would start three times as often.
        QCOMPARE(term->monitor()->findChildren<QTimer *>(Qt::FindDirectChildrenOnly).size(), 1);
        QVERIFY(term->monitorTimer()->isActive());
        term->terminal()->sendText("echo again-$((2+3))\r");
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term).contains("again-5"), 10000);
        term->stopMonitor();
        delete term;
    }

    void serverThatStopsAnsweringIsNoticed()
    {
        MyTerm::setKeepAliveInterval(300ms);
        // A server that answers again before the reconnect is due keeps its
        // session.
        ReconnectTimings slow;
        // Far longer than the server is stopped below, so no reconnect falls due in the meantime.
        slow.first = 20s;
        MyTerm::setReconnectTimings(slow);
        std::unique_ptr<MyTerm> owner(open(account(m_fixture.password)));
        MyTerm *term = owner.get();
        QVERIFY(waitConnected(term));
        // Only keep-alives and their answers travel from here on.
        term->stopMonitor();
        term->terminal()->sendText("echo ready-$((1+1))\r");
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term).contains("ready-2"), 10000);
        // 1.5 s hold about five keep-alives at 300 ms each. A server that answers them must not be
        // reported as silent.
        QTest::qWait(1500);
        QVERIFY2(!screenText(term).contains("server not responding"), qPrintable(screenText(term)));

        Stopped server;
        // Finds the processes behind this one connection by the client's local port, so the
        // fixture's other connections go on undisturbed.
        server.pids = SshFixture::processesServing(m_fixture.port, term->sshClient()->localPort());
        QVERIFY(!server.pids.isEmpty());
        server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term).contains("server not responding"), 5000);
        // Silence alone does not end the session; the user is told about it, and the connection is
        // kept.
        QVERIFY(term->connected());
        // Sent while the server is stopped. The bytes wait on the way, so the output must be
        // missing now and must appear after the resume without being typed again.
        term->terminal()->sendText("echo back-$((6*7))\r");
        QTest::qWait(300);
        QVERIFY(!screenText(term).contains("back-42"));

        server.resume();
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term).contains("server answers again"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term).contains("back-42"), 10000);
        // An answer in time makes a reconnect needless, so none may be under way or announced.
        QVERIFY(!term->reconnecting());
        QVERIFY(!screenText(term).contains("reconnecting ("));
    }

    void refusedLoginsLeaveNoSocket_data()
    {
        // "attempts" is how often each session must report a failure before it rests.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("attempts");
        QTest::newRow("wrong password, retried, then cancelled") << "password" << 3;
        QTest::newRow("unreadable stored key") << "key" << 1;
        QTest::newRow("peer that never speaks SSH") << "timeout" << 1;
    }

    void refusedLoginsLeaveNoSocket()
    {
        QFETCH(QString, failure);
        QFETCH(int, attempts);
        constexpr int sessions = 3;
        // Lives until the end of the test. In the "timeout" case it takes connections but does not
        // answer them; the other cases leave it unused.
        QTcpServer silent;
        auto host = account(m_fixture.password);
        if (failure == "password") {
            host->password = QStringLiteral("wrong-password");
            for (int s = 0; s < sessions; ++s) {
                // For three attempts this queues two wrong answers and then a cancel. The record's
                // own password fails first, each wrong answer fails once more, and the third
                // dialog is cancelled: 1 + 2 = 3 failures.
                for (int i = 1; i < attempts; ++i)
                    m_dialogs.answers.append(QStringList{m_fixture.user, "wrong-again"});
                m_dialogs.answers.append(std::nullopt);
            }
        } else if (failure == "key") {
            auto key = std::make_shared<SecureItem>("garbage", "pem", 9, "not a key", "", 0, false);
            m_storage->storageSecure(key);
            host->keyPath = key->uuid;
        } else {
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            host->port = silent.serverPort();
            MyTerm::setConnectTimeout(700ms);
        }
        const quint16 port = quint16(host->port);
        // Sessions of earlier cases go with the event loop's deferred deletes.
        QTRY_COMPARE(ownSocketsTo(port), 0);

        std::vector<std::unique_ptr<MyTerm>> terms;
        for (int s = 0; s < sessions; ++s) {
            // Each session fails all its attempts before the next one starts.
            auto copy = std::make_shared<SSHAccount>(*host);
            terms.emplace_back(open(copy, QStringLiteral("refused-%1").arg(s)));
            QSignalSpy failed(terms.back().get(), &MyTerm::connectFailed);
            // Waiting for the exact number makes sure that the session has used up its own
            // answers, as the next one takes from the same list.
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), attempts, 30000);
        }
        QTest::qWait(200);
        for (const auto &term : terms)
            QVERIFY(!term->connected());
        // The failed sessions are still open (their tabs would be): nothing of
        // theirs may hold a connection.
        QCOMPARE(ownSocketsTo(port), 0);
    }

    void firstSightOfAHostKeyIsShown()
    {
        // Without the file the key counts as new; a file from an earlier test could already hold
        // it.
        QFile::remove(KnownHosts::defaultPath());
        const QString fingerprint = keygenFingerprint(m_fixture.hostKeyPub);
        QVERIFY2(fingerprint.startsWith("SHA256:"), qPrintable(fingerprint));
        const QString line = "Host key ssh-ed25519 " + fingerprint + " remembered";

        std::unique_ptr<MyTerm> term(open(account(m_fixture.password)));
        ScreenHistory first;
        first.watch(term.get());
        QVERIFY(waitConnected(term.get()));
        QVERIFY2(first.showed(line), qPrintable(first.shots.join("\n----\n")));
        // With the default setting a new key is remembered and announced, but no question is
        // asked.
        QVERIFY(m_confirms.messages.isEmpty());

        // A key already remembered is not announced again.
        term.reset(open(account(m_fixture.password)));
        ScreenHistory second;
        second.watch(term.get());
        QVERIFY(waitConnected(term.get()));
        QVERIFY(!second.showed("Host key"));
    }

    void changedHostKey_data()
    {
        QTest::addColumn<bool>("trust");
        QTest::newRow("user trusts the new key") << true;
        QTest::newRow("user declines") << false;
    }

    void changedHostKey()
    {
        QFETCH(bool, trust);
        // The alternate server poses as a host remembered with the main
        // server's key.
        const QString knownHosts = KnownHosts::defaultPath();
        const QByteArray mainPub = SshFixture::readFile(m_fixture.hostKeyPub).trimmed();
        const QByteArray altPub = SshFixture::readFile(m_fixture.altHostKeyPub).trimmed();
        // An address with a port is written as [host]:port in the known-hosts file, followed by a
        // blank and the key.
        const QByteArray hostField =
            QStringLiteral("[%1]:%2 ").arg(m_fixture.host).arg(m_fixture.altPort).toUtf8();
        {
            QFile file(knownHosts);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The first two fields of a public key file are the key type and the key itself; the
            // comment behind them is left out.
            file.write(hostField + mainPub.split(' ').mid(0, 2).join(' ') + '\n');
        }
        const QByteArray before = SshFixture::readFile(knownHosts);
        const QString oldFingerprint = keygenFingerprint(m_fixture.hostKeyPub);
        const QString newFingerprint = keygenFingerprint(m_fixture.altHostKeyPub);
        QVERIFY(oldFingerprint.startsWith("SHA256:") && newFingerprint.startsWith("SHA256:"));
        m_confirms.answers.append(trust);
        // The log is read from this size on, so the lines of earlier tests do not count.
        const qint64 logBefore = QFileInfo(m_fixture.altLog).size();

        auto host = account(m_fixture.password);
        host->port = m_fixture.altPort;
        // A name of its own, so the server's log shows whether it was ever sent.
        if (!trust)
            host->username = QStringLiteral("kestrun-decline-probe");
        std::unique_ptr<MyTerm> owner(open(host, QStringLiteral("changed")));
        MyTerm *term = owner.get();
        ScreenHistory history;
        history.watch(term);
        QSignalSpy failed(term, &MyTerm::connectFailed);
        // Both rows begin with a failed attempt. Agreeing to trust the key leads to a new attempt,
        // and that one connects; declining leaves it at the single failure.
        QVERIFY(failed.wait(20000));
        QCOMPARE(failed.first().first().value<SshError>().kind(), SshError::Kind::HostKey);
        QTRY_COMPARE_WITH_TIMEOUT(m_confirms.messages.size(), 1, 5000);
        const QString question = m_confirms.messages.first();
        QVERIFY2(question.contains(oldFingerprint) && question.contains(newFingerprint),
                 qPrintable(question));
        QVERIFY2(question.contains("ssh-ed25519 " + newFingerprint), qPrintable(question));
        // Asked as a security question, trusting by a button that names the key.
        QCOMPARE(m_confirms.risks.first(), ConfirmPrompt::Risk::Security);
        QVERIFY2(m_confirms.okTexts.first().contains(newFingerprint),
                 qPrintable(m_confirms.okTexts.first()));
        QVERIFY(history.showed(oldFingerprint));
        QVERIFY(history.showed(newFingerprint));

        if (trust) {
            QVERIFY2(waitConnected(term), qPrintable(screenText(term)));
            const QByteArray now = SshFixture::readFile(knownHosts);
            QVERIFY2(now.contains(hostField + altPub.split(' ').mid(0, 2).join(' ')),
                     now.constData());
            // The old key is replaced and not kept beside the new one. Field 1 of the public key
            // line is the key itself.
            QVERIFY(!now.contains(mainPub.split(' ').value(1)));
            QVERIFY(history.showed("Host key ssh-ed25519 " + newFingerprint + " remembered"));
            QVERIFY(KnownHosts(knownHosts).changedKeys().isEmpty());
            term->terminal()->sendText("echo trusted-$((5*5))\r");
            QTRY_VERIFY_WITH_TIMEOUT(screenText(term).contains("trusted-25"), 10000);
        } else {
            QTest::qWait(500);
            QVERIFY(!term->connected());
            QCOMPARE(failed.size(), 1);
            // Declining leaves the known-hosts file exactly as it was, byte for byte.
            QCOMPARE(SshFixture::readFile(knownHosts), before);
            // Kept beside the file, for the known-hosts page to offer.
            const QList<SshHostKey> changed = KnownHosts(knownHosts).changedKeys();
            QCOMPARE(changed.size(), 1);
            QCOMPARE(changed.first().port, m_fixture.altPort);
            QCOMPARE(changed.first().fingerprint, newFingerprint);
            QFile log(m_fixture.altLog);
            QVERIFY(log.open(QIODevice::ReadOnly));
            log.seek(logBefore);
            const QString tail = QString::fromUtf8(log.readAll());
            QVERIFY2(tail.contains("Connection from " + m_fixture.host), qPrintable(tail));
            // The log shows the connection but not the user name, so the client came as far as the
            // host key and stopped before it asked for a login.
            QVERIFY2(!tail.contains("kestrun-decline-probe"), qPrintable(tail));
        }
        QFile::remove(knownHosts);
    }

    // Forgetting a host's key (the known-hosts page's remove) makes the next
    // connection treat it as seen for the first time again.
    void removedHostKeyIsRememberedAgain()
    {
        const QString knownHosts = KnownHosts::defaultPath();
        QFile::remove(knownHosts);
        const QString fingerprint = keygenFingerprint(m_fixture.hostKeyPub);
        const QString line = "Host key ssh-ed25519 " + fingerprint + " remembered";
        std::unique_ptr<MyTerm> term(open(account(m_fixture.password)));
        QVERIFY(waitConnected(term.get()));
        term.reset();

        KnownHosts file(knownHosts);
        const QList<KnownHosts::Entry> entries = file.entries();
        // The file was deleted at the start, so the single entry is the one this session has just
        // written.
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().host, m_fixture.host);
        QCOMPARE(entries.first().port, m_fixture.port);
        QCOMPARE(entries.first().fingerprint, fingerprint);
        QVERIFY(entries.first().firstSeen.isValid());
        QVERIFY(file.remove(entries.first()));
        QVERIFY(file.entries().isEmpty());

        term.reset(open(account(m_fixture.password)));
        ScreenHistory again;
        again.watch(term.get());
        QVERIFY(waitConnected(term.get()));
        QVERIFY2(again.showed(line), qPrintable(again.shots.join("\n----\n")));
        // The same KnownHosts object sees an entry that the session wrote after the object was
        // made, so entries() must read the file afresh.
        QCOMPARE(file.entries().size(), 1);
        QFile::remove(knownHosts);
    }

    void askFirstAboutANewHostKey_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("cancelled") << false;
    }

    void askFirstAboutANewHostKey()
    {
        QFETCH(bool, accept);
        const QString knownHosts = KnownHosts::defaultPath();
        QFile::remove(knownHosts);
        // With this setting on, a new key has to be accepted by the user before the login goes on.
        m_storage->setConfig(QLatin1String(SshConnector::kAskNewHostKeyKey), true);
        // The store is shared by all tests. The guard also runs when a check fails and returns
        // early; otherwise later sessions would stop to ask about new keys.
        const auto reset = qScopeGuard([this, knownHosts] {
            m_storage->setConfig(QLatin1String(SshConnector::kAskNewHostKeyKey), false);
            QFile::remove(knownHosts);
        });
        const QString fingerprint = keygenFingerprint(m_fixture.hostKeyPub);
        m_confirms.answers.append(accept);

        std::unique_ptr<MyTerm> term(open(account(m_fixture.password)));
        ScreenHistory history;
        history.watch(term.get());
        QSignalSpy failed(term.get(), &MyTerm::connectFailed);
        // The session waits for this answer, so the question is checked first and the outcome
        // afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(m_confirms.messages.size(), 1, 20000);
        const QString question = m_confirms.messages.first();
        QVERIFY2(question.contains("ssh-ed25519 " + fingerprint), qPrintable(question));
        QCOMPARE(m_confirms.risks.first(), ConfirmPrompt::Risk::Security);
        if (accept) {
            QVERIFY2(waitConnected(term.get()), qPrintable(screenText(term.get())));
            QVERIFY(history.showed("Host key ssh-ed25519 " + fingerprint + " remembered"));
            QCOMPARE(KnownHosts(knownHosts).entries().size(), 1);
            // Remembered now: the next connection asks nothing.
            term.reset(open(account(m_fixture.password)));
            QVERIFY(waitConnected(term.get()));
            QCOMPARE(m_confirms.messages.size(), 1);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
            QCOMPARE(failed.first().first().value<SshError>().kind(), SshError::Kind::HostKey);
            QTRY_VERIFY(history.showed("was not accepted; not connecting"));
            QTest::qWait(300);
            QVERIFY(!term->connected());
            QCOMPARE(failed.size(), 1);
            QVERIFY(KnownHosts(knownHosts).entries().isEmpty());
            // No login was tried, so nothing asks for credentials.
            QVERIFY(m_dialogs.requests.isEmpty());
            QVERIFY(!history.showed("Connected"));
            // No socket of the refused attempt is left.
            QTRY_COMPARE(ownSocketsTo(m_fixture.port), 0);
        }
    }

    void closingMidConnectLeavesNothing_data()
    {
        QTest::addColumn<bool>("lookup");
        QTest::newRow("during the name lookup") << true;
        QTest::newRow("during the TCP connect") << false;
    }

    void closingMidConnectLeavesNothing()
    {
        QFETCH(bool, lookup);
        StalledListener stalled;
        QVERIFY(stalled.start());
        // Counted after the listener has made its own sockets, so whatever comes on top belongs to
        // the session.
        const int socketsBefore = openSockets();
        auto host = lookup ? SSHAccount::create("localhost", m_fixture.port, m_fixture.user)
                           : SSHAccount::create("127.0.0.1", stalled.port, m_fixture.user);
        host->password = m_fixture.password;
        MyTerm *term = open(host);
        QSignalSpy failed(term, &MyTerm::connectFailed);
        // The connection may outlive the session for a moment. The QPointer turns null once it is
        // really deleted, which the end of the test waits for.
        QPointer<SshConnection> client = term->sshClient();
        QVERIFY(client);
        if (!lookup) {
            // The connect is under way: its socket exists, no answer comes.
            QTRY_VERIFY(openSockets() > socketsBefore);
            QTest::qWait(100);
        }
        // Makes sure that the session is closed in the middle of connecting and not after a quick
        // failure.
        QCOMPARE(client->state(), SshConnection::State::Connecting);
        const QString screen = screenText(term);
        delete term; // the tab closes

        // The attempt ends quietly and gives back its socket (and, as the
        // sanitizer build checks, its coroutine frames).
        QCOMPARE(failed.size(), 0);
        QTRY_VERIFY(!client);
        QTRY_COMPARE_WITH_TIMEOUT(openSockets(), socketsBefore, 3000);
        QVERIFY(screen.contains("Connecting...."));
        QVERIFY(!screen.contains("Connect fail"));
    }

    // The client's locale goes to the server as "env" requests, as OpenSSH's
    // client sends it; the fixture accepts LANG and LC_* as Debian's does.
    void clientLocaleReachesTheShell_data()
    {
        QTest::addColumn<QStringList>("client");
        QTest::addColumn<QString>("shown");
        // The parts are LANG, LC_MESSAGES and the character set in force. The empty middle of
        // "[C.UTF-8||UTF-8]" means that LC_MESSAGES is not set, as the client had none to send.
        QTest::newRow("LANG") << QStringList{"LANG=C.UTF-8"} << "[C.UTF-8||UTF-8]";
        QTest::newRow("LANG and a category")
            << QStringList{"LANG=C.UTF-8", "LC_MESSAGES=C"} << "[C.UTF-8|C|UTF-8]";
    }

    void clientLocaleReachesTheShell()
    {
        QFETCH(QStringList, client);
        QFETCH(QString, shown);
        // std::nullopt marks a variable that was not set, so that it is unset again afterwards and
        // not left behind empty.
        QMap<QByteArray, std::optional<QByteArray>> saved;
        for (const char *name : {"LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"}) {
            saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                               : std::nullopt);
            qunsetenv(name);
        }
        for (const QString &a : client)
            qputenv(a.section(u'=', 0, 0).toLatin1(), a.section(u'=', 1).toUtf8());
        // The variables keep the row's values until the end of the test, because the session reads
        // them only when it opens the shell. The guard puts them back even if a check fails.
        const auto restore = qScopeGuard([&saved] {
            for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
                if (it.value())
                    qputenv(it.key().constData(), *it.value());
                else
                    qunsetenv(it.key().constData());
            }
        });
        MyTerm *term = open(account(m_fixture.password));
        QVERIFY(waitConnected(term));
        term->terminal()->sendText("echo \"[$LANG|$LC_MESSAGES|$(locale charmap)]\"\r");
        QTRY_VERIFY2_WITH_TIMEOUT(term->terminal()->lines().contains(shown),
                                  qPrintable(screenText(term)), 10000);
        // Typed Chinese arrives on the server as the UTF-8 bytes typed.
        term->terminal()->sendText(QStringLiteral("printf '%s' 中文 | od -An -c\r"));
        QTRY_VERIFY2_WITH_TIMEOUT(
            term->terminal()->lines().contains(QStringLiteral(" 344 270 255 346 226 207")),
            qPrintable(screenText(term)), 10000);
        delete term;
    }

    // A host's own variables are asked for after the client's (and win over
    // them); one the server refuses leaves the shell without it, and the
    // start-up command runs in the shell once it is there.
    void hostEnvironmentAndStartupCommand()
    {
        auto host = account(m_fixture.password);
        // A semicolon and a line break both separate entries, and a value may contain a blank: the
        // first one is "你好 world" in full.
        host->environment =
            QStringLiteral("KESTRUN_GREETING=你好 world; REFUSED_BY_SERVER=1\nLANG=C.UTF-8");
        // The shell itself prints the values, so one line shows that the command ran, which
        // variables arrived, and that the refused one is empty.
        host->startupCommand = QStringLiteral(
            "echo \"started-$((6*7)) [$KESTRUN_GREETING] [$REFUSED_BY_SERVER] [$LANG]\"");
        const QByteArray oldLang = qgetenv("LANG");
        // Differs from the host's own LANG. The expected line ends in [C.UTF-8], which shows that
        // the host's value won.
        qputenv("LANG", "xx_XX.UTF-8");
        MyTerm *term = open(host);
        // Kept in a variable so that LANG is put back even if the session did not connect.
        const bool connected = waitConnected(term);
        qputenv("LANG", oldLang);
        QVERIFY(connected);
        QTRY_VERIFY2_WITH_TIMEOUT(term->terminal()->lines().contains(
                                      QStringLiteral("started-42 [你好 world] [] [C.UTF-8]")),
                                  qPrintable(screenText(term)), 10000);
        // The shell goes on as usual after it.
        term->terminal()->sendText("echo after-$((1+1))\r");
        QTRY_VERIFY_WITH_TIMEOUT(term->terminal()->lines().contains(QStringLiteral("after-2")),
                                 10000);
        delete term;
    }

    void remoteEnvironmentRules_data()
    {
        QTest::addColumn<QStringList>("client");
        QTest::addColumn<QString>("hostEnvironment");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("nothing") << QStringList{"PATH=/bin", "HOME=/h"} << QString()
                                 << QStringList();
        // PATH and LANGUAGE stay behind, as the client passes on LANG and the LC_ names; the
        // result is in order of name, not of input.
        QTest::newRow("locale only, sorted")
            << QStringList{"LC_TIME=C", "PATH=/bin", "LANG=zh_CN.UTF-8", "LANGUAGE=zh"} << QString()
            << QStringList{"LANG=zh_CN.UTF-8", "LC_TIME=C"};
        // LANG occurs on both sides. The client's value is dropped, and the host's stands among
        // the host's own entries after LC_TIME, so the name is sent just once.
        QTest::newRow("host after client, host wins")
            << QStringList{"LANG=C.UTF-8", "LC_TIME=C"} << "LANG=zh_CN.UTF-8; EDITOR=vim"
            << QStringList{"LC_TIME=C", "LANG=zh_CN.UTF-8", "EDITOR=vim"};
    }

    void remoteEnvironmentRules()
    {
        // Tests the list on its own, from a made-up client environment and with no server, so the
        // order of the entries can be compared as well.
        QFETCH(QStringList, client);
        QFETCH(QString, hostEnvironment);
        QFETCH(QStringList, sent);
        QProcessEnvironment env;
        for (const QString &a : client)
            env.insert(a.section(u'=', 0, 0), a.section(u'=', 1));
        SSHAccount host("h", 22, "u");
        host.environment = hostEnvironment;
        QStringList got;
        for (const auto &[name, value] : MyTerm::remoteEnvironment(host, env))
            got << QString::fromLatin1(name) + u'=' + QString::fromUtf8(value);
        QCOMPARE(got, sent);
    }

    void localShellGetsOnlyItsTerminal_data()
    {
        QTest::addColumn<bool>("sshOpen");
        QTest::newRow("while an SSH session is open") << true;
        QTest::newRow("beside a descriptor without close-on-exec") << false;
    }

    void localShellGetsOnlyItsTerminal()
    {
        QFETCH(bool, sshOpen);
        MyTerm *remote = nullptr;
        int stray = -1;
        if (sshOpen) {
            remote = open(account(m_fixture.password), QStringLiteral("remote"));
            QVERIFY(waitConnected(remote));
        } else {
            // Opened without O_CLOEXEC, so a child process inherits it unless the start of the
            // shell closes it. A number above 2 shows that it is not one of the standard streams,
            // which the shell is meant to have.
            stray = ::open("/dev/null", O_RDONLY);
            QVERIFY(stray > 2);
        }
        QString error;
        auto placeholder = SSHAccount::create("host", 0, "username");
        MyTerm *local = MyTerm::createLocal(placeholder, "Bash", &error, this);
        QVERIFY2(local, qPrintable(error));
        // The marker is computed by the shell so the echoed command line
        // cannot match it.
        local->terminal()->sendText("echo FD$((1+1)): $(ls /proc/self/fd) :END\r");
        // ls writes one name to a line; the unquoted substitution joins them with blanks, hence
        // the blank in the character class.
        const QRegularExpression listed(QStringLiteral("FD2: ([0-9 ]*) :END"));
        QTRY_VERIFY_WITH_TIMEOUT(listed.match(screenText(local)).hasMatch(), 10000);
        const QStringList fds =
            listed.match(screenText(local)).captured(1).split(' ', Qt::SkipEmptyParts);
        // 0, 1 and 2, and the folder ls itself reads.
        QCOMPARE(fds, (QStringList{"0", "1", "2", "3"}));
        delete local;
        delete remote;
        if (stray >= 0)
            ::close(stray);
    }

    void monitorStepFinishingAfterCloseLeavesNoEntry()
    {
        const QString title = QStringLiteral("closing");
        MyTerm *term = open(account(m_fixture.password), title);
        TermInfo *info = term->termInfo();
        bool closed = false;
        // The tab closes right after the first step, while "df" is on its way.
        connect(info, &TermInfo::currentDirectoryChanged, term, [&, term] {
            // With the disks still empty, the folder has just come in and `df` has not been
            // answered. The flag keeps a later change from stopping the monitor a second time.
            if (!closed && info->disks().isEmpty()) {
                closed = true;
                // Once the cycle has sent "df" and waits for it.
                QTimer::singleShot(0, term, [term] { term->stopMonitor(); });
            }
        });
        QSignalSpy changedAfterClose(info, &TermInfo::changed);
        QVERIFY(waitConnected(term));
        QTRY_VERIFY_WITH_TIMEOUT(closed && !info->present(), 10000);
        // Drops the signals up to and including the stop itself, so what is counted from here on
        // could come only from an answer that arrives late.
        changedAfterClose.clear();
        // Long enough for the rest of the cycle to have come back.
        QTest::qWait(1500);
        QCOMPARE(changedAfterClose.count(), 0);
        QVERIFY(!info->present());
        QVERIFY(info->disks().isEmpty());
        QVERIFY(!info->eth());
        QVERIFY(info->fileTranTaskString().isEmpty());
        QVERIFY(info->currentDirectory().isEmpty());
        delete term;
    }

    void hangingCommandKeepsChannelsFree()
    {
        // Longer than the test: only not starting a step twice saves channels.
        const SshExecLimits defaults = ServerMonitor::stepLimits();
        SshExecLimits limits = defaults;
        limits.timeout = 60s;
        ServerMonitor::setStepLimits(limits);
        // Short, so that many ticks fall into the time in which `df` hangs.
        MyTerm::setMonitorInterval(100ms);
        const QString title = QStringLiteral("hanging df");
        auto host = SSHAccount::create(m_fixture.host, m_fixture.hangPort, m_fixture.user);
        host->password = m_fixture.password;
        MyTerm *term = open(host, title);
        QVERIFY(waitConnected(term));
        QTRY_VERIFY_WITH_TIMEOUT(!term->termInfo()->currentDirectory().isEmpty(), 10000);
        // About 20 cycles reach the `df` that never returns; the server allows
        // 10 channels per connection, two of them the shell and SFTP.
        QTest::qWait(2000);
        // Another command on the same connection still gets its answer. If each cycle had left one
        // more `df` waiting, 20 cycles would have gone past the limit of 10 channels long before.
        QVERIFY(QCoro::waitFor(term->checkServerPathExist(m_fixture.home)));
        term->terminal()->sendText("echo shell-$((3*3))\r");
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term).contains("shell-9"), 10000);
        QVERIFY(term->termInfo()->disks().isEmpty());
        term->stopMonitor();
        delete term;
        // Both settings are static and init() does not reset them, so they are put back here for
        // the tests that follow.
        ServerMonitor::setStepLimits(defaults);
        MyTerm::setMonitorInterval(300ms);
    }

    // Gathers the same figures in two ways over one connection, by separate commands and through
    // one long-running shell, and compares what does not change from one moment to the next.
    void loopFiguresMatchOneChannelPerCommand()
    {
        SshConnection connection;
        const SshError error = loginOwn(connection, "known_hosts_loop");
        QVERIFY2(!error, qPrintable(error.message()));
        // Its commands run in the root folder by default, so the current folder tells the two ways
        // apart: "/" here, the login folder for the loop.
        MonitorOnConnection alone(&connection, MonitorOnConnection::CommandByCommand);
        TermInfo &oneByOne = alone.info;
        ServerMonitor &perCommand = alone.monitor;
        MonitorOnConnection throughLoop(&connection, MonitorOnConnection::ThroughLoop);
        TermInfo &looped = throughLoop.info;
        int &commandsRunAlone = throughLoop.commandsRunAlone;
        ServerMonitor &viaLoop = throughLoop.monitor;

        QCoro::waitFor(perCommand.getSystemInfo());
        QCoro::waitFor(viaLoop.getSystemInfo());
        // The second cycle has to use the shell that the first one started: there is still one
        // channel afterwards, and no command went out alone.
        QCoro::waitFor(viaLoop.getSystemInfo());
        QCOMPARE(commandsRunAlone, 0);
        QCOMPARE(viaLoop.loop()->channelsStarted(), 1);

        QVERIFY(oneByOne.parsedData().init);
        QVERIFY(looped.parsedData().init);
        // The loop's folder is the login folder, as a channel's is.
        QCOMPARE(looped.currentDirectory(), m_fixture.home);
        QCOMPARE(oneByOne.currentDirectory(), QDir::rootPath());
        // Leaves out the used and free space, which may change between the two readings; device
        // and mount point do not.
        const auto mounts = [](const TermInfo &info) {
            QStringList rows;
            for (const DiskUsage &disk : info.disks())
                rows << disk.device + QLatin1Char(' ') + disk.mountedOn;
            return rows;
        };
        QVERIFY(!mounts(looped).isEmpty());
        QCOMPARE(mounts(looped), mounts(oneByOne));
        QVERIFY(looped.eth());
        QCOMPARE(looped.eth()->names, oneByOne.eth()->names);
        QVERIFY(looped.net());
        QCOMPARE(looped.columns().size(), 12);
        QCOMPARE(oneByOne.columns().size(), 12);
        QVERIFY(looped.parsedData().tasks->total > 0);
        // The total is the same for both, whereas the used memory differs from moment to moment
        // and is only checked for being there.
        QCOMPARE(looped.parsedData().memory->total, oneByOne.parsedData().memory->total);
        QVERIFY(looped.parsedData().memory->used != QStringLiteral("-"));
        // The CPU figures come from top's frames; with top kept running the
        // steps of one cycle may read two successive frames, so the share
        // and the idle time need not add up exactly.
        const CpuFigures cpu = *looped.parsedData().cpu;
        QVERIFY(cpu.allCpu >= 0 && cpu.allCpu <= 100);
        QVERIFY(cpu.idleTime >= 0 && cpu.idleTime <= 100);
        QVERIFY(qAbs(cpu.userTime + cpu.systemTime + cpu.idleTime - 100.0) <= 100.0);
    }

    // The loop runs under any POSIX sh; a server where it cannot start gets
    // one channel per command, as before.
    void loopShells_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<bool>("loopRuns");
        QTest::newRow("dash") << QStringLiteral("exec dash") << true;
        QTest::newRow("bash as sh") << QStringLiteral("exec bash --posix") << true;
        QTest::newRow("no such shell") << QStringLiteral("exec /nonexistent/sh") << false;
        QTest::newRow("shell ends at once") << QStringLiteral("exit 0") << false;
    }

    void loopShells()
    {
        QFETCH(QString, shell);
        QFETCH(bool, loopRuns);
        // The setting is static, so it has to be changed before the monitor starts its loop; the
        // guard puts the usual shell back.
        MonitorLoop::setShellCommand(shell);
        const auto restore =
            qScopeGuard([] { MonitorLoop::setShellCommand(QStringLiteral("exec sh")); });
        SshConnection connection;
        const SshError error = loginOwn(connection, "known_hosts_shells");
        QVERIFY2(!error, qPrintable(error.message()));
        MonitorOnConnection own(&connection, MonitorOnConnection::ThroughLoop);
        auto &[info, commandsRunAlone, monitor] = own;
        QCoro::waitFor(monitor.getSystemInfo());
        QCoro::waitFor(monitor.getSystemInfo());
        QVERIFY(info.parsedData().init);
        QCOMPARE(info.columns().size(), 12);
        QVERIFY(info.parsedData().tasks->total > 0);
        QCOMPARE(monitor.loop()->isUnsupported(), !loopRuns);
        // The loop is tried once in either case: where it cannot start, the second cycle does not
        // try again. There "pwd" and six commands in each of the two cycles go out alone, 1 + 6 +
        // 6 = 13.
        QCOMPARE(monitor.loop()->channelsStarted(), 1);
        // "pwd" and six commands a cycle when the loop cannot run.
        QCOMPARE(commandsRunAlone, loopRuns ? 0 : 13);
    }

    // `top` is kept running where it can be, and otherwise run by each
    // cycle; the figures are there either way.
    void loopTopSources_data()
    {
        QTest::addColumn<QString>("topCommand");
        QTest::addColumn<bool>("streams");
        QTest::newRow("top kept running") << QString() << true;
        // As a top without wide batch lines (busybox's) does: it refuses.
        QTest::newRow("top refuses the options")
            << QStringLiteral("exec top -b -d 2 -Q </dev/null 2>/dev/null") << false;
    }

    void loopTopSources()
    {
        QFETCH(QString, topCommand);
        QFETCH(bool, streams);
        // Set before the loop starts, as the setting is static and shared by all monitors; the
        // guard resets it.
        MonitorLoop::setTopCommand(topCommand);
        const auto restore = qScopeGuard([] { MonitorLoop::setTopCommand(QString()); });
        SshConnection connection;
        const SshError error = loginOwn(connection, "known_hosts_top");
        QVERIFY2(!error, qPrintable(error.message()));
        MonitorOnConnection own(&connection, MonitorOnConnection::ThroughLoop);
        auto &[info, commandsRunAlone, monitor] = own;
        // The stream needs time for its first complete frame, or for the refusal to be noticed, so
        // cycles are run until one of the two has happened.
        cycleUntilTopSettles(monitor, QDeadlineTimer(15s));
        MonitorLoop *loop = monitor.loop();
        QCOMPARE(loop->isTopStreaming(), streams);
        QCOMPARE(loop->isTopStreamUnsupported(), !streams);
        QCOMPARE(loop->lastCycleTopStreamed(), streams);
        // One start is enough in the refused case too: once `top` has turned the options down, it
        // is not started again.
        QCOMPARE(loop->topStreamsStarted(), 1);
        QCOMPARE(commandsRunAlone, 0);
        QVERIFY(info.parsedData().init);
        QCOMPARE(info.columns().size(), 12);
        QVERIFY(info.parsedData().tasks->total > 0);
        const CpuFigures cpu = *info.parsedData().cpu;
        // This holds only if both figures come from the same frame: with 97.5 idle the share must
        // be 2.5. The tolerance covers rounding.
        QVERIFY(qAbs(cpu.allCpu - (100.0 - cpu.idleTime)) < 0.01);
        QVERIFY(info.parsedData().memory->total.toLongLong() > 0);
    }

    // A `top` that just started measured an instant: a cycle's own `top`
    // prints a second frame that measured a whole delay, the stream's first
    // frame leaves the last real figures, and every figure a cycle shows
    // comes from one frame.
    void cpuShareComesFromASettledFrame()
    {
        MonitorLoop::setTopCommand(
            QStringLiteral("exec top -b -d 0.5 -w 512 </dev/null 2>/dev/null"));
        const auto restore = qScopeGuard([] { MonitorLoop::setTopCommand(QString()); });
        SshConnection connection;
        const SshError error = loginOwn(connection, "known_hosts_settled");
        QVERIFY2(!error, qPrintable(error.message()));
        MonitorOnConnection own(&connection, MonitorOnConnection::ThroughLoop);
        TermInfo &info = own.info;
        ServerMonitor &monitor = own.monitor;
        MonitorLoop *loop = monitor.loop();
        // The very first cycle comes before the stream has anything to offer, so it runs `top`
        // itself and still has to end with settled figures.
        QCoro::waitFor(monitor.getSystemInfo());
        QVERIFY(!loop->lastCycleTopStreamed());
        QVERIFY(loop->lastCycleTopSettled());
        QVERIFY(info.parsedData().cpu);
        QVERIFY(!info.parsedData().cpu->pending);
        bool streamedSettled = false;
        const QDeadlineTimer deadline(15s);
        // Goes on until a cycle has read a settled frame from the stream. On the way there each
        // cycle must show real figures, wherever they come from; the deadline ends the wait if the
        // stream does not get that far.
        while (!streamedSettled && !deadline.hasExpired()) {
            QTest::qWait(300);
            QCoro::waitFor(monitor.getSystemInfo());
            const CpuFigures cpu = *info.parsedData().cpu;
            QVERIFY(!cpu.pending);
            QVERIFY(qAbs(cpu.allCpu - (100.0 - cpu.idleTime)) < 0.01);
            streamedSettled = loop->lastCycleTopStreamed() && loop->lastCycleTopSettled();
        }
        QVERIFY(streamedSettled);
    }

    // A top that stops sending frames is given up and started again; the
    // cycles meanwhile run `top` themselves.
    void stalledTopStreamIsReplaced()
    {
        const SshExecLimits defaults = ServerMonitor::stepLimits();
        const auto restoreLimits =
            qScopeGuard([defaults] { ServerMonitor::setStepLimits(defaults); });
        SshExecLimits limits;
        // A short limit, so that the stream counts as stalled soon; the usual one is restored by
        // the guard.
        limits.timeout = 1s;
        ServerMonitor::setStepLimits(limits);
        // Two frames, of which the first is complete (top ends a frame as
        // it starts the next), and then nothing.
        MonitorLoop::setTopCommand(
            QStringLiteral("top -b -d 0.5 -n 2 -w 512 </dev/null 2>/dev/null; exec sleep 20"));
        const auto restore = qScopeGuard([] { MonitorLoop::setTopCommand(QString()); });
        SshConnection connection;
        const SshError error = loginOwn(connection, "known_hosts_stall");
        QVERIFY2(!error, qPrintable(error.message()));
        MonitorOnConnection own(&connection, MonitorOnConnection::ThroughLoop);
        TermInfo &info = own.info;
        ServerMonitor &monitor = own.monitor;
        // Returns with the first cycle that read the one complete frame, so the wait for the stall
        // begins from a working stream.
        cycleUntilTopSettles(monitor, QDeadlineTimer(10s));
        MonitorLoop *loop = monitor.loop();
        QVERIFY(loop->lastCycleTopStreamed());
        // The one frame goes stale after the step limit and its slack (6 s).
        bool ranTopItself = false;
        const QDeadlineTimer deadline(20s);
        // Runs cycles until the stalled stream has been replaced, and notes whether one of them
        // had to run `top` itself in between.
        while (loop->topStreamsStarted() < 2 && !deadline.hasExpired()) {
            QTest::qWait(300);
            QCoro::waitFor(monitor.getSystemInfo());
            ranTopItself = ranTopItself || !loop->lastCycleTopStreamed();
        }
        QCOMPARE(loop->topStreamsStarted(), 2);
        QVERIFY(ranTopItself);
        // A stream that worked and then went silent is not taken for unsupported. It is started
        // again, and the loop's own channel is not affected.
        QVERIFY(!loop->isTopStreamUnsupported());
        QCOMPARE(loop->channelsStarted(), 1);
        QCOMPARE(info.columns().size(), 12);
    }

    // Several cycles of a session, and then its close, on the server's side.
    void loopKeepsOneChannelPerSession()
    {
        // The server's sh that runs the loop is dash here, as on Debian.
        QVERIFY2(QFileInfo(QStringLiteral("/bin/sh")).canonicalFilePath().endsWith("dash"),
                 "the fixture's sh should be dash");
        const QString log = qEnvironmentVariable("KESTRUN_SSHD_LOG");
        QVERIFY2(QFileInfo::exists(log), "KESTRUN_SSHD_LOG names the main sshd's log");
        // Only lines added after this point are looked at.
        const qint64 logStart = QFileInfo(log).size();
        MyTerm *term = open(account(m_fixture.password), QStringLiteral("one channel"));
        QVERIFY(waitConnected(term));
        TermInfo *info = term->termInfo();
        QSignalSpy changed(info, &TermInfo::changed);
        QTRY_VERIFY_WITH_TIMEOUT(info->parsedData().init, 10000);
        // At 300 ms a tick, several cycles of about a quarter second each.
        int readyCycles = 0;
        connect(info, &TermInfo::changed, term, [&] {
            if (info->parsedData().memory)
                ++readyCycles;
        });
        QTest::qWait(3000);
        QVERIFY(readyCycles >= 3);
        // The client's port is part of the server's log lines, which tells this session from
        // others that use the same server at the time.
        const quint16 port = term->sshClient()->localPort();
        // The loop's channel and the one that keeps `top` running.
        QCOMPARE(commandSessionsInLog(log, logStart, port, "Starting session: command"), 2);
        MonitorLoop *loop = term->monitor()->loop();
        QCOMPARE(loop->channelsStarted(), 1);
        QCOMPARE(loop->topStreamsStarted(), 1);
        QVERIFY(loop->isTopStreaming());
        QVERIFY(loop->lastCycleTopStreamed());
        term->stopMonitor();
        // Closing the tab ends both (the shell's stays open).
        QTRY_VERIFY_WITH_TIMEOUT(commandSessionsInLog(log, logStart, port, "Close session") >= 2,
                                 10000);
        delete term;
    }

    void loopSurvivesHostileDf_data()
    {
        QTest::addColumn<bool>("flood");
        QTest::newRow("df floods") << true;
        QTest::newRow("df hangs") << false;
    }

    void loopSurvivesHostileDf()
    {
        QFETCH(bool, flood);
        const SshExecLimits defaults = ServerMonitor::stepLimits();
        const auto restore = qScopeGuard([defaults] { ServerMonitor::setStepLimits(defaults); });
        SshExecLimits limits;
        // Small limits, so that a flood is cut off after 256 KiB and a stall after about 2 s and
        // the test does not have to wait long.
        limits.maxOutput = 256 * 1024;
        limits.timeout = 2s;
        ServerMonitor::setStepLimits(limits);
        // These two servers have a `df` that writes without end or one that does not return, as
        // the row asks.
        auto host = SSHAccount::create(
            m_fixture.host, flood ? m_fixture.floodPort : m_fixture.hangPort, m_fixture.user);
        host->password = m_fixture.password;
        MyTerm *term = open(host, QStringLiteral("hostile df"));
        QVERIFY(waitConnected(term));
        TermInfo *info = term->termInfo();
        // "pwd" comes before "df" in every cycle.
        QTRY_COMPARE_WITH_TIMEOUT(info->currentDirectory(), m_fixture.home, 10000);
        MonitorLoop *loop = term->monitor()->loop();
        // A flood (past the output limit) or a stall (no progress for the
        // time limit and its slack) ends the loop's channel, which also
        // stops a flooding `yes`; the loop comes back after 2 s, then 4 s.
        QTRY_VERIFY_WITH_TIMEOUT(loop->channelsStarted() >= 2, 20000);
        // An upper bound as well: a loop that was restarted over and over without a pause would
        // have gone past it.
        QVERIFY(loop->channelsStarted() <= 3);
        // The loop did run before it was cut off, so the server must not be marked as unable to
        // run it.
        QVERIFY(!loop->isUnsupported());
        QVERIFY(info->disks().isEmpty());
        QVERIFY(!info->parsedData().init);
        // The user's shell runs on the same connection and must not suffer from what happens to
        // the monitor.
        term->terminal()->sendText("echo shell-$((3*4))\r");
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term).contains("shell-12"), 10000);
        term->stopMonitor();
        delete term;
        // Nothing of the flooding command may be left on the server. The processes end a little
        // after the session does, so this waits.
        QTRY_COMPARE_WITH_TIMEOUT(processesNamed(m_fixture.user, QStringLiteral("yes")), 0, 10000);
    }

    // The tab closes while the loop's cycle waits for a command that hangs.
    void closingWhileTheLoopWaitsWritesNothing()
    {
        const QString title = QStringLiteral("closing while waiting");
        auto host = SSHAccount::create(m_fixture.host, m_fixture.hangPort, m_fixture.user);
        host->password = m_fixture.password;
        MyTerm *term = open(host, title);
        QVERIFY(waitConnected(term));
        TermInfo *info = term->termInfo();
        // "pwd" came step by step; the cycle now waits for `df`.
        QTRY_VERIFY_WITH_TIMEOUT(!info->currentDirectory().isEmpty(), 10000);
        // Confirms that the session is closed in the middle of a cycle, which is the case to be
        // tested.
        QVERIFY(term->monitor()->loop()->isBusy());
        term->stopMonitor();
        QVERIFY(!info->present());
        // Made after the stop, so the change that the stop itself reports is not counted.
        QSignalSpy changedAfterClose(info, &TermInfo::changed);
        QTest::qWait(1500);
        QCOMPARE(changedAfterClose.count(), 0);
        // The loop still exists after the stop, but no longer waits for the command.
        QVERIFY(!term->monitor()->loop()->isBusy());
        QVERIFY(info->currentDirectory().isEmpty());
        QVERIFY(info->disks().isEmpty());
        QVERIFY(!info->eth());
        delete term;
    }

    // The file list is gathered in a folder whose name contains a quote, a command substitution
    // and semicolons. Both files must be found, and none of the name may be run.
    void bigFileSearchInAHostileFolder()
    {
        // A folder name a shell would take apart if it were not quoted.
        const QString name = QStringLiteral("it's a $(touch pwned-subst) ; touch pwned-semi ;");
        const QString folder = m_fixture.home + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(folder));
        const auto cleanup = qScopeGuard([folder] { QDir(folder).removeRecursively(); });
        QFile big(folder + QStringLiteral("/big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(3 * 1024 * 1024, 'k'));
        big.close();
        QFile small(folder + QStringLiteral("/small.txt"));
        QVERIFY(small.open(QIODevice::WriteOnly));
        small.write("small\n");
        small.close();

        SshConnection connection;
        const SshError error = loginOwn(connection, "known_hosts_big_files");
        QVERIFY2(!error, qPrintable(error.message()));
        MonitorOnConnection own(&connection, MonitorOnConnection::CommandByCommand, folder);
        TermInfo &info = own.info;
        ServerMonitor &monitor = own.monitor;
        QCoro::waitFor(monitor.getBigFile());

        const QList<BigFile> rows = info.bigFiles();
        // Exactly the two files, the larger one first.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.first().path, folder + QStringLiteral("/big.bin"));
        // 3 * 1024 * 1024 bytes, given in units of 1024 * 1024.
        QCOMPARE(rows.first().size, QStringLiteral("3.0M"));
        QCOMPARE(rows.last().path, folder + QStringLiteral("/small.txt"));
        // Nothing in the name was run.
        for (const QString &marker :
             {QStringLiteral("pwned-subst"), QStringLiteral("pwned-semi")}) {
            // A command taken from the name could have run either in the folder itself or in the
            // login folder, so both places are checked.
            QVERIFY(!QFile::exists(folder + QLatin1Char('/') + marker));
            QVERIFY(!QFile::exists(m_fixture.home + QLatin1Char('/') + marker));
        }
    }

    void passwordLoginPutsOtherQuestionsToTheUser()
    {
        // After the password this server asks for a new one, twice.
        m_dialogs.answers.append(QStringList{QStringLiteral("n3w-answer")});
        m_dialogs.answers.append(QStringList{QStringLiteral("n3w-answer")});
        auto host = SSHAccount::create(m_fixture.host, m_fixture.otpPort, m_fixture.user);
        host->password = m_fixture.password;
        MyTerm *term = open(host, QStringLiteral("otp"));
        QVERIFY2(waitConnected(term), qPrintable(screenText(term)));
        // The login password is sent from the record without asking. Only the two questions that
        // it does not answer reach the user.
        QCOMPARE(m_dialogs.requests.size(), 2);
        for (const auto &request : std::as_const(m_dialogs.requests)) {
            QCOMPARE(request.title, QStringLiteral("Authentication"));
            QCOMPARE(request.fields.size(), 1);
            // The server's own wording is shown with the field, so the user can see which password
            // is meant.
            QVERIFY2(request.fields[0].hint.contains("new STRESS password"),
                     qPrintable(request.fields[0].hint));
            QVERIFY(request.fields[0].hidden);
        }
        term->stopMonitor();
        delete term;
    }

    // The session reaches the main server only through the alternate one:
    // the shell, the monitor's commands and SFTP all run over the jump
    // host's forwarding, and both hosts' keys are checked and remembered.
    void jumpHostCarriesTheSession()
    {
        QFile::remove(KnownHosts::defaultPath());
        const QString mainLogPath = qEnvironmentVariable("KESTRUN_SSHD_LOG");
        QVERIFY(!mainLogPath.isEmpty());
        // Both logs are read from their present size on, which leaves out the connections of
        // earlier tests.
        const qint64 mainLogBefore = QFileInfo(mainLogPath).size();
        const qint64 altLogBefore = QFileInfo(m_fixture.altLog).size();
        const QString mainFingerprint = keygenFingerprint(m_fixture.hostKeyPub);
        const QString altFingerprint = keygenFingerprint(m_fixture.altHostKeyPub);
        QVERIFY(mainFingerprint.startsWith("SHA256:") && altFingerprint.startsWith("SHA256:"));
        // Sessions of earlier tests may still be closing. The check for no direct connection means
        // something only once their sockets are gone.
        QTRY_COMPARE(ownSocketsTo(m_fixture.port), 0);

        const SSHAccountPtr jump = savedJump(m_fixture.password);
        std::unique_ptr<MyTerm> term(open(viaJump(jump, m_fixture.password)));
        ScreenHistory history;
        history.watch(term.get());
        QVERIFY2(waitConnected(term.get()), qPrintable(history.shots.join("\n----\n")));
        for (const QString &line :
             {QStringLiteral("Connecting.... (jump host alt-jump)"),
              QStringLiteral("Host key ssh-ed25519 ") + altFingerprint + " remembered",
              QStringLiteral("Connected (jump host alt-jump)"),
              QStringLiteral("Connecting.... (via alt-jump)"),
              QStringLiteral("Host key ssh-ed25519 ") + mainFingerprint + " remembered",
              QStringLiteral("Connected (via alt-jump)")})
            QVERIFY2(history.showed(line), qPrintable(line));
        // Both servers take the saved passwords, so the jump host brings no extra question with
        // it.
        QVERIFY(m_dialogs.requests.isEmpty());

        term->terminal()->sendText("echo jumped-$((6*7))\r");
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term.get()).contains("jumped-42"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(term->termInfo()->parsedData().init, 20000);
        QCOMPARE(term->termInfo()->currentDirectory(), m_fixture.home);
        QTRY_VERIFY_WITH_TIMEOUT(term->sshFtp(), 10000);
        const SshResult<SftpAttributes> home = QCoro::waitFor(term->sshFtp()->stat(m_fixture.home));
        QVERIFY2(home, qPrintable(home.error().message()));
        QVERIFY(home->isDirectory());

        // This process holds no TCP connection to the main server at all,
        // one to the jump host.
        QCOMPARE(ownSocketsTo(m_fixture.port), 0);
        QCOMPARE(ownSocketsTo(m_fixture.altPort), 1);
        // The jump host opened the forwarding to the main server ...
        QFile altLog(m_fixture.altLog);
        QVERIFY(altLog.open(QIODevice::ReadOnly));
        altLog.seek(altLogBefore);
        const QString altTail = QString::fromUtf8(altLog.readAll());
        // How sshd writes the destination of a forwarding in its log.
        const QString forwarded =
            QStringLiteral("target %1 port %2").arg(m_fixture.host).arg(m_fixture.port);
        QVERIFY2(altTail.contains("server_request_direct_tcpip") && altTail.contains(forwarded),
                 qPrintable(altTail));
        // ... and the main server's new connection comes from a port whose
        // socket a process of the jump host's sshd holds.
        QFile mainLog(mainLogPath);
        QVERIFY(mainLog.open(QIODevice::ReadOnly));
        mainLog.seek(mainLogBefore);
        const QString mainTail = QString::fromUtf8(mainLog.readAll());
        const QRegularExpression from(
            QStringLiteral("Connection from 127\\.0\\.0\\.1 port (\\d+) on 127\\.0\\.0\\.1 port %1")
                .arg(m_fixture.port));
        const QString altPidFile = QFileInfo(m_fixture.altLog).dir().filePath("alt.pid");
        // The file beside the log holds the process ID of the jump host's daemon; the processes
        // that serve its connections descend from it.
        const pid_t altDaemon = pid_t(SshFixture::readFile(altPidFile).trimmed().toInt());
        QVERIFY(altDaemon > 0);
        // Other tests connect to the main server meanwhile: one of the new
        // connections must be the jump host's, each of its holders a process
        // of the jump host's sshd.
        QStringList seen;
        bool viaJumpHost = false;
        // For each new connection in the main server's log, takes the source port and looks for
        // the processes that hold that end. The ports are swapped compared with a search for the
        // server's side: the source port is the near end here and the main server's port the far
        // one.
        for (auto it = from.globalMatch(mainTail); it.hasNext() && !viaJumpHost;) {
            const quint16 sourcePort = quint16(it.next().captured(1).toUInt());
            const QList<pid_t> holders = SshFixture::processesServing(sourcePort, m_fixture.port);
            seen.append(QString::number(sourcePort));
            // The check for an empty list is needed because std::all_of is true for one: a
            // connection that has been closed meanwhile has no holders and must not count as
            // proof.
            viaJumpHost = !holders.isEmpty() &&
                          std::all_of(holders.cbegin(), holders.cend(), [&](pid_t holder) {
                              return descendsFrom(holder, altDaemon);
                          });
        }
        QVERIFY2(!seen.isEmpty(), qPrintable(mainTail));
        QVERIFY2(viaJumpHost, qPrintable(seen.join(u' ')));

        term->stopMonitor();
        term.reset();
        QTRY_COMPARE(ownSocketsTo(m_fixture.altPort), 0);
        // The store is shared, so the saved jump host is taken out again, after the session that
        // uses it is gone.
        m_storage->removeAccount(jump);
    }

    // A jump host with a jump host of its own: each hop over the one before.
    void twoJumpHostsInARow()
    {
        const SSHAccountPtr first = savedJump(m_fixture.password);
        // The second hop is the main server, reached through the alternate one, and the target is
        // the main server once more: this process, alternate, main, main.
        auto second = account(m_fixture.password);
        second->name = QStringLiteral("second-jump");
        second->jumpHost = first->uuid;
        m_storage->storageAccount(second);
        std::unique_ptr<MyTerm> term(open(viaJump(second, m_fixture.password)));
        ScreenHistory history;
        history.watch(term.get());
        QVERIFY2(waitConnected(term.get()), qPrintable(history.shots.join("\n----\n")));
        // A jump host that is itself reached over another names both in its line, while the target
        // names only the hop right before it.
        for (const QString &line : {QStringLiteral("Connected (jump host alt-jump)"),
                                    QStringLiteral("Connecting.... (jump host second-jump via "
                                                   "alt-jump)"),
                                    QStringLiteral("Connected (jump host second-jump)"),
                                    QStringLiteral("Connecting.... (via second-jump)")})
            QVERIFY2(history.showed(line), qPrintable(line));
        term->terminal()->sendText("echo twice-$((8*8))\r");
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term.get()).contains("twice-64"), 10000);
        // Only the outermost hop is a TCP connection of this process.
        QCOMPARE(ownSocketsTo(m_fixture.port), 0);
        QCOMPARE(ownSocketsTo(m_fixture.altPort), 1);
        // The session goes before the records it was opened with are removed from the store.
        term.reset();
        m_storage->removeAccount(second);
        m_storage->removeAccount(first);
    }

    void jumpHostFailures_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("line");
        // The error kind is stored as an int, so the enum does not have to be registered as a type
        // for test data.
        QTest::addColumn<int>("kind");
        QTest::newRow("target refuses the jump host")
            << "refused"
            << "Connect fail: jump host alt-jump: The server could not reach"
            << int(SshError::Kind::Channel);
        // The same time-out without a jump host: its line is the plain one.
        QTest::newRow("direct host does not answer")
            << "direct"
            << "Connect fail: Connection to 127.0.0.1:" << int(SshError::Kind::Socket);
        QTest::newRow("jump host does not answer")
            << "silent"
            << "Connect fail: jump host alt-jump: Connection to 127.0.0.1:"
            << int(SshError::Kind::Socket);
        QTest::newRow("jump host names itself")
            << "itself"
            << "Connect fail: the jump host of alt-jump is alt-jump itself"
            << int(SshError::Kind::Local);
        QTest::newRow("jump host not saved")
            << "missing"
            << "Connect fail: the jump host of target is not a saved host"
            << int(SshError::Kind::Local);
        QTest::newRow("jump hosts in a circle")
            << "circle"
            << "Connect fail: the jump hosts of target go round in a circle (target -> alt-jump -> "
               "second-jump -> alt-jump)"
            << int(SshError::Kind::Local);
    }

    void jumpHostFailures()
    {
        QFETCH(QString, route);
        QFETCH(QString, line);
        QFETCH(int, kind);
        const SSHAccountPtr jump = savedJump(m_fixture.password);
        SSHAccountPtr second;
        auto host = viaJump(jump, m_fixture.password);
        StalledListener stalled;
        if (route == "direct") {
            QVERIFY(stalled.start());
            // Without a jump host the session goes straight to the listener that does not answer,
            // which gives the plain wording to compare with.
            host->jumpHost.clear();
            host->port = stalled.port;
            MyTerm::setConnectTimeout(700ms);
        } else if (route == "silent") {
            QVERIFY(stalled.start());
            // The record was saved before this change, and the test counts on the session seeing
            // the new port.
            jump->port = stalled.port;
            MyTerm::setConnectTimeout(700ms);
        } else if (route == "refused") {
            // Listens only to obtain a free port number. The server is destroyed at the end of
            // this block, so nothing listens there when the jump host tries to reach it.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            host->port = closed.serverPort();
        } else if (route == "itself") {
            jump->jumpHost = jump->uuid;
        } else if (route == "missing") {
            // A fresh uuid that no saved host has.
            host->jumpHost = Uuid::create();
        } else {
            second = SSHAccount::create(m_fixture.host, m_fixture.port, m_fixture.user);
            second->name = QStringLiteral("second-jump");
            second->jumpHost = jump->uuid;
            m_storage->storageAccount(second);
            // Closes the circle: the target leads to alt-jump, that to second-jump, and that back
            // to alt-jump. The message must name the whole way up to the first repetition.
            jump->jumpHost = second->uuid;
        }
        // Taken after the stalled listener is set up, so its own sockets are part of the number
        // expected at the end.
        const int socketsBefore = openSockets();
        std::unique_ptr<MyTerm> term(open(host));
        QSignalSpy failed(term.get(), &MyTerm::connectFailed);
        QVERIFY(failed.wait(20000));
        // Leaves time for a second failure or a dialog that should not come.
        QTest::qWait(300);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(int(failed.first().first().value<SshError>().kind()), kind);
        // Long lines wrap where the terminal put a space.
        QVERIFY2(
            screenText(term.get()).remove(u'\n').remove(u' ').contains(QString(line).remove(u' ')),
            qPrintable(screenText(term.get())));
        QVERIFY(!term->connected());
        QVERIFY(m_dialogs.requests.isEmpty());
        // Nothing of the attempt stays open, the jump host's connection
        // included.
        QTRY_COMPARE(openSockets(), socketsBefore);
        term.reset();
        m_storage->removeAccount(jump);
        if (second)
            m_storage->removeAccount(second);
    }

    // A refused login on the jump host asks for that host's credentials and
    // the next attempt uses them there.
    void wrongJumpPasswordAsksForTheJumpHost()
    {
        const SSHAccountPtr jump = savedJump(QStringLiteral("wrong-password"));
        // Meant for the jump host. The target's password is right in its record, so this is the
        // only answer needed.
        m_dialogs.answers.append(QStringList{m_fixture.user, m_fixture.password});
        std::unique_ptr<MyTerm> term(open(viaJump(jump, m_fixture.password)));
        QSignalSpy failed(term.get(), &MyTerm::connectFailed);
        QVERIFY(failed.wait(20000));
        QVERIFY(failed.first().first().value<SshError>().isAuthFailure());
        QVERIFY2(screenText(term.get())
                     .remove(u'\n')
                     .contains("Connect fail: jump host alt-jump: Authentication failed"),
                 qPrintable(screenText(term.get())));
        QVERIFY2(waitConnected(term.get()), qPrintable(screenText(term.get())));
        // One failure and one dialog in all: the second attempt gets through the jump host and the
        // target.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(m_dialogs.requests.size(), 1);
        QCOMPARE(m_dialogs.requests[0].fields[0].initial, m_fixture.user);
        // As with a direct host, what was typed in serves this session only and is not written to
        // the saved record.
        QCOMPARE(jump->password.value_or(QString()), QStringLiteral("wrong-password"));
        term->terminal()->sendText("echo retried-$((7*7))\r");
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term.get()).contains("retried-49"), 10000);
        term.reset();
        m_storage->removeAccount(jump);
    }

    void changedJumpHostKeyIsRefused()
    {
        // The jump host is remembered with the main server's key.
        const QString knownHosts = KnownHosts::defaultPath();
        const QByteArray mainPub = SshFixture::readFile(m_fixture.hostKeyPub).trimmed();
        {
            QFile file(knownHosts);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(
                QStringLiteral("[%1]:%2 ").arg(m_fixture.host).arg(m_fixture.altPort).toUtf8() +
                mainPub.split(' ').mid(0, 2).join(' ') + '\n');
        }
        const QString newFingerprint = keygenFingerprint(m_fixture.altHostKeyPub);
        // Declines the changed key, so there must be no second attempt.
        m_confirms.answers.append(false);
        const SSHAccountPtr jump = savedJump(m_fixture.password);
        std::unique_ptr<MyTerm> term(open(viaJump(jump, m_fixture.password)));
        QSignalSpy failed(term.get(), &MyTerm::connectFailed);
        QVERIFY(failed.wait(20000));
        const SshError error = failed.first().first().value<SshError>();
        QCOMPARE(error.kind(), SshError::Kind::HostKey);
        // The message says which of the hosts is meant, since the target has a host key of its
        // own.
        QVERIFY2(error.message().startsWith("jump host alt-jump: The host key of"),
                 qPrintable(error.message()));
        QTRY_COMPARE_WITH_TIMEOUT(m_confirms.messages.size(), 1, 5000);
        QVERIFY(m_confirms.messages.first().contains(newFingerprint));
        QTest::qWait(300);
        QVERIFY(!term->connected());
        // The attempt ends at the jump host, so the target's status line must not appear.
        QVERIFY(!screenText(term.get()).contains("(via alt-jump)"));
        term.reset();
        m_storage->removeAccount(jump);
        QFile::remove(knownHosts);
    }

    void closingMidJumpConnectLeavesNothing_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::newRow("during the jump host's TCP connect") << "jump";
        QTest::newRow("while the jump host reaches the target") << "forward";
        QTest::newRow("during the target's handshake over the jump") << "handshake";
    }

    void closingMidJumpConnectLeavesNothing()
    {
        QFETCH(QString, stage);
        StalledListener stalled;
        QVERIFY(stalled.start());
        QTcpServer silent; // accepts and never speaks SSH
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // Both listeners are already open, so their sockets are part of the starting number.
        const int socketsBefore = openSockets();
        const SSHAccountPtr jump = savedJump(m_fixture.password);
        auto host = viaJump(jump, m_fixture.password);
        // Each stage has one place that does not answer: the jump host itself, the target's port
        // as seen from the jump host, or a target that accepts but does not speak SSH.
        if (stage == "jump")
            jump->port = stalled.port;
        else
            host->port = stage == "forward" ? stalled.port : silent.serverPort();
        MyTerm *term = open(host);
        QSignalSpy failed(term, &MyTerm::connectFailed);
        ScreenHistory history;
        history.watch(term);
        const QString waitFor = stage == "jump" ? QStringLiteral("Connecting.... (jump host")
                                                : QStringLiteral("Connecting.... (via alt-jump)");
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term).remove(u'\n').contains(waitFor), 10000);
        // The status line alone does not tell how far the attempt is. The forwarded connection has
        // reached the target once it is waiting at the silent server.
        if (stage == "handshake")
            QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 10000);
        QTest::qWait(200);
        QVERIFY(!term->connected());
        const QString screen = screenText(term);
        delete term; // the tab closes

        QVERIFY2(failed.isEmpty(), qPrintable(screen));
        // In the "handshake" stage the silent server has accepted the forwarded connection. That
        // socket is in this process too and stays until the server object goes, hence the one
        // extra.
        QTRY_COMPARE_WITH_TIMEOUT(openSockets(), socketsBefore + (stage == "handshake" ? 1 : 0),
                                  3000);
        QTest::qWait(100);
        QVERIFY(!history.showed("Connect fail"));
        m_storage->removeAccount(jump);
    }

    // A host with neither a password nor a key logs in with the running
    // agent's keys.
    void agentLoginThroughTheSession()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString socket = dir.filePath(QStringLiteral("agent.sock"));
        QProcess agent;
        // -D keeps the agent in the foreground, so terminate() later reaches the agent itself; -a
        // sets the path of its socket.
        agent.start(QStringLiteral("ssh-agent"), {"-D", "-a", socket});
        QVERIFY2(agent.waitForStarted(), "ssh-agent is not installed");
        // A started process need not be listening yet, and ssh-add would fail without the socket.
        QTRY_VERIFY(QFileInfo::exists(socket));
        QProcess add;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Tells only ssh-add about the agent; this process is pointed at it further down, for the
        // session.
        env.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
        add.setProcessEnvironment(env);
        add.start(QStringLiteral("ssh-add"), {m_fixture.keyEcdsa});
        QVERIFY(add.waitForFinished(10000));
        QCOMPARE(add.exitCode(), 0);
        const QByteArray savedSocket = qgetenv("SSH_AUTH_SOCK");
        // The session looks for the agent in this process's environment. The old value returns as
        // soon as the outcome is known, before any check that could end the test.
        qputenv("SSH_AUTH_SOCK", socket.toUtf8());
        const QString mainLogPath = qEnvironmentVariable("KESTRUN_SSHD_LOG");
        const qint64 logBefore = QFileInfo(mainLogPath).size();

        auto host = SSHAccount::create(m_fixture.host, m_fixture.port, m_fixture.user);
        std::unique_ptr<MyTerm> term(open(host));
        const bool connected = waitConnected(term.get());
        // A variable that was not set has to be unset again and not left as an empty one.
        if (savedSocket.isNull())
            qunsetenv("SSH_AUTH_SOCK");
        else
            qputenv("SSH_AUTH_SOCK", savedSocket);
        agent.terminate();
        agent.waitForFinished(5000);
        QVERIFY2(connected, qPrintable(screenText(term.get())));
        QVERIFY(m_dialogs.requests.isEmpty());
        QFile log(mainLogPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        log.seek(logBefore);
        const QString tail = QString::fromUtf8(log.readAll());
        // The line names the method, the user and the client's port, so it proves that this very
        // connection logged in with a key.
        const QString accepted = QStringLiteral("Accepted publickey for %1 from 127.0.0.1 port %2")
                                     .arg(m_fixture.user)
                                     .arg(term->sshClient()->localPort());
        QVERIFY2(tail.contains(accepted), qPrintable(tail));
    }

    void localShellShowsItsExitLine()
    {
        QString error;
        auto placeholder = SSHAccount::create("host", 0, "username");
        MyTerm *term = MyTerm::createLocal(placeholder, "Bash", &error, this);
        QVERIFY2(term, qPrintable(error));
        // connected() is about an SSH connection, so it is false for a local shell even while the
        // shell runs.
        QVERIFY(!term->connected());
        term->terminal()->sendText("exit 0\r");
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term).contains("the process exited with exit code 0"),
                                 10000);
        // The state exists from the start (the AI page keeps its transcript
        // there) and has no monitor figures.
        QVERIFY(term->termInfo()->present());
        QVERIFY(!term->termInfo()->parsedData().init);
        delete term;
    }

    void reconnectStartsANewLocalShell_data()
    {
        QTest::addColumn<bool>("exitFirst");
        QTest::newRow("after the shell exited") << true;
        QTest::newRow("while the shell runs") << false;
    }

    void reconnectStartsANewLocalShell()
    {
        QFETCH(bool, exitFirst);
        QString error;
        auto placeholder = SSHAccount::create("host", 0, "username");
        // Made without a parent, as the unique_ptr owns the session.
        std::unique_ptr<MyTerm> term(MyTerm::createLocal(placeholder, "Bash", &error));
        QVERIFY2(term, qPrintable(error));
        // Markers are computed by the shell, so the echoed command lines
        // cannot match them.
        term->terminal()->sendText("echo before-$((2+3))\r");
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term.get()).contains("before-5"), 10000);
        QVERIFY(term->localShell()->pty());
        const pid_t oldPid = pid_t(term->localShell()->pty()->pid());
        QVERIFY(oldPid > 0);
        if (exitFirst) {
            term->terminal()->sendText("exit 3\r");
            QTRY_VERIFY_WITH_TIMEOUT(
                screenText(term.get()).contains("the process exited with exit code 3"), 10000);
        }

        // The new shell has to be there when this returns: its process ID is read right below,
        // without a turn of the event loop.
        term->reconnect();
        QVERIFY(term->localShell()->pty());
        const pid_t newPid = pid_t(term->localShell()->pty()->pid());
        QVERIFY(newPid > 0);
        QVERIFY(newPid != oldPid);
        // The old program is gone (reaped, not a zombie).
        QTRY_VERIFY_WITH_TIMEOUT(::kill(oldPid, 0) == -1 && errno == ESRCH, 5000);
        term->terminal()->sendText("echo again-$((6*7))\r");
        QTRY_VERIFY_WITH_TIMEOUT(screenText(term.get()).contains("again-42"), 10000);
        // The terminal keeps what it showed, the exit line included.
        QVERIFY(screenText(term.get()).contains("before-5"));
        // Only a shell that ended by itself leaves this line. In the other row the reconnect ends
        // the old shell, and no exit line may appear for that.
        QCOMPARE(screenText(term.get()).contains("the process exited with exit code 3"), exitFirst);
        QVERIFY(!term->connected());
        QVERIFY(!screenText(term.get()).contains("Connect fail"));
    }
};

// Runs with an event loop but without a graphical interface, so no display is needed.
QTEST_GUILESS_MAIN(TestMyTerm)
#include "tst_my_term.moc"
