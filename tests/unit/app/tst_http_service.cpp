// HttpService against loopback peers, for what the real kestrun-server never
// does: stay silent, refuse connections, answer with a number 401, stream,
// split a character between two pieces. Everything the real server can
// answer is tested against it in tests/integration/cloud.
#include "cloud/http_service.h"
#include "core/build_settings.h"
#include "core/host_storage.h"
#include "platform/error_reporter.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One step of a scripted answer: wait, then write.
struct Piece
{
    // Counted from the moment the previous piece was written, not from the start of the answer.
    int delayMs;
    QByteArray bytes;
};

// A server on 127.0.0.1 that answers each request (once its head and body
// are in) with a script of pieces and then hangs up; an empty script never
// answers.
class LocalServer : public QObject
{
public:
    QTcpServer server;
    // Bytes of all connections are appended and never cleared, and header() and complete() look at
    // the first head found. A test that checks the request therefore uses a fresh server for each
    // one.
    QByteArray lastRequest;
    QList<Piece> script;

    explicit LocalServer(QList<Piece> answer = {})
        : script(std::move(answer))
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting peers, so the queue is
            // emptied until it returns null.
            while (QTcpSocket *peer = server.nextPendingConnection()) {
                peer->setParent(this);
                connect(peer, &QTcpSocket::readyRead, this, [this, peer] {
                    lastRequest += peer->readAll();
                    // A request can arrive in several reads, so completeness is checked again
                    // after each. The property keeps later bytes on the same connection from
                    // starting the script a second time.
                    if (complete() && !script.isEmpty() && !peer->property("answered").toBool()) {
                        peer->setProperty("answered", true);
                        play(peer, 0);
                    }
                });
            }
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }

    QByteArray header(const QByteArray &name) const
    {
        const QByteArray head = lastRequest.left(lastRequest.indexOf("\r\n\r\n"));
        for (const QByteArray &line : head.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            // Header names are compared without regard to case. "itoken: tok-123" gives "tok-123",
            // and "itoken:" gives an empty value, which differs from the "<absent>" returned for a
            // header that was not sent.
            if (trimmed.toLower().startsWith(name.toLower() + ':'))
                return trimmed.mid(name.size() + 1).trimmed();
        }
        return QByteArray("<absent>");
    }

private:
    bool complete() const
    {
        const qsizetype end = lastRequest.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QByteArray length = header("Content-Length");
        // A request without Content-Length, such as a plain GET, is complete as soon as its head
        // is.
        const qsizetype body = length == "<absent>" ? 0 : length.toLongLong();
        // The 4 is the length of the blank-line marker. With the marker at position 100 and a
        // Content-Length of 10, the request is complete at 114 bytes.
        return lastRequest.size() >= end + 4 + body;
    }

    void play(QTcpSocket *peer, int index)
    {
        // Hanging up is part of the answer: a streamed reply carries no length, so the closed
        // connection is what tells the client that the body has ended.
        if (index == script.size()) {
            peer->disconnectFromHost();
            return;
        }
        // With the peer as context object the timer is dropped when the socket is destroyed, so
        // the lambda never writes to a deleted peer.
        QTimer::singleShot(script[index].delayMs, peer, [this, peer, index] {
            peer->write(script[index].bytes);
            // Flushing hands the piece to the system at once, so it is not joined with the next
            // one in the socket's buffer.
            peer->flush();
            play(peer, index + 1);
        });
    }
};

