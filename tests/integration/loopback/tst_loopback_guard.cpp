// With KESTRUN_LOOPBACK_ONLY set (CTest sets it for every test), the three
// ways the program reaches another machine (ICMP ping, the SSH connection,
// the HTTP client) refuse any destination outside 127.0.0.0/8 and ::1 with
// the guard's error, before a packet is sent; loopback keeps working.
#include "cloud/file_downloader.h"
#include "cloud/http_service.h"
#include "platform/icmp_ping.h"
#include "platform/loopback_guard.h"
#include "ssh/ssh_connection.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <chrono>

namespace {

// Part of the message for a refused address. Names that are turned down without a lookup carry
// "was not looked up" instead, so the rows below also tell which of the two checks answered.
constexpr auto kRefused = "is outside the loopback range";

// Sets or clears the variable for one scope.
class GuardVariable
{
public:
    // A null value removes the variable while an empty one sets it to nothing: QByteArray() and
    // QByteArray("") take different branches. The old state is read in the initialisers, before
    // the body changes it.
    explicit GuardVariable(const QByteArray &value)
        : m_saved(qgetenv(LoopbackGuard::environmentVariable))
        , m_wasSet(qEnvironmentVariableIsSet(LoopbackGuard::environmentVariable))
    {
        if (value.isNull())
            qunsetenv(LoopbackGuard::environmentVariable);
        else
            qputenv(LoopbackGuard::environmentVariable, value);
    }
    // Runs on an early return from a failed check too, so the tests that follow get the guard back
    // as it was.
    ~GuardVariable()
    {
        if (m_wasSet)
            qputenv(LoopbackGuard::environmentVariable, m_saved);
        else
            qunsetenv(LoopbackGuard::environmentVariable);
    }

private:
    QByteArray m_saved;
    // Needed besides m_saved, which is empty both for an unset variable and for one set to the
    // empty string.
    bool m_wasSet;
};

// Answers every request on 127.0.0.1 (and ::1 on the same port where it
// can) with an empty JSON object, and counts the connections it took.
class TinyHttpServer : public QObject
{
public:
    QTcpServer v4;
    // Serves clients for whom localhost resolves to ::1. Its listen() may fail where IPv6 is
    // missing; only v4 is checked by the test.
    QTcpServer v6;
    int connections = 0;

    // The system picks a free port for v4, and v6 then asks for the same number, so one URL fits
    // both addresses. Everything runs from the event loop of the test's thread, which is why the
    // counter needs no lock.
    TinyHttpServer()
    {
        v4.listen(QHostAddress::LocalHost);
        v6.listen(QHostAddress::LocalHostIPv6, v4.serverPort());
        for (QTcpServer *server : {&v4, &v6}) {
            connect(server, &QTcpServer::newConnection, this, [this, server] {
                while (QTcpSocket *peer = server->nextPendingConnection()) {
                    ++connections;
                    // Moves the socket from the listening server that made it to this object,
                    // which then deletes it.
                    peer->setParent(this);
                    connect(peer, &QTcpSocket::readyRead, peer, [peer] {
                        const QByteArray request = peer->readAll();
                        // The blank line ends the request's headers. A JSON body that comes in a
                        // later read has none, so it does not bring a second reply.
                        if (!request.contains("\r\n\r\n"))
                            return;
                        // Content-Length counts the two bytes of "{}" and has to change with them.
                        peer->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                    "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
                        // Closes only after the bytes just written have been sent.
                        peer->disconnectFromHost();
                    });
                }
            });
        }
    }
    quint16 port() const { return v4.serverPort(); }
};

// What the callbacks of one request reported. done is kept apart from success and error because it
// is expected after a failure as well.
struct Outcome
{
    bool errorCalled = false;
    bool doneCalled = false;
    bool succeeded = false;
    QString error;
};

// Runs one request of the kind named by method against url and waits for
// done.
Outcome request(HttpService &http, const QString &method, const QString &url)
{
    Outcome outcome;
    // The callbacks write to the local outcome by reference, so they may only run while waitFor
    // below is still turning the event loop.
    auto done = [&outcome] { outcome.doneCalled = true; };
    auto error = [&outcome](const QString &text) {
        outcome.errorCalled = true;
        outcome.error = text;
    };
    auto success = [&outcome](const QJsonValue &) { outcome.succeeded = true; };
    http.setBaseUrl(url);
    if (method == QLatin1String("get")) {
        QCoro::waitFor(http.get(QStringLiteral("/probe"), done, error, success));
    } else if (method == QLatin1String("postJson")) {
        QCoro::waitFor(
            http.postJson(QStringLiteral("/probe"), done, error, success, QJsonObject{{"a", 1}}));
    } else if (method == QLatin1String("postForm")) {
        // This call is given no path, so the base URL is all it has to go by.
        QCoro::waitFor(http.postForm({{"name", "x"}}, done, error, success));
    } else {
        // Reached by every name not matched above; the tables use "postStream". It is handed a
        // complete URL, where get and postJson are handed a path.
        QCoro::waitFor(http.postStream(QUrl(url + QStringLiteral("/probe")), QJsonObject{}, done,
                                       error,
                                       [&outcome](const QString &) { outcome.succeeded = true; }));
        // A stream has no body callback for an empty 2xx reply: done alone
        // without an error is its success.
        if (outcome.doneCalled && !outcome.errorCalled)
            outcome.succeeded = true;
    }
    return outcome;
}

} // namespace

