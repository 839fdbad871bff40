// The transport against hostile and careless clients, on the real
// kestrun-server program: connections that idle or trickle must not starve
// others, ambiguous framing is refused, pipelined requests are answered at
// once, silent and slow connections are cut, and the connection limits hold.

#include "server_process.h"

#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// Used both to create the account in initTestCase() and to log in with it in timedLogin().
const QString kPassword = "transport-password-1";

// A blocking TCP connection from a chosen loopback address, closed on
// destruction.
class RawClient
{
public:
    RawClient(const char *from, int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, which lets the kernel choose a free one.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        // Binding before connecting is what sets the source address the server sees, and with it
        // the address its limit counts against.
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
            ::connect(m_fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_fd >= 0) {
            const int one = 1;
            // Without this the kernel may hold back small writes and merge them; the slow clients
            // need their single bytes sent at once.
            setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time, so lists of clients hold them through
    // unique_ptr.
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return m_fd >= 0; }
    bool send(const std::string &bytes)
    {
        // True only if all bytes were taken. MSG_NOSIGNAL turns writing to a closed connection
        // into an error instead of a SIGPIPE that would end the test program; tricklingBodyIsCut()
        // depends on getting false here.
        return m_fd >= 0 &&
               ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Everything that arrives within `ms`, until the server closes; `closed`
    // tells whether it did.
    std::string receive(int ms, bool *closed = nullptr, std::size_t enough = 0)
    {
        std::string got;
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        bool ended = false;
        // With `enough` set, reading stops once that many bytes have come, though the last read
        // may bring more. With 0 it goes on until the time is up or the server closes.
        while (m_fd >= 0 && !ended && (enough == 0 || got.size() < enough)) {
            // The time left is worked out anew from a fixed deadline, so a server sending in small
            // pieces cannot stretch the wait.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{m_fd, POLLIN, 0};
            // A timeout leaves `ended` false; that is how callers tell a quiet connection from a
            // closed one.
            if (::poll(&p, 1, int(left.count())) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            // 0 is an orderly close and a negative value an error such as a reset; both count as
            // closed.
            if (n <= 0)
                ended = true;
            else
                got.append(buffer, std::size_t(n));
        }
        if (closed)
            *closed = ended;
        return got;
    }

private:
    int m_fd = -1;
};

int countOf(const std::string &text, const std::string &part)
{
    int count = 0;
    // The search resumes one character after each hit, so overlapping matches count too.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}
} // namespace

// The tests share one server, started in initTestCase() with short time-outs so that the cut-off
// cases finish quickly. The two that need other limits start a server of their own on the same
// database, where the account "carol" already exists. Clients are raw sockets, so that a test
// controls exactly which bytes are sent and when; only the login uses a real HTTP client.
class TestServerTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loginAnswersWhileIdleAndSlowClientsHoldConnections();
    void ambiguousFramingIsRefused_data();
    void ambiguousFramingIsRefused();
    void pipelinedRequestsAreAnsweredInOrder();
    void silentConnectionIsClosedAfterHeaderTimeout();
    void tricklingBodyIsCut();
    void connectionsPerAddressAreLimited();

private:
    // Logs in over a fresh connection; the seconds it took, or -1.
    double timedLogin(int port);

    // Declared first and so destroyed last: the server process object goes before the directory
    // holding its database.
    QTemporaryDir m_dir;
    std::string m_uri;
    ServerProcess m_server;
};

void TestServerTransport::initTestCase()
{
    m_uri = "sqlite://" + m_dir.filePath("transport.db").toStdString();
    QByteArray output;
    QCOMPARE(ServerProcess::admin(m_uri, {"user", "add", "carol", "carol@example.org"},
                                  kPassword.toUtf8() + "\n", &output),
             0);
    QString why;
    // Time-outs of one second and a floor of 100 bytes per second set the bounds the later tests
    // measure against.
    QVERIFY2(m_server.start(m_uri, {},
                            {"KESTRUN_SERVER_HEADER_TIMEOUT_SECONDS=1",
                             "KESTRUN_SERVER_BODY_MIN_BYTES_PER_SECOND=100",
                             "KESTRUN_SERVER_MAX_CONNECTIONS_PER_ADDRESS=80"},
                            &why),
             qPrintable(why));
}

// The client connects only when the request is made, so the measured time includes the wait for a
// connection. The 10 second limits keep a starved login from hanging the test.
double TestServerTransport::timedLogin(int port)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(10, 0);
    const httplib::MultipartFormDataItems form = {{"name", "carol", "", ""},
                                                  {"pwd", kPassword.toStdString(), "", ""}};
    const auto start = Clock::now();
    const auto result = client.Post("/user/login", form);
    // The status alone is not enough; the body must report success as well. No answer at all also
    // ends up as -1.
    if (!result || result->status != 200 ||
        result->body.find("\"success\":true") == std::string::npos)
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void TestServerTransport::loginAnswersWhileIdleAndSlowClientsHoldConnections()
{
    // This test's own server: the header time-out long enough that the
    // slow clients stay connected throughout.
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(m_uri, {},
                          {"KESTRUN_SERVER_HEADER_TIMEOUT_SECONDS=30",
                           "KESTRUN_SERVER_MAX_CONNECTIONS_PER_ADDRESS=80"},
                          &why),
             qPrintable(why));
    // 200 idle and 20 slow connections from four other loopback addresses
    // (under the per-address limit), then a login from 127.0.0.1.
    const char *sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<std::unique_ptr<RawClient>> idle;
    // 200 idle connections over four addresses make 50 each, and the 20 slow ones add 5: 55 per
    // address, under the limit of 80.
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<RawClient>(sources[i % 4], server.port()));
        QVERIFY(idle.back()->connected());
    }
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(std::make_unique<RawClient>(sources[i % 4], server.port()));
        QVERIFY(slow.back()->connected());
        // The first byte of "POST"; the text sent later goes on with "OST".
        QVERIFY(slow.back()->send("P"));
    }
    // The login runs on its own thread so that this one can keep feeding the slow clients
    // meanwhile.
    auto login =
        std::async(std::launch::async, [this, &server] { return timedLogin(server.port()); });
    // This text is sent over and over and has no blank line even where it wraps around, so the
    // headers never end. One pass is 35 bytes, about 7 seconds at one byte every 200 ms.
    const std::string header = "OST /user/login HTTP/1.1\r\nHost: x\r\n";
    std::size_t sent = 0;
    while (login.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
        // The slow clients send a byte of their headers now and then.
        for (auto &client : slow)
            client->send(std::string(1, header[sent % header.size()]));
        ++sent;
    }
    // The time was taken inside timedLogin(), so the 200 ms steps of the loop above do not add to
    // it.
    const double seconds = login.get();
    QVERIFY2(seconds >= 0, "the login failed");
    QVERIFY2(seconds < 2.0, qPrintable(QString("the login took %1 s").arg(seconds)));
    QVERIFY(server.isRunning());
}