QByteArray plainReply(const QByteArray &status, const QByteArray &body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A streamed reply: head now, then each piece as it comes, no length.
QList<Piece> streamReply(const QByteArray &status, const QList<QByteArray> &pieces)
{
    // The head goes out without delay and each piece 60 ms after the step before it, so three
    // pieces leave at about 60, 120 and 180 ms. The gaps are there for the client to read them one
    // by one, which the expected chunk lists rely on.
    QList<Piece> script{{0, "HTTP/1.1 " + status +
                                "\r\nContent-Type: text/plain\r\n"
                                "Connection: close\r\n\r\n"}};
    for (const QByteArray &piece : pieces)
        script.append({60, piece});
    return script;
}

// Writes each callback into one list, so a single comparison checks which were called, how often
// and in what order. The callbacks hold a pointer to this object, which must therefore outlive the
// request.
struct Calls
{
    QStringList log;
    HttpService::Done done()
    {
        return [this] { log << QStringLiteral("done"); };
    }
    HttpService::Error error()
    {
        return [this](const QString &) { log << QStringLiteral("error"); };
    }
    HttpService::Success success()
    {
        return [this](const QJsonValue &) { log << QStringLiteral("success"); };
    }
    HttpService::Chunk chunk()
    {
        return [this](const QString &text) { log << QStringLiteral("chunk:") + text; };
    }
};

} // namespace

// addColumn() and QFETCH need a meta type for QList<Piece>, which Qt derives from that of Piece.
// The macro specializes a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Piece)