// Tests the guard's own decisions first, then each way out of the program: ping, SSH, HTTP and the
// download. The refusal tests name outside addresses, so they depend on the variable being set for
// the whole run.
class TestLoopbackGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip all the other tests, so none of them tries an outside
        // address with the guard off.
        QVERIFY2(LoopbackGuard::active(),
                 "CTest runs every test with KESTRUN_LOOPBACK_ONLY=1 (cmake/KestrunHelpers.cmake)");
    }

    void variable_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("active");
        // The null array stands for an unset variable, the next row for one that is set but empty.
        // Both leave the guard off, as does "0"; "yes" shows that the value need not be "1".
        QTest::newRow("unset") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("zero") << QByteArray("0") << false;
        QTest::newRow("one") << QByteArray("1") << true;
        QTest::newRow("yes") << QByteArray("yes") << true;
    }

    void variable()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, active);
        // Named, so it lives to the end of the function; a temporary would restore the variable
        // before the first check.
        const GuardVariable set(value);
        QCOMPARE(LoopbackGuard::active(), active);
        // Off, everything may go anywhere; on, only loopback.
        QCOMPARE(LoopbackGuard::destinationAllowed(QHostAddress("10.0.0.1")), !active);
        QVERIFY(LoopbackGuard::destinationAllowed(QHostAddress("127.0.0.1")));
        // An empty refusal means allowed. With "0" active is false, so the text has to be empty;
        // with "1" it must not be.
        QCOMPARE(LoopbackGuard::refusal(QHostAddress("192.0.2.1")).isEmpty(), !active);
        QCOMPARE(LoopbackGuard::refusalBeforeLookup("x.invalid").isEmpty(), !active);
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("127.0.1.5") << "127.0.1.5" << true;
        QTest::newRow("127.255.255.254") << "127.255.255.254" << true;
        QTest::newRow("::1") << "::1" << true;
        QTest::newRow("mapped loopback") << "::ffff:127.0.0.1" << true;
        QTest::newRow("10.0.0.1") << "10.0.0.1" << false;
        QTest::newRow("192.0.2.1") << "192.0.2.1" << false;
        QTest::newRow("192.168.1.1") << "192.168.1.1" << false;
        QTest::newRow("172.16.0.1") << "172.16.0.1" << false;
        QTest::newRow("128.0.0.1") << "128.0.0.1" << false;
        QTest::newRow("126.255.255.255") << "126.255.255.255" << false;
        // Refused although some systems treat a connection to the unspecified address as one to
        // the local machine.
        QTest::newRow("any IPv4") << "0.0.0.0" << false;
        QTest::newRow("any IPv6") << "::" << false;
        QTest::newRow("mapped 10.0.0.1") << "::ffff:10.0.0.1" << false;
        // Without the ffff group this is not a mapped address, so the 127 at its end does not
        // count.
        QTest::newRow("compatible 127.0.0.1") << "::127.0.0.1" << false;
        QTest::newRow("link-local") << "fe80::1" << false;
        QTest::newRow("documentation IPv6") << "2001:db8::1" << false;
    }

    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        const QHostAddress parsed(address);
        // A mistyped row would parse to a null address and could pass as refused for the wrong
        // reason.
        QVERIFY(!parsed.isNull());
        QCOMPARE(LoopbackGuard::destinationAllowed(parsed), allowed);
        const QString refusal = LoopbackGuard::refusal(parsed);
        // destinationAllowed() and refusal() must agree on every address, whichever of them a
        // caller asks.
        QCOMPARE(refusal.isEmpty(), allowed);
        if (!allowed) {
            QVERIFY2(refusal.contains(kRefused), qPrintable(refusal));
            QVERIFY(refusal.contains(LoopbackGuard::environmentVariable));
        }
    }

    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("localhost") << "localhost" << true;
        QTest::newRow("literal") << "127.0.0.1" << true;
        QTest::newRow("literal outside") << "10.0.0.1" << false;
        // The same address as the row above, written as one hexadecimal number: 0x0a is 10 and the
        // other three bytes are 0, 0 and 1.
        QTest::newRow("literal in another form") << "0x0a000001" << false;
        QTest::newRow("reserved name") << "db.internal.invalid" << false;
        // Upper case and the closing dot of a fully qualified name must not hide the reserved
        // ending.
        QTest::newRow("reserved name, any case, dot") << "Host.INVALID." << false;
        QTest::newRow("a name under .localhost") << "db.localhost" << true;
        // Any other name would be put to the system's resolver.
        QTest::newRow("another name is not looked up") << "notinvalid" << false;
        QTest::newRow("a public-looking name") << "api.example.com" << false;
    }

    // Literal addresses are judged as they are, localhost by what it
    // resolves to; no other name is even looked up.
    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, allowed);
        // Awaited because localhost may have to be resolved first; the answer is again empty when
        // the host is allowed.
        const QString refusal = QCoro::waitFor(LoopbackGuard::refusalForHost(name));
        QVERIFY2(refusal.isEmpty() == allowed, qPrintable(refusal));
    }

    void pingRefused_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("error");
        QTest::newRow("10.0.0.1") << "10.0.0.1" << kRefused;
        QTest::newRow("192.0.2.1") << "192.0.2.1" << kRefused;
        // In the short form the last number fills the remaining three bytes, so 10.1 is 10.0.0.1.
        // The expected text shows that it is judged as an address and not turned down as a name.
        QTest::newRow("other form of 10.0.0.1") << "10.1" << kRefused;
        QTest::newRow("reserved name") << "web.invalid"
                                       << "was not looked up";
    }

    // Refused before a socket is opened: the guard's error, at once, where
    // an echo sent would have waited for the time-out.
    void pingRefused()
    {
        QFETCH(QString, host);
        QFETCH(QString, error);
        QElapsedTimer clock;
        clock.start();
        // The 5000 ms time-out lies above the 4000 ms limit below, so a ping that was sent and
        // went unanswered would fail the clock check.
        const PingResult result = QCoro::waitFor(IcmpPing::ping(host, 5000));
        QVERIFY(!result.ok());
        QVERIFY2(result.error.contains(error), qPrintable(result.error));
        QVERIFY(clock.elapsed() < 4000);
    }

    void pingLoopback_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("127.0.0.1") << "127.0.0.1";
        QTest::newRow("127.0.1.5") << "127.0.1.5";
        QTest::newRow("localhost") << "localhost";
    }

    void pingLoopback()
    {
        QFETCH(QString, host);
        const PingResult result = QCoro::waitFor(IcmpPing::ping(host));
        QVERIFY2(result.ok(), qPrintable(result.error));
    }

    void sshRefused_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("error");
        QTest::newRow("10.0.0.1") << "10.0.0.1" << kRefused;
        QTest::newRow("192.0.2.1") << "192.0.2.1" << kRefused;
        QTest::newRow("mapped 10.0.0.1") << "::ffff:10.0.0.1" << kRefused;
        QTest::newRow("a name, not looked up") << "bastion.example.com"
                                               << "was not looked up";
        QTest::newRow("a reserved name") << "db.invalid"
                                         << "was not looked up";
    }

    // No TCP connection is attempted: the guard's error comes back at once,
    // long before the connection time-out.
    void sshRefused()
    {
        QFETCH(QString, host);
        QFETCH(QString, error);
        SshConnection connection;
        QElapsedTimer clock;
        clock.start();
        // The 8 s time-out is twice the limit checked below, which leaves a slow machine some room
        // and still tells a refusal from an attempt that timed out.
        const SshError result =
            QCoro::waitFor(connection.connectToHost(host, 22, std::chrono::seconds(8)));
        // A refusal reaches the caller as a socket error and leaves the connection closed, not
        // half open.
        QCOMPARE(result.kind(), SshError::Kind::Socket);
        QVERIFY2(result.message().contains(error), qPrintable(result.message()));
        QVERIFY(clock.elapsed() < 4000);
        QCOMPARE(connection.state(), SshConnection::State::Closed);
    }

    void sshLoopback_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("127.0.0.1") << "127.0.0.1";
        QTest::newRow("localhost") << "localhost";
    }

    // A loopback peer is reached (it takes the connection, then hangs up
    // before any SSH banner, so the handshake fails for that reason).
    void sshLoopback()
    {
        QFETCH(QString, host);
        // Listens on IPv4 only, so for the localhost row the client has to arrive at 127.0.0.1.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int accepted = 0;
        connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket *peer = server.nextPendingConnection()) {
                ++accepted;
                peer->setParent(&server);
                peer->disconnectFromHost();
            }
        });
        SshConnection connection;
        const SshError error = QCoro::waitFor(
            connection.connectToHost(host, server.serverPort(), std::chrono::seconds(5)));
        // The connection has to fail, but with an error other than the guard's. The count below
        // then proves that the peer was really reached, and only once.
        QVERIFY(error);
        QVERIFY2(!error.message().contains(kRefused), qPrintable(error.message()));
        QCOMPARE(accepted, 1);
    }

    void httpRefused_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        // Four methods with five destinations each give 20 rows. addRow() builds the row's name
        // from a format, so a failure tells which method let a request through.
        for (const char *method : {"get", "postJson", "postForm", "postStream"}) {
            QTest::addRow("%s 10.0.0.1", method) << method << "http://10.0.0.1:9" << kRefused;
            QTest::addRow("%s 192.0.2.1", method) << method << "https://192.0.2.1" << kRefused;
            // An IPv6 address needs brackets in a URL, or its colons would be read as the start of
            // a port.
            QTest::addRow("%s mapped", method)
                << method << "http://[::ffff:10.0.0.1]:80" << kRefused;
            QTest::addRow("%s reserved name", method) << method << "http://api.invalid"
                                                      << "was not looked up";
            QTest::addRow("%s a name", method) << method << "https://api.example.com"
                                               << "was not looked up";
        }
    }

    void downloadRefused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        QTest::newRow("192.0.2.1") << "http://192.0.2.1/kestrun.run" << kRefused;
        QTest::newRow("a name") << "https://downloads.example.com/kestrun.run"
                                << "was not looked up";
    }

    // The installer download has a network access of its own; it is held
    // to the same rule, and leaves no file behind.
    void downloadRefused()
    {
        QFETCH(QString, url);
        QFETCH(QString, error);
        FileDownloader downloader;
        QElapsedTimer clock;
        clock.start();
        const FileDownloader::Result result = QCoro::waitFor(downloader.download(url));
        QVERIFY(!result.ok());
        QVERIFY2(result.error.contains(error), qPrintable(result.error));
        // A refusal needs no network, so it has to come back well within this limit.
        QVERIFY(clock.elapsed() < 4000);
    }

    // Reported like any failure (error, then done, nothing pending), and
    // no request is made.
    void httpRefused()
    {
        QFETCH(QString, method);
        QFETCH(QString, url);
        QFETCH(QString, error);
        HttpService http;
        // Connected before the request, so a signal sent while it runs is not missed.
        QSignalSpy finished(&http, &HttpService::requestFinished);
        const Outcome outcome = request(http, method, url);
        QVERIFY(outcome.errorCalled);
        QVERIFY(outcome.doneCalled);
        QVERIFY(!outcome.succeeded);
        QVERIFY2(outcome.error.contains(error), qPrintable(outcome.error));
        // A refused request must not stay counted as pending, and requestFinished must come
        // exactly once, with false as its second argument.
        QCOMPARE(http.pendingCount(), 0);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(1).toBool(), false);
    }

    void httpLoopback_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("host");
        for (const char *method : {"get", "postJson", "postForm", "postStream"}) {
            QTest::addRow("%s 127.0.0.1", method) << method << "127.0.0.1";
            QTest::addRow("%s localhost", method) << method << "localhost";
        }
    }

    void httpLoopback()
    {
        QFETCH(QString, method);
        QFETCH(QString, host);
        TinyHttpServer server;
        // Without this check a port that could not be opened would look like a failure of the HTTP
        // client.
        QVERIFY(server.v4.isListening());
        HttpService http;
        const Outcome outcome =
            request(http, method, QStringLiteral("http://%1:%2").arg(host).arg(server.port()));
        QVERIFY2(!outcome.errorCalled, qPrintable(outcome.error));
        QVERIFY(outcome.doneCalled);
        QVERIFY(outcome.succeeded);
        // Shows that the reply came over a real connection, and that the request was neither
        // repeated nor preceded by a probe.
        QCOMPARE(server.connections, 1);
    }
};

// Nothing here needs a window, so a core application is enough and the tests run without a
// display.
QTEST_GUILESS_MAIN(TestLoopbackGuard)
#include "tst_loopback_guard.moc"
