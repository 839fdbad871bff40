/*
 * Drives SSH port forwards end to end against a real SSH server, with outside programs (curl, nc)
 * and plain sockets as clients. A Python web server serves one random blob, and a test passes when
 * the bytes that come through a forward match that blob or the data sent. Each test logs in on its
 * own connection, builds a PortForward from a rule line, starts it, and reads its state, counters
 * and error text. Client, forward and test share one thread, so waiting has to keep the event loop
 * turning or no byte would move.
 */
#include "ssh/port_forward.h"
#include "ssh/ssh_channel.h"
#include "ssh_fixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Read at the end of hundredParallelConnections, where it switches off the limit on memory growth.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The resident set of this process, from the kernel's own count.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Files under /proc report a size of 0, so the text is read to its end instead of by size.
    const QByteArray text = status.readAll();
    // A line such as "VmRSS:   20480 kB" yields 20480; a text without that line yields -1.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(QString::fromLatin1(text));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Python's http.server on a loopback port it picks, serving one folder.
class HttpServer
{
public:
    // Returns true once the port is known, which port() needs; until then port() gives 0.
    bool start(const QString &folder)
    {
        // Both output streams are merged, so the line naming the port is found whichever stream
        // Python writes it to.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // The -u switch turns off Python's buffering; with a pipe as output, the start-up line
        // could otherwise stay in the buffer and the port never be seen. The final 0 asks the
        // system for a free port.
        m_process.start(QStringLiteral("python3"),
                        {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                         QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("--directory"), folder, QStringLiteral("0")});
        if (!m_process.waitForStarted(5000))
            return false;
        const QRegularExpression portLine(QStringLiteral("port (\\d+)"));
        QByteArray output;
        // Up to 100 waits of 100 ms, about ten seconds. Output is kept across reads, so the word
        // and its number may come in separate reads; "port 41234" sets m_port to 41234 and ends
        // the loop.
        for (int i = 0; i < 100 && m_port == 0; ++i) {
            m_process.waitForReadyRead(100);
            output += m_process.readAll();
            const QRegularExpressionMatch m = portLine.match(QString::fromLatin1(output));
            if (m.hasMatch())
                m_port = quint16(m.captured(1).toUInt());
        }
        return m_port != 0;
    }
    ~HttpServer()
    {
        // The server runs until it is killed; the bounded wait then reaps the child before the
        // QProcess member is destroyed.
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    quint16 port() const { return m_port; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// Runs a program without blocking the event loop the forwards run on.
struct Program
{
    QProcess process;
    QByteArray out;
    // True means the program ended by itself with exit code 0. Tests that expect a failure negate
    // the result, so a timeout or a program that can't start counts as a failure there too.
    bool run(const QString &program, const QStringList &arguments, int timeoutMs = 20000)
    {
        process.start(program, arguments);
        if (!process.waitForStarted(5000))
            return false;
        // QProcess::waitForFinished would stall the thread that also carries the forwarded bytes,
        // and both sides would wait for each other. qWaitFor processes events between its checks.
        if (!QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; }, timeoutMs))
            process.kill();
        // Standard output gathers in the process object while events run, and is taken in one
        // piece here, also after a timeout.
        out = process.readAllStandardOutput();
        return process.state() == QProcess::NotRunning &&
               process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
};

} // namespace

// QtTest runs the private slots in order of declaration, after initTestCase has written the blob
// and started the web server. What the tests share is the fixture, the folder, the blob and that
// server; connections and forwards are local to each test.
class TestPortForward : public QObject
{
    Q_OBJECT

private:
    SshFixture m_f;
    QTemporaryDir m_dir;
    // The expected content for every download; it has to stay equal to the file www/blob on disk.
    QByteArray m_blob;
    // Declared after m_dir and so destroyed before it: the server stops before the folder it
    // serves is removed.
    HttpServer m_http;