class TestHttpService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ErrorReporter::Options options;
        options.dataDir = BuildSettings::dataDir();
        ErrorReporter::instance().init(options);
    }

    void callbacks_data()
    {
        QTest::addColumn<int>("server"); // 0 answers, 1 silent, 2 closed port
        QTest::addColumn<QStringList>("expected");
        // In every row exactly one of success and error is expected, and done comes after it.
        QTest::newRow("reply") << 0 << QStringList{"success", "done"};
        QTest::newRow("silent, read time-out") << 1 << QStringList{"error", "done"};
        QTest::newRow("refused") << 2 << QStringList{"error", "done"};
    }

    void callbacks()
    {
        QFETCH(int, server);
        QFETCH(QStringList, expected);
        LocalServer local(server == 0 ? QList<Piece>{{0, plainReply("200 OK", R"({"a":1})")}}
                                      : QList<Piece>{});
        HttpService service;
        // The refused row relies on nothing listening on port 9 of the loopback address.
        service.setBaseUrl(server == 2 ? QStringLiteral("http://127.0.0.1:9/") : local.url());
        // Short enough for the silent row to fail well inside the default 5 s of QTRY_COMPARE.
        service.setReadTimeoutMs(400);
        Calls calls;
        // Two levels are checked: the outer optional tells whether the task has ended at all, the
        // inner has_value() whether it ended with a reply.
        std::optional<HttpService::Body> result;
        auto task = service.get(QStringLiteral("/download/4"), calls.done(), calls.error(),
                                calls.success());
        task.then([&](HttpService::Body body) { result = body; });
        // The event loop has not run since get(), so the request must still be counted here. After
        // the callbacks the count has to be back at 0.
        QCOMPARE(service.pendingCount(), 1);
        QTRY_COMPARE(calls.log, expected);
        QTRY_VERIFY(result.has_value());
        QCOMPARE(result->has_value(), server == 0);
        if (server == 0)
            QCOMPARE(result->value(), QJsonValue(QJsonObject{{"a", 1}}));
        QCOMPARE(service.pendingCount(), 0);
        if (server != 2)
            QVERIFY(local.lastRequest.startsWith("GET /download/4 HTTP/1.1"));
    }

    // Without an answer to the connection attempt the request fails after
    // the connection time-out, not after the longer read time-out.
    void connectionTimeOut()
    {
        // A listening socket whose one-place accept queue is full drops
        // further connection attempts, so the next connect never completes.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The checks on the raw socket stop the test early, since without a working listener the
        // connection time-out would not be what is measured.
        QVERIFY(fd >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The address was zero-initialized, so the port is 0 and the system picks a free one.
        // getsockname() below reads back which.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::listen(fd, 0), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        const quint16 port = ntohs(address.sin_port);
        // Nothing ever calls accept(), so connections made by these sockets stay in the queue and
        // keep it full for the rest of the test.
        QList<QTcpSocket *> fillers;
        for (int i = 0; i < 3; ++i) {
            auto *filler = new QTcpSocket(this);
            filler->connectToHost(QHostAddress::LocalHost, port);
            fillers << filler;
        }
        // The fillers connect only while the event loop runs, and they have to occupy the queue
        // before the service makes its own attempt.
        QTest::qWait(200);

        HttpService service;
        service.setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        service.setConnectTimeoutMs(300);
        // The two limits are far apart on purpose: the check below waits 5 s, so a request that
        // ended only by the 60 s read time-out would fail the test.
        service.setReadTimeoutMs(60000);
        Calls calls;
        QString failure;
        auto task = service.get(
            QStringLiteral("/x"), calls.done(),
            [&](const QString &why) {
                failure = why;
                calls.log << QStringLiteral("error");
            },
            calls.success());
        QTRY_COMPARE_WITH_TIMEOUT(calls.log, (QStringList{"error", "done"}), 5000);
        // The text separates this case from a refused connection, which also ends in error and
        // done.
        QCOMPARE(failure, QStringLiteral("no connection within the time-out"));
        qDeleteAll(fillers);
        ::close(fd);
    }

    void tokenHeader_data()
    {
        QTest::addColumn<QString>("token");
        // Without a token the header is still expected, with an empty value. Were it left out,
        // header() would return "<absent>" and the comparison would fail.
        QTest::newRow("logged out: empty header") << QString();
        QTest::newRow("logged in") << QStringLiteral("tok-123");
    }

    void tokenHeader()
    {
        QFETCH(QString, token);
        QTemporaryDir dir;
        HostStorage storage(dir.filePath(QStringLiteral("store.db")));
        storage.onInit();
        // The token is stored before the request is made, and the service can reach it only
        // through the storage set below.
        QVERIFY(storage.saveLoginToken(token));
        LocalServer local({{0, plainReply("200 OK", "{}")}});
        HttpService service;
        service.setHostStorage(&storage);
        service.setBaseUrl(local.url());
        Calls calls;
        auto task = service.postJson(QStringLiteral("/syncs"), calls.done(), calls.error(),
                                     calls.success(), QJsonObject{{"id", "x"}});
        QTRY_COMPARE(calls.log, (QStringList{"success", "done"}));
        QVERIFY(local.lastRequest.startsWith("POST /syncs HTTP/1.1"));
        QCOMPARE(local.header("itoken"), token.toUtf8());
        QCOMPARE(local.header("Content-Type"), QByteArray("application/json"));
        // The compact form without spaces is expected, and as the last bytes of the request, so
        // nothing may follow the body.
        QVERIFY(local.lastRequest.endsWith(R"({"id":"x"})"));
    }

    // The server of this project sends the code as text; another server's
    // number 401 is not a missing login.
    void codeMustBeTextToAskForLogin_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("loginRequests");
        // All rows are sent with HTTP status 200, so only the "code" field in the body can cause
        // the signal.
        QTest::newRow("text") << QByteArray(R"({"success":false,"code":"401"})") << 1;
        QTest::newRow("number") << QByteArray(R"({"success":false,"code":401})") << 0;
        QTest::newRow("other text") << QByteArray(R"({"success":false,"code":"403"})") << 0;
    }

    void codeMustBeTextToAskForLogin()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, loginRequests);
        LocalServer local({{0, plainReply("200 OK", body)}});
        HttpService service;
        service.setBaseUrl(local.url());
        // The spy has to exist before the request starts in order to see each signal.
        QSignalSpy login(&service, &HttpService::loginRequired);
        Calls calls;
        auto task =
            service.get(QStringLiteral("/user"), calls.done(), calls.error(), calls.success());
        // A body with "success":false still reaches the success callback. The service judges by
        // the HTTP status here, and reading that field is left to the caller.
        QTRY_COMPARE(calls.log, (QStringList{"success", "done"}));
        QCOMPARE(login.count(), loginRequests);
    }

    void stream_data()
    {
        QTest::addColumn<QList<Piece>>("script");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("line");
        QTest::newRow("pieces in order")
            << streamReply("200 OK", {"one ", "two ", "three"})
            << QStringList{"chunk:one ", "chunk:two ", "chunk:three", "done"} << QString();
        // "你" is E4 BD A0: the piece that ends inside it gives only what is
        // whole, the next one brings the character whole.
        QTest::newRow("character split between pieces")
            << streamReply("200 OK", {"a\xE4\xBD", "\xA0"
                                                   "b"})
            << QStringList{"chunk:a", QStringLiteral("chunk:你b"), "done"} << QString();
        // Neither a chunk nor an error is expected for this status. The last column holds the log
        // message that has to appear.
        QTest::newRow("other success status: done only")
            << streamReply("204 No Content", {}) << QStringList{"done"}
            << QStringLiteral("Failed with status code: 204");
        // The body "busy" must not reach the chunk callback, because it belongs to a failed reply.
        QTest::newRow("error status: error, then done")
            << streamReply("503 Service Unavailable", {"busy"}) << QStringList{"error", "done"}
            << QStringLiteral("Failed with status code: 503");
    }

    void stream()
    {
        QFETCH(QList<Piece>, script);
        QFETCH(QStringList, expected);
        QFETCH(QString, line);
        LocalServer local(script);
        HttpService service;
        // ignoreMessage() also works as a check, since Qt Test fails the row when the announced
        // message never comes. It must be set up before the request that triggers the message.
        if (!line.isEmpty())
            QTest::ignoreMessage(QtInfoMsg, qPrintable(line));
        Calls calls;
        auto task = service.postStream(QUrl(local.url() + QStringLiteral("/api/generate")),
                                       QJsonObject{{"prompt", "hi"}}, calls.done(), calls.error(),
                                       calls.chunk());
        QTRY_COMPARE(calls.log, expected);
        QVERIFY(local.lastRequest.startsWith("POST /api/generate HTTP/1.1"));
        // This service has no host storage, and the header is still sent with an empty value.
        QCOMPARE(local.header("itoken"), QByteArray(""));
        QCOMPARE(service.pendingCount(), 0);
    }

    // An exception from the chunk callback has to end the request as an error instead of escaping
    // into the event loop. Its what() text becomes the error message, and done still follows.
    void streamChunkCallbackThatThrowsEndsInError()
    {
        LocalServer local(streamReply("200 OK", {"one", "two"}));
        HttpService service;
        QStringList log;
        QString failure;
        auto task = service.postStream(
            QUrl(local.url() + QStringLiteral("/api/generate")), QJsonObject{},
            [&] { log << QStringLiteral("done"); },
            [&](const QString &why) {
                failure = why;
                log << QStringLiteral("error");
            },
            [&](const QString &text) {
                log << text;
                throw std::runtime_error("cannot show it");
            });
        // "two" is missing from the expected list: after the exception no further chunk may be
        // delivered, although the server goes on sending.
        QTRY_COMPARE(log, (QStringList{"one", "error", "done"}));
        QCOMPARE(failure, QStringLiteral("cannot show it"));
    }

    void processWideService()
    {
        // Equal addresses show that each call returns the same object, so settings made through
        // one call are seen by the next.
        QCOMPARE(&httpService(), &httpService());
        QCOMPARE(httpService().baseUrl(), BuildSettings::apiUrl());
        QCOMPARE(httpService().aiBaseUrl(), BuildSettings::aiUrl());
        // These are the defaults of an untouched service. The other tests change the time-outs on
        // their own local instances, so the order of the tests does not matter here.
        QCOMPARE(httpService().connectTimeoutMs(), 5000);
        QCOMPARE(httpService().readTimeoutMs(), 30000);
    }
};

QTEST_GUILESS_MAIN(TestHttpService)
#include "tst_http_service.moc"