void TestServerTransport::ambiguousFramingIsRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    // By Content-Length the body is 4 bytes, by chunked coding it is the 5 bytes "0\r\n\r\n". The
    // two readings disagree on where the next request begins.
    QTest::newRow("Content-Length and Transfer-Encoding")
        << QByteArray("POST /syncs HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    // The same conflict with the headers swapped, so the refusal must not depend on which one
    // comes first.
    QTest::newRow("Transfer-Encoding and Content-Length")
        << QByteArray("POST /syncs HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                      "Content-Length: 4\r\n\r\n0\r\n\r\n");
    // Six bytes follow. Read with length 2, the remaining "{}{}" would be taken as the start of
    // another request.
    QTest::newRow("two different Content-Length")
        << QByteArray("POST /syncs HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                      "Content-Length: 6\r\n\r\n{}{}{}");
}

void TestServerTransport::ambiguousFramingIsRefused()
{
    QFETCH(QByteArray, request);
    RawClient client("127.0.0.1", m_server.port());
    QVERIFY(client.connected());
    QVERIFY(client.send(request.toStdString()));
    bool closed = false;
    const std::string reply = client.receive(5000, &closed);
    // rfind() with position 0 can match only at the start, so this tests that the reply begins
    // with the status line.
    QVERIFY2(reply.rfind("HTTP/1.1 400 ", 0) == 0, reply.c_str());
    QVERIFY(reply.find("\"code\":\"400\"") != std::string::npos);
    // Nothing more is read from a connection whose framing is in doubt.
    QVERIFY(closed);
}

void TestServerTransport::pipelinedRequestsAreAnsweredInOrder()
{
    RawClient client("127.0.0.1", m_server.port());
    QVERIFY(client.connected());
    // Three requests in one write: a count, an unknown path, another count.
    const auto start = Clock::now();
    QVERIFY(client.send("GET /download/7 HTTP/1.1\r\nHost: x\r\n\r\n"
                        "GET /no/such/thing HTTP/1.1\r\nHost: x\r\n\r\n"
                        "GET /download/8 HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string replies;
    // receive() uses up its whole 200 ms slice while the connection stays open, so prompt answers
    // still take about 200 ms here. That fits well within the 1 second allowed below.
    while (countOf(replies, "HTTP/1.1 ") < 3 && Clock::now() - start < std::chrono::seconds(3))
        replies += client.receive(200);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    QCOMPARE(countOf(replies, "HTTP/1.1 "), 3);
    QVERIFY2(seconds < 1.0, qPrintable(QString("took %1 s").arg(seconds)));
    const auto first = replies.find("HTTP/1.1 200");
    const auto second = replies.find("HTTP/1.1 404");
    // The search starts after the first 200 to find the second one; the 404 must lie between them,
    // matching the order of the requests.
    const auto third = replies.find("HTTP/1.1 200", first + 1);
    QVERIFY2(first != std::string::npos && second != std::string::npos &&
                 third != std::string::npos && first < second && second < third,
             replies.c_str());
}

void TestServerTransport::silentConnectionIsClosedAfterHeaderTimeout()
{
    // One silent, one that stops in the middle of its headers.
    for (const std::string &said : {std::string(), std::string("GET /user HTTP/1.1\r\nHos")}) {
        RawClient client("127.0.0.1", m_server.port());
        QVERIFY(client.connected());
        QVERIFY(said.empty() || client.send(said));
        const auto start = Clock::now();
        bool closed = false;
        // Returns as soon as the server closes. Waiting up to 4 seconds, longer than the 3
        // accepted below, lets a late close be reported with its time.
        client.receive(4000, &closed);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The flag has to be checked because receive() also returns when its time runs out.
        QVERIFY2(closed, "the server kept a silent connection open");
        QVERIFY2(seconds < 3.0, qPrintable(QString("closed after %1 s").arg(seconds)));
    }
}

void TestServerTransport::tricklingBodyIsCut()
{
    RawClient client("127.0.0.1", m_server.port());
    QVERIFY(client.connected());
    // The headers are complete, so the header time-out no longer applies. At 10 bytes per second
    // the 10000 announced would take 1000 seconds, so only the body rate floor can end this early.
    QVERIFY(client.send("POST /syncs HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                        "Content-Length: 10000\r\n\r\n"));
    // A byte every 100 ms is 10 bytes/s, far below the floor of 100.
    const auto start = Clock::now();
    bool closed = false;
    while (!closed && Clock::now() - start < std::chrono::seconds(6)) {
        // A failed send means the server has already dropped the connection, which is the wanted
        // end.
        if (!client.send("{"))
            break;
        // Serves as the 100 ms pause between bytes and notices a close at the same time.
        client.receive(100, &closed);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // If the server never cuts the connection, the loop gives up after 6 seconds and this check
    // fails.
    QVERIFY2(seconds < 4.0, qPrintable(QString("still reading after %1 s").arg(seconds)));
}

void TestServerTransport::connectionsPerAddressAreLimited()
{
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(m_uri, {}, {"KESTRUN_SERVER_MAX_CONNECTIONS_PER_ADDRESS=3"}, &why),
             qPrintable(why));
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>("127.0.0.2", server.port()));
        QVERIFY(held.back()->connected());
    }
    // Counted in before the fourth arrives: the first three are answered.
    for (auto &client : held) {
        QVERIFY(client->send("GET /download/1 HTTP/1.1\r\nHost: x\r\n\r\n"));
        // "HTTP/1.1 200" is 12 characters, so reading stops once the status is there instead of
        // waiting for the connection to close.
        QVERIFY(client->receive(3000, nullptr, 12).rfind("HTTP/1.1 200", 0) == 0);
    }
    RawClient fourth("127.0.0.2", server.port());
    // The limit does not show in the TCP connect, which still succeeds; the refusal arrives as a
    // 503 answer followed by a close.
    QVERIFY(fourth.connected());
    QVERIFY(fourth.send("GET /download/1 HTTP/1.1\r\nHost: x\r\n\r\n"));
    bool closed = false;
    const std::string refused = fourth.receive(3000, &closed);
    QVERIFY2(refused.rfind("HTTP/1.1 503 ", 0) == 0, refused.c_str());
    QVERIFY(closed);
    // Another address is still served.
    RawClient other("127.0.0.1", server.port());
    QVERIFY(other.send("GET /download/1 HTTP/1.1\r\nHost: x\r\n\r\n"));
    QVERIFY(other.receive(3000, nullptr, 12).rfind("HTTP/1.1 200", 0) == 0);
    // A closed connection frees its place.
    held.pop_back();
    // The server learns of the close on its own time, so it gets a moment before the next
    // connection arrives.
    QTest::qWait(200);
    RawClient again("127.0.0.2", server.port());
    QVERIFY(again.send("GET /download/1 HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The fourth connection was closed by the server, so this one takes the third place and must
    // be served.
    QVERIFY(again.receive(3000, nullptr, 12).rfind("HTTP/1.1 200", 0) == 0);
}

QTEST_GUILESS_MAIN(TestServerTransport)
#include "tst_server_transport.moc"