    // Gives a logged-in connection owned by the caller, or null after a warning, so callers check
    // the pointer before use. The port goes to connectAndLogin as it is; one test passes the
    // fixture's nofwdPort.
    std::unique_ptr<SshConnection> login(quint16 port = 0)
    {
        auto connection = std::make_unique<SshConnection>();
        connection->setKnownHostsFile(m_dir.filePath(QStringLiteral("known_hosts")));
        // QCoro::waitFor runs a nested event loop until the coroutine ends, which lets a plain
        // test function wait for it.
        const SshError error = QCoro::waitFor(connectAndLogin(*connection, m_f, port));
        if (error) {
            qWarning() << "login failed:" << error.message();
            return nullptr;
        }
        return connection;
    }

    static PortForwardRule rule(const QString &line) { return *PortForwardRule::parse(line); }

    QString blobUrl(quint16 port, const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("http://%1:%2/blob").arg(host).arg(port);
    }

    // The session still works after whatever the forward went through.
    void verifySessionAlive(SshConnection &connection)
    {
        // A failed check leaves only this helper, not the calling test, but QtTest still records
        // the test as failed.
        auto result = QCoro::waitFor(connection.exec(QStringLiteral("echo alive")));
        QVERIFY2(result.ok(), qPrintable(result.error().message()));
        QCOMPARE(result->output.trimmed(), QByteArray("alive"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).mkdir(QStringLiteral("www"));
        // 1048699 bytes: the odd 123 keeps the length off any round block size, so a short last
        // piece has to be carried too.
        m_blob.resize(1024 * 1024 + 123);
        // The fixed seed gives the same bytes on each run, so a failure can be repeated with equal
        // data.
        QRandomGenerator gen(7);
        for (char &c : m_blob)
            c = char(gen.generate());
        QFile file(m_dir.filePath(QStringLiteral("www/blob")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(m_blob);
        file.close();
        QVERIFY2(m_http.start(m_dir.filePath(QStringLiteral("www"))), "http.server did not start");
    }

    void localForwardCarriesCurl()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        auto connection = login();
        QVERIFY(connection);
        // Declared after the connection, so the forward is destroyed first, while the connection
        // it was started on still exists. The other tests keep this order too.
        PortForward forward(rule(QStringLiteral("L 0:127.0.0.1:%1").arg(m_http.port())));
        forward.start(connection.get());
        // Compared without waiting: for a local rule, start() must have bound the port by the time
        // it returns.
        QCOMPARE(forward.state(), PortForward::State::Listening);
        QVERIFY(forward.listenPort() != 0);
        Program curl;
        // curl gives up after 15 seconds, before the 20 seconds of Program::run, so its own time
        // limit strikes first.
        QVERIFY(curl.run(QStringLiteral("curl"),
                         {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("15"),
                          blobUrl(forward.listenPort())}));
        QCOMPARE(curl.out.size(), m_blob.size());
        // A plain comparison, as the size check above already gives a readable message for a short
        // transfer.
        QVERIFY(curl.out == m_blob);
        // curl's exit doesn't mean that the forward has closed its side; that takes further turns
        // of the event loop, so the count is polled.
        QTRY_COMPARE(forward.connectionCount(), 0);
        QCOMPARE(forward.totalConnections(), 1);
        // At least the blob's size, not exactly: the HTTP response headers pass through the same
        // connection and are counted too.
        QVERIFY(forward.bytesReceived() >= quint64(m_blob.size()));
        QVERIFY(forward.bytesSent() > 0);
        forward.stop();
        QCOMPARE(forward.state(), PortForward::State::Stopped);
        // Nobody listens there any more.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, forward.listenPort());
        QVERIFY(!probe.waitForConnected(2000));
    }

    void localPortInUseIsAnErrorAndTheSessionGoesOn()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        auto connection = login();
        QVERIFY(connection);
        // Holds the port for the whole test, so the forward's attempt to listen on it has to fail.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
        PortForward forward(
            rule(QStringLiteral("L %1:127.0.0.1:%2").arg(taken.serverPort()).arg(m_http.port())));
        forward.start(connection.get());
        QCOMPARE(forward.state(), PortForward::State::Failed);
        QVERIFY2(forward.error().contains(QString::number(taken.serverPort())),
                 qPrintable(forward.error()));
        QVERIFY2(forward.error().contains(QStringLiteral("in use"), Qt::CaseInsensitive),
                 qPrintable(forward.error()));
        verifySessionAlive(*connection);
    }

    void serverForbiddingForwardsIsAnError()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        auto connection = login(m_f.nofwdPort);
        QVERIFY(connection);
        // Listening locally needs no consent from the server. The refusal comes when a client
        // connects and the server is asked to reach the target, so it shows up as an error on a
        // forward that stays Listening.
        PortForward local(rule(QStringLiteral("L 0:127.0.0.1:%1").arg(m_http.port())));
        local.start(connection.get());
        QCOMPARE(local.state(), PortForward::State::Listening);
        Program curl;
        QVERIFY(
            !curl.run(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                               QStringLiteral("10"), blobUrl(local.listenPort())}));
        QTRY_VERIFY(!local.error().isEmpty());
        QVERIFY2(local.error().contains(QStringLiteral("prohibited")), qPrintable(local.error()));
        QCOMPARE(local.state(), PortForward::State::Listening);
        QTRY_COMPARE(local.connectionCount(), 0);

        PortForward remote(rule(QStringLiteral("R 0:127.0.0.1:%1").arg(m_http.port())));
        remote.start(connection.get());
        // For a remote rule the server does the listening, so start() leaves the state at Starting
        // until the answer comes. A refusal then fails the forward as a whole, unlike the local
        // one above.
        QTRY_VERIFY(remote.state() != PortForward::State::Starting);
        QCOMPARE(remote.state(), PortForward::State::Failed);
        QVERIFY2(remote.error().contains(QStringLiteral("refused")), qPrintable(remote.error()));
        verifySessionAlive(*connection);
    }

    // A client that sends everything and then ends its side (nc -N): every
    // byte reaches the far end before the forward passes the end on.
    void uploadThenEndArrivesWhole()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        auto connection = login();
        QVERIFY(connection);
        QTcpServer sink;
        QVERIFY(sink.listen(QHostAddress::LocalHost, 0));
        QCryptographicHash got(QCryptographicHash::Sha256);
        qint64 gotBytes = 0;
        bool ended = false;
        connect(&sink, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *peer = sink.nextPendingConnection();
            connect(peer, &QTcpSocket::readyRead, this, [&, peer] {
                const QByteArray data = peer->readAll();
                got.addData(data);
                gotBytes += data.size();
            });
            // Bytes still unread when the connection ends are added before ended is set, so the
            // totals are final once the test sees the flag.
            connect(peer, &QTcpSocket::disconnected, this, [&, peer] {
                const QByteArray data = peer->readAll();
                got.addData(data);
                gotBytes += data.size();
                ended = true;
            });
        });
        PortForward forward(rule(QStringLiteral("L 0:127.0.0.1:%1").arg(sink.serverPort())));
        forward.start(connection.get());
        QCOMPARE(forward.state(), PortForward::State::Listening);
        QByteArray upload(16 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator gen(11);
        for (char &c : upload)
            c = char(gen.generate());
        const QString file = m_dir.filePath(QStringLiteral("upload.bin"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(upload);
        out.close();
        Program nc;
        // Has to be set before run() starts the process, because the input file is opened at
        // start.
        nc.process.setStandardInputFile(file);
        QVERIFY(nc.run(QStringLiteral("nc"), {QStringLiteral("-N"), QStringLiteral("127.0.0.1"),
                                              QString::number(forward.listenPort())}));
        // nc can be finished while data is still on its way through the server to the sink, so the
        // far end's own signal is awaited.
        QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
        QCOMPARE(gotBytes, qint64(upload.size()));
        QCOMPARE(got.result(), QCryptographicHash::hash(upload, QCryptographicHash::Sha256));
        QTRY_COMPARE(forward.connectionCount(), 0);
    }

    void hundredParallelConnections()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        auto connection = login();
        QVERIFY(connection);
        PortForward forward(rule(QStringLiteral("L 0:127.0.0.1:%1").arg(m_http.port())));
        forward.start(connection.get());
        QCOMPARE(forward.state(), PortForward::State::Listening);
        const QByteArray want = QCryptographicHash::hash(m_blob, QCryptographicHash::Sha256);
        // Taken after the login and the start of the forward, so the difference measured later is
        // the growth caused by the clients.
        const qint64 before = residentKiB();
        constexpr int kClients = 100;
        // The handlers hold a raw pointer to their client, so each one lives on the heap: a
        // growing vector moves the owning pointers, not the clients.
        struct Client
        {
            QTcpSocket socket;
            // Hashing on arrival keeps the bodies out of memory. Stored whole, 100 bodies of
            // 1048699 bytes would take about 102412 KiB and break the limit of 102400 KiB by
            // themselves.
            QCryptographicHash body{QCryptographicHash::Sha256};
            QByteArray head;
            bool inBody = false;
            qint64 bodyBytes = 0;
            bool done = false;
        };
        std::vector<std::unique_ptr<Client>> clients;
        qint64 peak = before;
        for (int i = 0; i < kClients; ++i) {
            auto client = std::make_unique<Client>();
            Client *c = client.get();
            // With HTTP/1.0 the server closes the connection after the body, and that close is
            // what sets done.
            connect(&c->socket, &QTcpSocket::connected, this,
                    [c] { c->socket.write("GET /blob HTTP/1.0\r\nHost: x\r\n\r\n"); });
            connect(&c->socket, &QTcpSocket::readyRead, this, [c] {
                QByteArray data = c->socket.readAll();
                // Headers can arrive in pieces, so they are collected until the blank line. If it
                // is found at 150, the body starts at 154 and head keeps the first 150 bytes;
                // later reads go straight to the hash.
                if (!c->inBody) {
                    c->head += data;
                    const qsizetype end = c->head.indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    data = c->head.mid(end + 4);
                    c->head.truncate(end);
                    c->inBody = true;
                }
                c->body.addData(data);
                c->bodyBytes += data.size();
            });
            connect(&c->socket, &QTcpSocket::disconnected, this, [c] { c->done = true; });
            // Reads only a little at a time: the forward must hold back.
            c->socket.setReadBufferSize(64 * 1024);
            c->socket.connectToHost(QHostAddress::LocalHost, forward.listenPort());
            clients.push_back(std::move(client));
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The condition is evaluated again and again while events run, so it also serves
                // to sample memory; peak is the highest sample.
                peak = std::max(peak, residentKiB());
                return std::all_of(clients.begin(), clients.end(),
                                   [](const auto &c) { return c->done; });
            },
            60000));
        for (const auto &c : clients) {
            QVERIFY2(c->head.startsWith("HTTP/1.0 200"), c->head.constData());
            QCOMPARE(c->bodyBytes, qint64(m_blob.size()));
            QCOMPARE(c->body.result(), want);
        }
        QCOMPARE(forward.totalConnections(), kClients);
        QTRY_COMPARE(forward.connectionCount(), 0);
        // A fixed buffer each way per connection: far below 100 MiB for all.
        qInfo() << "resident before" << before << "KiB, peak" << peak << "KiB";
        // (AddressSanitizer's quarantine and shadow memory make the resident
        // set meaningless there; the bytes are still compared.)
        if (!kSanitized)
            QVERIFY2(peak - before < 100 * 1024, qPrintable(QString::number(peak - before)));
        verifySessionAlive(*connection);
    }

    // With --socks5-hostname and --socks4a curl passes the host name on for the far side to
    // resolve; --socks5 and --socks4 send an address. The rows cover both kinds of request in both
    // protocol versions.
    void dynamicForwardServesCurl_data()
    {
        QTest::addColumn<QString>("proxyOption");
        QTest::addColumn<QString>("targetHost");
        QTest::newRow("socks5 with a host name") << "--socks5-hostname"
                                                 << "localhost";
        QTest::newRow("socks5 with an address") << "--socks5"
                                                << "127.0.0.1";
        QTest::newRow("socks4a") << "--socks4a"
                                 << "localhost";
        QTest::newRow("socks4") << "--socks4"
                                << "127.0.0.1";
    }

    void dynamicForwardServesCurl()
    {
        QFETCH(QString, proxyOption);
        QFETCH(QString, targetHost);
        REQUIRE_SSH_FIXTURE(m_f);
        auto connection = login();
        QVERIFY(connection);
        // A dynamic rule names no target. Each client states its own in the SOCKS request, so the
        // URL carries the web server's port and the proxy option carries the forward's.
        PortForward forward(rule(QStringLiteral("D 0")));
        forward.start(connection.get());
        QCOMPARE(forward.state(), PortForward::State::Listening);
        Program curl;
        QVERIFY(curl.run(QStringLiteral("curl"),
                         {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("15"),
                          proxyOption, QStringLiteral("127.0.0.1:%1").arg(forward.listenPort()),
                          blobUrl(m_http.port(), targetHost)}));
        QVERIFY(curl.out == m_blob);
        QCOMPARE(forward.totalConnections(), 1);
        QTRY_COMPARE(forward.connectionCount(), 0);
    }

    void dynamicForwardTellsAnUnreachableTarget()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        auto connection = login();
        QVERIFY(connection);
        PortForward forward(rule(QStringLiteral("D 0")));
        forward.start(connection.get());
        // Listening and closing again yields a port number that nothing listens on afterwards.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 nobody = closed.serverPort();
        closed.close();
        Program curl;
        QVERIFY(!curl.run(QStringLiteral("curl"),
                          {QStringLiteral("-sS"), QStringLiteral("--max-time"),
                           QStringLiteral("10"), QStringLiteral("--socks5-hostname"),
                           QStringLiteral("127.0.0.1:%1").arg(forward.listenPort()),
                           blobUrl(nobody, QStringLiteral("localhost"))}));
        QTRY_VERIFY(!forward.error().isEmpty());
        // One unreachable target is the failure of one connection; the forward has to go on
        // accepting others.
        QCOMPARE(forward.state(), PortForward::State::Listening);
        verifySessionAlive(*connection);
    }

    void remoteForwardReachedWithNcOnTheServer()
    {
        REQUIRE_SSH_FIXTURE(m_f);
        auto connection = login();
        QVERIFY(connection);
        PortForward forward(rule(QStringLiteral("R 0:127.0.0.1:%1").arg(m_http.port())));
        forward.start(connection.get());
        QTRY_VERIFY(forward.state() != PortForward::State::Starting);
        QCOMPARE(forward.state(), PortForward::State::Listening);
        QVERIFY(forward.listenPort() != 0);
        // Runs on the server: nc sends the request into the forwarded port, sed deletes everything
        // up to the blank line that ends the headers, and the body is hashed there, so only the
        // checksum comes back.
        const QString command =
            QStringLiteral("printf 'GET /blob HTTP/1.0\\r\\n\\r\\n' | nc -N 127.0.0.1 %1 | "
                           "sed '1,/^\\r$/d' | sha256sum")
                .arg(forward.listenPort());
        auto result = QCoro::waitFor(connection->exec(command));
        QVERIFY2(result.ok(), qPrintable(result.error().message()));
        const QByteArray want =
            QCryptographicHash::hash(m_blob, QCryptographicHash::Sha256).toHex();
        // A SHA-256 in hex is 64 characters; sha256sum adds a file name column after it, which is
        // cut off.
        QCOMPARE(result->output.left(64), want);
        QCOMPARE(forward.totalConnections(), 1);
        QTRY_COMPARE(forward.connectionCount(), 0);

        // Once stopped, the server no longer listens there.
        const quint16 port = forward.listenPort();
        forward.stop();
        // stop() is not awaited, so the server gets a moment to close its listening port before it
        // is probed.
        QTest::qWait(300);
        // The shell prints one word in either case, so a closed port is an ordinary answer and not
        // a failed command.
        auto after = QCoro::waitFor(connection->exec(
            QStringLiteral("nc -z 127.0.0.1 %1 && echo open || echo closed").arg(port)));
        QVERIFY(after.ok());
        QCOMPARE(after->output.trimmed(), QByteArray("closed"));
    }
};

QTEST_GUILESS_MAIN(TestPortForward)
#include "test_port_forward.moc"
