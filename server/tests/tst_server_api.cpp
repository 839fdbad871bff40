// The endpoints of kestrun-server as a client meets them: the real program
// on a loopback port, spoken to over HTTP, once on SQLite and once on
// PostgreSQL.

#include "server_process.h"
#include "storage.h"
#include "test_databases.h"

#include <QElapsedTimer>
#include <QStringDecoder>
#include <QTcpServer>
#include <QtTest>
#include <arpa/inet.h>
#include <httplib.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using Json = nlohmann::json;

namespace {
// Platform 0 has an older and a newer release; the newer one is offered.
const QByteArray kReleases =
    "[{\"platform\": 0, \"versNum\": 5, \"downUrl\": \"https://dl.example.org/setup-1.0.5.exe\","
    "  \"note\": \"old\", \"createAt\": \"2026-10-01\"},"
    " {\"platform\": 0, \"versNum\": 6, \"downUrl\": \"https://dl.example.org/setup-1.0.6.exe\","
    "  \"note\": \"Faster sync — schneller Abgleich\", \"createAt\": \"2026-12-01\"},"
    " {\"platform\": 4, \"versNum\": 7, \"downUrl\": \"https://dl.example.org/kestrun-7.dmg\","
    "  \"note\": \"\", \"createAt\": \"2026-12-02\"}]";

// Truncates first, so a shorter release list leaves no tail of the longer one behind. The file is
// closed when the function returns, so a server that reads it afterwards finds the new content.
// False means that the file could not be opened or took fewer bytes than given.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// logsCarryNoSecrets searches the server's log for both passwords, so they have to be texts that
// would not turn up there by chance. The "wrong password" row of loginTakesNameOrEmail differs
// from this one only in the case of its last letter.
const QByteArray kAlicePassword = "alice-pass-7Q";
const QByteArray kBobPassword = "bob-pass-9Z";
// Small, so a test can go past it without megabytes of traffic.
constexpr int kMaxRecordSize = 64 * 1024;

// What a test sees of one answer. A default Reply, returned when the connection failed, has status
// 0 and a null body, so code() gives "" and success() gives false. A comparison then fails in the
// test instead of throwing on a missing field.
struct Reply
{
    int status = 0; // HTTP status, 0 when no reply came
    Json body;      // discarded when not JSON

    // The contains() checks come before the type checks because operator[] on a const object must
    // not be used with a key that is absent. "data" only has to be there and may be null; the
    // other three fields must also have the right type.
    bool isEnvelope() const
    {
        return body.is_object() && body.contains("success") && body.contains("data") &&
               body.contains("code") && body.contains("message") && body["code"].is_string() &&
               body["message"].is_string() && body["success"].is_boolean();
    }
    std::string code() const { return isEnvelope() ? body["code"].get<std::string>() : ""; }
    bool success() const { return isEnvelope() && body["success"].get<bool>(); }
};

// A login sent from a chosen loopback source address (127.0.0.2, …), so that
// a test can be two machines at once; the server reads the address from the
// connection.
Reply loginFrom(const char *from, const std::string &name, const std::string &password, int port)
{
    Reply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0 from the braces, so the system picks a free source port and only the
    // address is chosen here.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    // The bind has to come before the connect; otherwise the system would choose the source
    // address itself and all callers would look like the same machine. If either call fails, the
    // caller gets status 0.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return reply;
    }
    const std::string body = "name=" + httplib::detail::encode_query_param(name) +
                             "&pwd=" + httplib::detail::encode_query_param(password);
    // "Connection: close" makes the server end the connection after its reply, which is how the
    // loop below knows that the reply is complete. The length counts bytes of the encoded body:
    // "name=carol&pwd=guess" gives 20.
    const std::string request = "POST /user/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                body;
    std::string got;
    // MSG_NOSIGNAL turns a connection the server has already closed into an error return; without
    // it SIGPIPE would end the whole test program. A partly sent request is not continued and ends
    // as status 0.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        // One deadline covers the whole reply: the time left shrinks with each poll, so a server
        // that sends slowly cannot restart the 30 seconds with every piece.
        const QDeadlineTimer deadline(30000);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(deadline.remainingTime())) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // 0 is the server closing the connection, the normal end of the reply, and a negative
            // value is an error. What has arrived by then is examined below in both cases.
            if (n <= 0)
                break;
            got.append(buffer, std::size_t(n));
        }
    }
    ::close(fd);
    // Without a complete header block there is no reply to speak of, so the status stays 0, as for
    // a failed connection.
    const auto headersEnd = got.find("\r\n\r\n");
    if (got.rfind("HTTP/1.1 ", 0) != 0 || headersEnd == std::string::npos)
        return reply;
    // The status starts after the nine characters of "HTTP/1.1 ", and atoi stops at the space
    // behind it: "HTTP/1.1 200 OK" gives 200. The body starts four characters after headersEnd,
    // past the blank line.
    reply.status = std::atoi(got.c_str() + 9);
    reply.body = Json::parse(got.substr(headersEnd + 4), nullptr, false);
    return reply;
}

// One backend's database with its running servers and logged-in users.
struct Setup
{
    // Members are destroyed in reverse order, so the server objects below go before the database
    // they use is dropped. Keep the database first.
    TestDatabase database;
    QTemporaryDir releasesDir;
    ServerProcess server;
    // Null until registrationWhenOpen first needs it. It works on the same database as `server`,
    // so an account registered through it exists for that server too.
    std::unique_ptr<ServerProcess> openServer;
    // Servers forwarding to the fake AI backend, by how they are set up.
    std::map<QString, std::unique_ptr<ServerProcess>> aiServers;
    // Set by init() and used by many cases of the backend. A case that ends logins, wipes records
    // or changes a password works on a user of its own instead, because a dead token here would
    // fail the cases after it.
    std::string aliceToken;
    std::string bobToken;
};
} // namespace

// Runs its cases against both backends. Qt Test calls the slots in the order they are declared,
// and each one goes through the SQLite rows before the PostgreSQL rows, so the set-ups of both
// backends stay alive side by side in m_setups. The cases share servers, users and records, and
// some rely on what an earlier slot did or left alone; see the notes at the declarations before
// moving one.
class TestServerApi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanupTestCase();

    void loginTakesNameOrEmail_data();
    void loginTakesNameOrEmail();
    void userReplyHoldsNoSecrets();
    void refusesWithoutValidToken_data();
    void refusesWithoutValidToken();
    void syncRoundTrip();
    // Expects Bob's list of ids to be empty, tombstones included, so it must come before a slot
    // that uploads with Bob's token, such as wipeRemovesEveryRecordOfTheAccount.
    void usersCannotReachEachOthersRecords();
    void badInputChangesNothing_data();
    void badInputChangesNothing();
    void registrationIsClosedByDefault();
    void registrationWhenOpen_data();
    void registrationWhenOpen();
    void failedLoginsAreLimited();
    void lockOutIsPerAddressAndAccount();
    void lockOutSurvivesRestartUntilUnlocked();
    void uploadsStopAtTheAccountLimits_data();
    void uploadsStopAtTheAccountLimits();
    void adminCommandsManageAccounts();
    void latestVersionFromReleaseList_data();
    void latestVersionFromReleaseList();
    // Rewrites the release list of the shared server and puts the first list back at the end.
    // servesHttpsWithCertificate reads the same file later and expects version 6 from it.
    void releaseListEditsApplyAtOnce();
    void startsAreCountedPerPlatform();
    void aiAnswerIsStreamed_data();
    void aiAnswerIsStreamed();
    void aiRequestsRefused_data();
    void aiRequestsRefused();
    void metricsCountRequestsAndRecords();
    void metricsAccess_data();
    void metricsAccess();
    void servesHttpsWithCertificate();
    void tlsSettingsMustBeComplete_data();
    void tlsSettingsMustBeComplete();
    // Has to come after aiAnswerIsStreamed, which starts the AI servers whose logs it reads, and
    // after the cases that list ids and send the texts it searches for. Run alone, it fails for
    // lack of AI servers.
    void logsCarryNoSecrets();
    void logoutEndsThatLoginOnly();
    void wipeRemovesEveryRecordOfTheAccount();
    void healthAnswersWhileTheDatabaseDoes();
    void saltIsMadeOncePerAccount();
    void adminListsUsersAndRevokesLogins();
    void databaseFileIsOwnerOnly();
    void postgresRefusalNamesTheReason();
    void backupAndRestore();

private:
    // A user of the case's own, logged in; its token.
    std::string freshUser(const std::string &name);
    // Throws when the backend has no entry yet. call() with port 0, login() with port 0 and
    // upload() go through here, so they work only once init() has stored the set-up.
    Setup &setup() { return *m_setups.at(m_backend); }
    Reply call(const std::string &method, const std::string &path, const std::string &body = {},
               const std::string &token = {}, int port = 0);
    Reply login(const std::string &name, const std::string &password, int port = 0);
    Reply upload(const std::string &token, const std::string &id, int type,
                 const std::string &content, int version);

    // A server forwarding to the fake AI backend ("ollama", "openai",
    // "openai, wrong key" or "unreachable"), started at its first use.
    ServerProcess *aiServer(const QString &name);

    // Set by init() before each case from the global data row; it is the key under which setup()
    // looks.
    QString m_backend;
    std::map<QString, std::unique_ptr<Setup>> m_setups;
    QProcess m_fakeAi;
    // 0 until the fake backend has printed its port, which makes it the sign for "not started yet"
    // as well. One fake process serves the AI servers of both backends.
    int m_fakeAiPort = 0;
};

// A global table: the whole list of cases runs once for each of its rows, and init() reads the row
// with QFETCH_GLOBAL. TestDatabase::create compares the text with "sqlite" and takes anything else
// for PostgreSQL, so a new backend needs more than a row here.
void TestServerApi::initTestCase_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgres") << "postgres";
}

// Runs before every data row of every case but builds a backend's set-up just once. A set-up that
// fails or is skipped before the server is up is not stored, so the next case tries again and
// reports the same reason rather than running without a server.
void TestServerApi::init()
{
    QFETCH_GLOBAL(QString, backend);
    m_backend = backend;
    if (m_setups.count(backend))
        return;
    // Held in a local until the server runs. If a check below returns early, the half-built set-up
    // is destroyed here and m_setups keeps no entry for it.
    auto s = std::make_unique<Setup>();
    QString why;
    if (!s->database.create(backend, &why)) {
        if (TestDatabase::postgresRequired())
            QFAIL(qPrintable(why));
        QSKIP(qPrintable(why));
    }
    // The accounts come from the admin command, as an operator makes them.
    QByteArray output;
    // The password goes in on standard input, ended by a newline, and not among the arguments. The
    // accounts are made before the server starts, so it finds them in the database from the
    // beginning.
    QCOMPARE(ServerProcess::admin(s->database.uri(), {"user", "add", "alice", "alice@example.org"},
                                  kAlicePassword + "\n", &output),
             0);
    QCOMPARE(ServerProcess::admin(s->database.uri(), {"user", "add", "bob", "bob@example.org"},
                                  kBobPassword + "\n", &output),
             0);
    const QString releases = s->releasesDir.filePath("releases.json");
    QVERIFY(writeFile(releases, kReleases));
    // Two cases depend on these settings: badInputChangesNothing goes one byte past the record
    // size, and logsCarryNoSecrets needs the debug level because it looks for the request paths in
    // the log.
    QVERIFY2(s->server.start(s->database.uri(), {},
                             {"KESTRUN_SERVER_MAX_RECORD_SIZE=" + QString::number(kMaxRecordSize),
                              "KESTRUN_SERVER_LOG_LEVEL=debug",
                              "KESTRUN_SERVER_RELEASES_FILE=" + releases},
                             &why),
             qPrintable(why));
    // Stored before the logins because login() finds the server's port through setup(), which
    // would throw without the entry. `s` is empty from here on, so the lines below use setup().
    m_setups[backend] = std::move(s);
    const Reply alice = login("alice", kAlicePassword.toStdString());
    const Reply bob = login("bob", kBobPassword.toStdString());
    QVERIFY(alice.success());
    QVERIFY(bob.success());
    setup().aliceToken = alice.body["data"]["token"].get<std::string>();
    setup().bobToken = bob.body["data"]["token"].get<std::string>();
}

// The set-ups go first, so the AI servers are gone before the fake backend they forward to.
// terminate() sends the SIGTERM on which the fake backend stops; when it was never started, both
// calls on it do nothing.
void TestServerApi::cleanupTestCase()
{
    m_setups.clear();
    m_fakeAi.terminate();
    m_fakeAi.waitForFinished(5000);
}

// Returns null when the fake backend or the server does not come up; the caller checks for it. The
// servers are kept per backend and name, so the rows that name the same server share one process
// and one log.
ServerProcess *TestServerApi::aiServer(const QString &name)
{
    if (m_fakeAiPort == 0) {
        // The fake backend picks a free port and prints it alone on its first line, so waiting for
        // output also waits until it has its port. The line "41873" with its newline is trimmed
        // and read as 41873. The key given here is the one the well-configured servers send.
        m_fakeAi.start(KESTRUN_FAKE_AI_BACKEND, {"--api-key", "fake-key-31337"});
        if (!m_fakeAi.waitForReadyRead(10000))
            return nullptr;
        m_fakeAiPort = m_fakeAi.readLine().trimmed().toInt();
    }
    Setup &s = setup();
    // A reference into the map: the first use of a name creates an empty pointer, which is filled
    // below. If the start fails it is reset, so a later call with the same name tries again.
    auto &server = s.aiServers[name];
    if (server)
        return server.get();
    QString url = "http://127.0.0.1:" + QString::number(m_fakeAiPort);
    if (name == "unreachable") {
        // A port that was free a moment ago and is closed now.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            return nullptr;
        // serverPort() gives 0 once the probe no longer listens, so it is read inside the block.
        // The probe closes at the end of the block, and a connection to that port is then refused
        // at once instead of timing out.
        url = "http://127.0.0.1:" + QString::number(probe.serverPort());
    }
    // The name decides both settings. "openai, wrong key" gives the style "openai" and the key
    // "not-the-key", which the fake backend refuses; "unreachable" falls to "openai" with the
    // right key, so the address is the only thing wrong with it.
    const QString style = name.startsWith("ollama") ? "ollama" : "openai";
    const QString key = name.contains("wrong key") ? "not-the-key" : "fake-key-31337";
    server = std::make_unique<ServerProcess>();
    QString why;
    // Three silent seconds make a stall: short for the stalling rows, long
    // enough for a busy machine's pauses between pieces.
    if (!server->start(setup().database.uri(), {},
                       {"KESTRUN_SERVER_AI_BACKEND=" + style, "KESTRUN_SERVER_AI_URL=" + url,
                        "KESTRUN_SERVER_AI_MODEL=test-model", "KESTRUN_SERVER_AI_API_KEY=" + key,
                        "KESTRUN_SERVER_AI_TIMEOUT_SECONDS=3", "KESTRUN_SERVER_LOG_LEVEL=debug"},
                       &why)) {
        // The caller sees just the null pointer, so the server's own reason is written to the test
        // output here.
        qWarning() << why;
        server.reset();
        return nullptr;
    }
    return server.get();
}

// Sends one request over a connection of its own. Port 0 stands for the backend's main server, and
// an empty token sends no "itoken" header at all, which is how the tests ask without a login. If
// no answer comes, the Reply keeps status 0.
Reply TestServerApi::call(const std::string &method, const std::string &path,
                          const std::string &body, const std::string &token, int port)
{
    httplib::Client client("127.0.0.1", port ? port : setup().server.port());
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(30, 0);
    httplib::Headers headers;
    if (!token.empty())
        headers.emplace("itoken", token);
    // Every method other than "GET" is sent as a POST, and the body is dropped for a GET.
    // Table-driven cases can therefore pass the same body for both kinds of row.
    httplib::Result result = method == "GET" ? client.Get(path, headers)
                                             : client.Post(path, headers, body, "application/json");
    Reply reply;
    if (result) {
        reply.status = result->status;
        reply.body = Json::parse(result->body, nullptr, false);
    }
    return reply;
}

// Logs in with a multipart form; the empty file name and content type make both entries plain
// fields. The request comes from the default loopback address, so failures count against
// 127.0.0.1. Use loginFrom() where the address matters.
Reply TestServerApi::login(const std::string &name, const std::string &password, int port)
{
    httplib::Client client("127.0.0.1", port ? port : setup().server.port());
    client.set_read_timeout(30, 0);
    const httplib::MultipartFormDataItems form = {{"name", name, "", ""},
                                                  {"pwd", password, "", ""}};
    Reply reply;
    if (auto result = client.Post("/user/login", form)) {
        reply.status = result->status;
        reply.body = Json::parse(result->body, nullptr, false);
    }
    return reply;
}

// Goes to the main server, as it has no port parameter. A case that runs a server of its own
// builds the body itself and uses call() with that port. Success alone does not prove that the
// content was stored: an older version is also answered with success, and with the kept content.
Reply TestServerApi::upload(const std::string &token, const std::string &id, int type,
                            const std::string &content, int version)
{
    Json body = {{"id", id}, {"type", type}, {"content", content}, {"version", version}};
    return call("POST", "/syncs", body.dump(), token);
}

void TestServerApi::loginTakesNameOrEmail_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("code");
    QTest::newRow("name") << "alice" << QString(kAlicePassword) << "200";
    // Both the name part and the domain are in another case than the stored address, so the lookup
    // has to ignore case.
    QTest::newRow("e-mail, other case") << "Alice@Example.org" << QString(kAlicePassword) << "200";
    QTest::newRow("wrong password") << "alice"
                                    << "alice-pass-7q"
                                    << "403";
    QTest::newRow("other user's password") << "alice" << QString(kBobPassword) << "403";
    // Expects the same code as a wrong password, so the code does not tell a caller whether an
    // account exists.
    QTest::newRow("unknown user") << "nobody" << QString(kAlicePassword) << "403";
    QTest::newRow("empty fields") << ""
                                  << ""
                                  << "403";
}

void TestServerApi::loginTakesNameOrEmail()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, code);
    const Reply reply = login(name.toStdString(), password.toStdString());
    // A refused login is still HTTP 200; the outcome is in the code of the envelope. The status is
    // checked on its own so that a change of that convention shows up here.
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.isEnvelope());
    QCOMPARE(QString::fromStdString(reply.code()), code);
    if (code == "200") {
        const Json &data = reply.body["data"];
        QCOMPARE(data["name"], Json("alice"));
        QCOMPARE(data["email"], Json("alice@example.org"));
        const std::string token = data["token"].get<std::string>();
        QCOMPARE(token.size(), std::size_t(64)); // 256 bits in hexadecimal
        // The length alone would accept any text of 64 characters, so the token is also used for a
        // request that needs a login.
        QVERIFY(call("GET", "/user", {}, token).success());
    } else {
        QVERIFY(!reply.success());
        QVERIFY(!reply.body["message"].get<std::string>().empty());
    }
}

void TestServerApi::userReplyHoldsNoSecrets()
{
    const Reply reply = call("GET", "/user", {}, setup().aliceToken);
    QVERIFY(reply.success());
    const Json &data = reply.body["data"];
    QCOMPARE(data["name"], Json("alice"));
    QCOMPARE(data["email"], Json("alice@example.org"));
    // The whole reply is searched as text, so a secret is found wherever it stands, under an
    // unexpected field name or deep inside an object as well.
    const std::string text = reply.body.dump();
    QVERIFY(text.find(setup().aliceToken) == std::string::npos);
    QVERIFY(text.find("argon2") == std::string::npos);
    QVERIFY(text.find(kAlicePassword.toStdString()) == std::string::npos);
}

// Pairs each of three tokens with six requests, 18 rows in all. The endpoints are listed one by
// one so that a handler that skipped the login check would fail a row of its own, named after the
// request and the kind of token.
void TestServerApi::refusesWithoutValidToken_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("token");
    const QString body;
    for (const char *token :
         {"", "0000000000000000000000000000000000000000000000000000000000000000", "' OR '1'='1"}) {
        const QString kind = *token == 0 ? "no token" : QString("token ") + token;
        QTest::addRow("user, %s", qPrintable(kind)) << "GET"
                                                    << "/user" << token;
        QTest::addRow("ids, %s", qPrintable(kind)) << "GET"
                                                   << "/syncs/ids" << token;
        QTest::addRow("version, %s", qPrintable(kind)) << "GET"
                                                       << "/syncs/version/0/rec" << token;
        QTest::addRow("upload, %s", qPrintable(kind)) << "POST"
                                                      << "/syncs" << token;
        QTest::addRow("one, %s", qPrintable(kind)) << "GET"
                                                   << "/syncs/one/rec" << token;
        QTest::addRow("remove, %s", qPrintable(kind)) << "POST"
                                                      << "/syncs/remove/rec" << token;
    }
}

// Sets up a record of Alice's, sends the request without her login, and then looks at the record
// again. The refusal alone would not show that the upload and remove rows left it untouched.
void TestServerApi::refusesWithoutValidToken()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, token);
    QVERIFY(upload(setup().aliceToken, "rec", 0, "alice-cipher", 3).success());
    // Version 99 is newer than the stored 3, so the server would have to take this content if it
    // let the request through. The GET rows pass the same body, which call() does not send.
    const std::string body = R"({"id":"rec","type":0,"content":"intruder","version":99})";
    const Reply reply = call(method.toStdString(), path.toStdString(), body, token.toStdString());
    // The client's reply hook looks for the text "401" in an HTTP 200 reply.
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.isEnvelope());
    QCOMPARE(reply.code(), std::string("401"));
    QVERIFY(!reply.success());
    const Reply version = call("GET", "/syncs/version/0/rec", {}, setup().aliceToken);
    // An accepted upload would make this 99 and an accepted removal -1.
    QCOMPARE(version.body["data"], Json(3));
}

// Follows one record through its life: unknown, uploaded, offered again in older and equal
// versions, removed, and brought back. The steps build on each other, as each expected value comes
// from the uploads before it.
void TestServerApi::syncRoundTrip()
{
    const std::string &token = setup().aliceToken;
    const std::string id = "6f1d9a3e-1c2b-4e5f-8a7b-9c0d1e2f3a4b";
    // -1 is the answer for a record the account does not have. Uploaded versions cannot be
    // negative, so it cannot be mistaken for one.
    QCOMPARE(call("GET", "/syncs/version/2/" + id, {}, token).body["data"], Json(-1));

    Reply up = upload(token, id, 2, "cipher-v2", 2);
    QVERIFY(up.success());
    QCOMPARE(up.body["data"]["content"], Json("cipher-v2"));
    // An older copy is answered with the kept newer one, which the client then stores.
    up = upload(token, id, 2, "cipher-v1", 1);
    QVERIFY(up.success());
    QCOMPARE(up.body["data"]["content"], Json("cipher-v2"));
    // An equal version does not replace the content either. The kept version is 2 and the offered
    // one is 2, so the first upload wins and "cipher-v2" comes back; only a higher number changes
    // the record.
    up = upload(token, id, 2, "cipher-v2-other", 2);
    QCOMPARE(up.body["data"]["content"], Json("cipher-v2"));

    QCOMPARE(call("GET", "/syncs/version/2/" + id, {}, token).body["data"], Json(2));
    // Filed as a command, it is not there as a host.
    QCOMPARE(call("GET", "/syncs/version/0/" + id, {}, token).body["data"], Json(-1));
    // This path carries no type, so the id alone finds the record, whereas the version path above
    // has to name the right type.
    QCOMPARE(call("GET", "/syncs/one/" + id, {}, token).body["data"], Json("cipher-v2"));

    // Fetches the list anew at each call, so it shows the state after the step before it. It
    // returns a null value when the id is not listed, and the comparisons below then fail.
    const auto listedEntry = [&] {
        const Json ids = call("GET", "/syncs/ids", {}, token).body["data"];
        for (const Json &e : ids) {
            if (e["id"] == id)
                return e;
        }
        return Json();
    };
    // The whole object is compared, so an extra field such as the content would fail the test.
    // Status 1 marks a live record.
    QCOMPARE(listedEntry(), Json({{"id", id}, {"type", 2}, {"status", 1}}));

    QVERIFY(call("POST", "/syncs/remove/" + id, "{}", token).success());
    QVERIFY(call("POST", "/syncs/remove/" + id, "{}", token).success()); // again: still fine
    // A removed record stays in the list with status -1, so other computers can learn that it is
    // gone. The version and content requests below treat it like a record that was never there.
    QCOMPARE(listedEntry()["status"], Json(-1));
    QCOMPARE(call("GET", "/syncs/version/2/" + id, {}, token).body["data"], Json(-1));
    QCOMPARE(call("GET", "/syncs/one/" + id, {}, token).code(), std::string("404"));
    // A stale copy does not bring a deleted record back; a newer one does.
    QCOMPARE(upload(token, id, 2, "stale", 2).code(), std::string("410"));
    // Version 3 is above the 2 the record had when it was removed, so it is taken as a new edit.
    // The equal version 2 just above is answered with 410.
    QVERIFY(upload(token, id, 2, "cipher-v3", 3).success());
    QCOMPARE(call("GET", "/syncs/one/" + id, {}, token).body["data"], Json("cipher-v3"));
}

void TestServerApi::usersCannotReachEachOthersRecords()
{
    const std::string &alice = setup().aliceToken;
    const std::string &bob = setup().bobToken;
    const std::string id = "a11ce000-0000-4000-8000-000000000001";
    QVERIFY(upload(alice, id, 0, "alice-secret", 5).success());

    QCOMPARE(call("GET", "/syncs/version/0/" + id, {}, bob).body["data"], Json(-1));
    QCOMPARE(call("GET", "/syncs/one/" + id, {}, bob).code(), std::string("404"));
    // The list has to be empty and not merely free of Alice's id, which also catches other records
    // of hers.
    const Json bobsIds = call("GET", "/syncs/ids", {}, bob).body["data"];
    QCOMPARE(bobsIds, Json::array());
    // Bob's upload and removal under the same id touch only his own record.
    const Reply bobs = upload(bob, id, 0, "bob-data", 9);
    // Bob's version 9 is above Alice's 5. If records were kept by id alone, his upload would
    // replace hers, and his own content would still come back here; the checks at the end tell the
    // two cases apart.
    QCOMPARE(bobs.body["data"]["content"], Json("bob-data"));
    QVERIFY(call("POST", "/syncs/remove/" + id, "{}", bob).success());

    QCOMPARE(call("GET", "/syncs/one/" + id, {}, alice).body["data"], Json("alice-secret"));
    // A mix-up would show as 9 after Bob's upload or as -1 after his removal.
    QCOMPARE(call("GET", "/syncs/version/0/" + id, {}, alice).body["data"], Json(5));
}

// Each row is one bad request with the HTTP status and the envelope code expected for it. Most
// refusals are HTTP 200 with the reason in the code; the rows with another HTTP status are the
// oversized body and the paths that match no endpoint.
void TestServerApi::badInputChangesNothing_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("code");

    // One byte over the limit: 64 * 1024 + 1 = 65537. The row would not catch a limit that is off
    // by one if this were larger.
    const QByteArray big(kMaxRecordSize + 1, 'A');
    QTest::newRow("malformed JSON") << "POST"
                                    << "/syncs" << QByteArray(R"({"id": "x", )") << 200 << "400";
    QTest::newRow("not an object") << "POST"
                                   << "/syncs" << QByteArray("[1,2]") << 200 << "400";
    // An empty body is not valid JSON, so it is refused in the same way as a malformed one.
    QTest::newRow("empty body") << "POST"
                                << "/syncs" << QByteArray() << 200 << "400";
    QTest::newRow("missing content")
        << "POST"
        << "/syncs" << QByteArray(R"({"id":"r1","type":0,"version":1})") << 200 << "400";
    QTest::newRow("id a number") << "POST"
                                 << "/syncs"
                                 << QByteArray(R"({"id":7,"type":0,"content":"c","version":1})")
                                 << 200 << "400";
    QTest::newRow("type as text") << "POST"
                                  << "/syncs"
                                  << QByteArray(
                                         R"({"id":"r1","type":"0","content":"c","version":1})")
                                  << 200 << "400";
    QTest::newRow("version as text")
        << "POST"
        << "/syncs" << QByteArray(R"({"id":"r1","type":0,"content":"c","version":"1"})") << 200
        << "400";
    // 1.5 is parsed as a floating-point number, so it fails the test for a whole number instead of
    // being cut down to 1.
    QTest::newRow("version fractional")
        << "POST"
        << "/syncs" << QByteArray(R"({"id":"r1","type":0,"content":"c","version":1.5})") << 200
        << "400";
    QTest::newRow("version negative")
        << "POST"
        << "/syncs" << QByteArray(R"({"id":"r1","type":0,"content":"c","version":-2})") << 200
        << "400";
    QTest::newRow("content an object")
        << "POST"
        << "/syncs" << QByteArray(R"({"id":"r1","type":0,"content":{},"version":1})") << 200
        << "400";
    // The body is right but for the type, which lies past kMaxType.
    QTest::newRow("unknown type") << "POST"
                                  << "/syncs"
                                  << QByteArray(R"({"id":"r1","type":7,"content":"c","version":1})")
                                  << 200 << "400";
    QTest::newRow("id with quote")
        << "POST"
        << "/syncs" << QByteArray(R"({"id":"r1'--","type":0,"content":"c","version":1})") << 200
        << "400";
    QTest::newRow("id with semicolon")
        << "POST"
        << "/syncs"
        << QByteArray(R"({"id":"r1;DROP TABLE records","type":0,"content":"c","version":1})") << 200
        << "400";
    QTest::newRow("id climbing")
        << "POST"
        << "/syncs" << QByteArray(R"({"id":"../../etc/passwd","type":0,"content":"c","version":1})")
        << 200 << "400";
    // The body as a whole is accepted and read, and the content in it is one byte too long, so the
    // refusal comes as an envelope under HTTP 200. Compare the next row.
    QTest::newRow("record over the limit")
        << "POST"
        << "/syncs" << QByteArray(R"({"id":"r1","type":0,"content":")" + big + R"(","version":1})")
        << 200 << "413";
    // 4 MiB, 64 times the record limit. Here the HTTP status itself is 413, unlike in the row
    // above, yet the reply must still be an envelope.
    QTest::newRow("huge body") << "POST"
                               << "/syncs" << QByteArray(4 * 1024 * 1024, '{') << 413 << "413";
    QTest::newRow("version path, unknown type")
        << "GET"
        << "/syncs/version/9/r1" << QByteArray() << 200 << "400";
    QTest::newRow("version path, type not a number")
        << "GET"
        << "/syncs/version/x/r1" << QByteArray() << 200 << "400";
    QTest::newRow("version path, quote in id")
        << "GET"
        << "/syncs/version/0/r1'" << QByteArray() << 200 << "400";
    QTest::newRow("one, semicolon in id") << "GET"
                                          << "/syncs/one/r1;select" << QByteArray() << 200 << "400";
    // "%2F" stands for a slash, and the request is expected to end as an unknown path with 404,
    // not as a record id refused with 400.
    QTest::newRow("one, climbing id")
        << "GET"
        << "/syncs/one/..%2F..%2Fsecret" << QByteArray() << 404 << "404";
    // Decoded, the id reads r1' OR '1'='1. The quotes, spaces and equals signs are all outside the
    // characters an id may hold.
    QTest::newRow("remove, quote in id")
        << "POST"
        << "/syncs/remove/r1'%20OR%20'1'='1" << QByteArray("{}") << 200 << "400";
    // Two dots arrive as an id here and are refused as one, because a dot is not among the allowed
    // characters.
    QTest::newRow("remove, dots") << "POST"
                                  << "/syncs/remove/.." << QByteArray("{}") << 200 << "400";
    QTest::newRow("register, malformed")
        << "POST"
        << "/user/register" << QByteArray("{") << 200 << "403"; // closed before it is read
    QTest::newRow("unknown endpoint") << "GET"
                                      << "/syncs/everything" << QByteArray() << 404 << "404";
}

// Stores a known record, sends the bad request, and compares everything the account holds before
// and after. The setting up runs for each row; from the second row on, the upload repeats version
// 4 and the server keeps what it has.
void TestServerApi::badInputChangesNothing()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, httpStatus);
    QFETCH(QString, code);
    const std::string &token = setup().aliceToken;
    QVERIFY(upload(token, "r1", 0, "kept", 4).success());
    // The full list is kept for the comparison, so a record that a bad request created under some
    // other id would be noticed too.
    const Json before = call("GET", "/syncs/ids", {}, token).body;

    const Reply reply = call(method.toStdString(), path.toStdString(), body.toStdString(), token);
    QCOMPARE(reply.status, httpStatus);
    QVERIFY2(reply.isEnvelope(), reply.body.dump().c_str());
    QVERIFY(!reply.success());
    QCOMPARE(QString::fromStdString(reply.code()), code);
    QVERIFY(!reply.body["message"].get<std::string>().empty());

    // The server is still up and holds what it held.
    QVERIFY(setup().server.isRunning());
    QCOMPARE(call("GET", "/syncs/ids", {}, token).body, before);
    QCOMPARE(call("GET", "/syncs/one/r1", {}, token).body["data"], Json("kept"));
}

void TestServerApi::registrationIsClosedByDefault()
{
    // The name, the address and the password would all be accepted by an open server, so the
    // refusal can come only from the setting.
    const Reply reply = call("POST", "/user/register",
                             R"({"name":"mallory","email":"m@example.org","pwd":"long-enough"})");
    QCOMPARE(reply.code(), std::string("403"));
    // Makes sure that no account was created in spite of the refusal.
    QVERIFY(!login("mallory", "long-enough").success());
}

void TestServerApi::registrationWhenOpen_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("code");
    QTest::newRow("new account")
        << QByteArray(R"({"name":"carol","email":"carol@example.org","pwd":"carol-pass"})")
        << "200";
    // The address is unused, so only the name can cause the conflict, and it differs from the
    // existing "alice" in case alone. The next row is the reverse: a free name with Bob's address.
    QTest::newRow("name taken, other case")
        << QByteArray(R"({"name":"ALICE","email":"a2@example.org","pwd":"long-enough"})") << "409";
    QTest::newRow("e-mail taken")
        << QByteArray(R"({"name":"alice2","email":"bob@example.org","pwd":"long-enough"})")
        << "409";
    // Seven characters, one short of the minimum of eight.
    QTest::newRow("short password")
        << QByteArray(R"({"name":"dave","email":"dave@example.org","pwd":"1234567"})") << "400";
    // Login takes a name or an e-mail address in the same field, so a name that holds "@" could be
    // confused with an address.
    QTest::newRow("@ in name")
        << QByteArray(R"({"name":"d@ve","email":"dave@example.org","pwd":"long-enough"})") << "400";
    QTest::newRow("bad e-mail") << QByteArray(
                                       R"({"name":"dave","email":"dave","pwd":"long-enough"})")
                                << "400";
    QTest::newRow("missing pwd") << QByteArray(R"({"name":"dave","email":"dave@example.org"})")
                                 << "400";
    // Eight digits, enough for the minimum length if the number were taken as text, so it is the
    // wrong type that is refused.
    QTest::newRow("pwd a number")
        << QByteArray(R"({"name":"dave","email":"dave@example.org","pwd":12345678})") << "400";
    QTest::newRow("malformed") << QByteArray(R"({"name":)") << "400";
}

void TestServerApi::registrationWhenOpen()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    Setup &s = setup();
    // The first row starts the server and the later ones reuse it. It stays open for the backend's
    // whole run; the main server keeps registration closed on the same database.
    if (!s.openServer) {
        // The setting comes from a configuration file here.
        QTemporaryDir dir;
        const QString path = dir.filePath("kestrun-server.conf");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# test server\nopen_registration = true\n");
        // Closed before the server starts, so the settings are on disk when it reads them. The
        // folder is removed at the end of this block, by which time start() has returned and the
        // file has served its purpose.
        file.close();
        s.openServer = std::make_unique<ServerProcess>();
        QString why;
        QVERIFY2(s.openServer->start(s.database.uri(), {"--config", path}, {}, &why),
                 qPrintable(why));
    }
    const int port = s.openServer->port();
    const Reply reply = call("POST", "/user/register", body.toStdString(), {}, port);
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.isEnvelope());
    QCOMPARE(QString::fromStdString(reply.code()), code);
    if (code == "200") {
        // Compares the whole object, so a reply that also gave back the password or a token would
        // fail.
        QCOMPARE(reply.body["data"], Json({{"name", "carol"}, {"email", "carol@example.org"}}));
        QVERIFY(login("carol", "carol-pass", port).success());
        QVERIFY(login("carol@example.org", "carol-pass", port).success());
    }
}

// Counts failures up to two limits, 2 for an account and 4 for an address, through login(), whose
// requests all come from one address. The order of the attempts matters, since each expected code
// depends on the failures before it.
void TestServerApi::failedLoginsAreLimited()
{
    // A database of its own: the counts it keeps would lock the logins of
    // the other cases from this address.
    TestDatabase database;
    QString why;
    QVERIFY2(database.create(m_backend, &why), qPrintable(why));
    for (const QString name : {"alice", "bob"}) {
        const QStringList add = {"user", "add", name, name + "@example.org"};
        QCOMPARE(ServerProcess::admin(database.uri(), add, name.toUtf8() + "-pass-limit\n"), 0);
    }
    // The accounts limit is reached first, by two failures for Alice. Those two and the two for
    // unknown names below make the four that lock the address.
    const QStringList limits = {"KESTRUN_SERVER_LOGIN_MAX_FAILURES_ACCOUNT=2",
                                "KESTRUN_SERVER_LOGIN_MAX_FAILURES_ADDRESS=4"};
    ServerProcess limited;
    QVERIFY2(limited.start(database.uri(), {}, limits, &why), qPrintable(why));
    const int port = limited.port();
    const std::string alicePassword = "alice-pass-limit";
    const std::string bobPassword = "bob-pass-limit";
    QCOMPARE(login("alice", "wrong-1", port).code(), std::string("403"));
    // Another spelling of the same name counts for the same account, so this is its second failure
    // and not the first of a new one.
    QCOMPARE(login("ALICE", "wrong-2", port).code(), std::string("403"));
    // The account is locked, even with its right password...
    const Reply locked = login("alice", alicePassword, port);
    QCOMPARE(locked.code(), std::string("429"));
    // The message has to tell the user that waiting helps.
    QVERIFY(locked.body["message"].get<std::string>().find("try again") != std::string::npos);
    // ...while another account from the same address still gets in.
    QVERIFY(login("bob", bobPassword, port).success());
    // Failures spread over many names lock the address.
    QCOMPARE(login("nobody-1", "x", port).code(), std::string("403"));
    QCOMPARE(login("nobody-2", "x", port).code(), std::string("403"));
    // The address now has 2 + 2 = 4 failures. The refused try for Alice did not count, or
    // "nobody-2" would have met the lock already, and Bob's successful login did not clear the
    // address's count.
    QCOMPARE(login("bob", bobPassword, port).code(), std::string("429"));
    // Another server process on the same database counts the same failures.
    ServerProcess other;
    QVERIFY2(other.start(database.uri(), {}, limits, &why), qPrintable(why));
    // This process has seen no failed login itself, so the 429 must come from counts kept in the
    // database.
    QCOMPARE(login("bob", bobPassword, other.port()).code(), std::string("429"));
    // Bob's account has no failures of its own, so he gets in from another address, which shows
    // that the lock belongs to 127.0.0.1.
    QVERIFY(loginFrom("127.0.0.2", "bob", bobPassword, other.port()).success());
}

// Tells three locks apart: 3 failures for one account from one address, 6 for an address over all
// names, and 9 for an account over all addresses. Each step uses a source address of its own, so
// that just one of the limits can explain its result.
void TestServerApi::lockOutIsPerAddressAndAccount()
{
    TestDatabase database;
    QString why;
    QVERIFY2(database.create(m_backend, &why), qPrintable(why));
    const std::string password = "carol-pass-1";
    QCOMPARE(ServerProcess::admin(database.uri(), {"user", "add", "carol", "carol@example.org"},
                                  QByteArray::fromStdString(password) + "\n"),
             0);
    ServerProcess server;
    QVERIFY2(server.start(database.uri(), {},
                          {"KESTRUN_SERVER_LOGIN_MAX_FAILURES_PAIR=3",
                           "KESTRUN_SERVER_LOGIN_MAX_FAILURES_ADDRESS=6",
                           "KESTRUN_SERVER_LOGIN_MAX_FAILURES_ACCOUNT=9"},
                          &why),
             qPrintable(why));
    const int port = server.port();
    // A flood from address A, by name and by e-mail (one account, one count).
    for (const char *tried : {"carol", "CAROL", "carol@example.org"})
        QCOMPARE(loginFrom("127.0.0.2", tried, "guess", port).code(), std::string("403"));
    QCOMPARE(loginFrom("127.0.0.2", "carol", password, port).code(), std::string("429"));
    // A wrong guess during the lock gets the same answer as the right password, so it tells the
    // guesser nothing. It is not counted either; the total of 9 below depends on that.
    QCOMPARE(loginFrom("127.0.0.2", "carol", "guess", port).code(), std::string("429"));
    // The owner at address B is not locked out by it.
    QVERIFY(loginFrom("127.0.0.3", "carol", password, port).success());
    // Many addresses guessing at one account close it for every address.
    for (const char *from : {"127.0.0.4", "127.0.0.5"}) {
        // Three from each of two addresses bring the account from 3 to 6 and then to 9, while no
        // pair goes past its limit, so each of these tries is still answered with 403.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(loginFrom(from, "carol", "guess", port).code(), std::string("403"));
    }
    // This address has not failed before, so neither its own count nor the pair's can refuse the
    // right password; it is the account's 9.
    QCOMPARE(loginFrom("127.0.0.6", "carol", password, port).code(), std::string("429"));
    // One address guessing through many names is stopped for all of them.
    for (int i = 0; i < 6; ++i) {
        // A new name each time keeps every account and pair at one failure, while the address
        // climbs to its limit of 6.
        const std::string name = "nobody-" + std::to_string(i);
        QCOMPARE(loginFrom("127.0.0.7", name, "guess", port).code(), std::string("403"));
    }
    // A name not tried before, so only the address can be the reason.
    QCOMPARE(loginFrom("127.0.0.7", "someone-else", "guess", port).code(), std::string("429"));

    QByteArray output;
    QCOMPARE(ServerProcess::admin(database.uri(), {"user", "unlock", "carol"}, "", &output), 0);
    QVERIFY2(output.contains("login lock-out of carol cleared (9 failed login(s)"),
             output.constData());
    QVERIFY(loginFrom("127.0.0.6", "carol", password, port).success());
    // The unlock has to clear the pair's count too, since this address was locked for Carol by
    // three failures of its own.
    QVERIFY(loginFrom("127.0.0.2", "carol", password, port).success());
    QCOMPARE(ServerProcess::admin(database.uri(), {"user", "unlock", "nobody-such"}, "", &output),
             1);
}

// Locks a login on one server process, stops it, and asks a second process on the same database.
// The second has no memory of the failures, so a lock held only by the first process would be
// gone.
void TestServerApi::lockOutSurvivesRestartUntilUnlocked()
{
    TestDatabase database;
    QString why;
    QVERIFY2(database.create(m_backend, &why), qPrintable(why));
    const std::string password = "dave-pass-1";
    QCOMPARE(ServerProcess::admin(database.uri(), {"user", "add", "dave", "dave@example.org"},
                                  QByteArray::fromStdString(password) + "\n"),
             0);
    const QStringList limits = {"KESTRUN_SERVER_LOGIN_MAX_FAILURES_PAIR=2"};
    {
        // The block ends the first process before the second starts, so the two do not run at the
        // same time.
        ServerProcess before;
        QVERIFY2(before.start(database.uri(), {}, limits, &why), qPrintable(why));
        for (int i = 0; i < 2; ++i)
            QCOMPARE(loginFrom("127.0.0.2", "dave", "guess", before.port()).code(),
                     std::string("403"));
        QCOMPARE(loginFrom("127.0.0.2", "dave", password, before.port()).code(),
                 std::string("429"));
        before.stop();
    }
    ServerProcess after;
    QVERIFY2(after.start(database.uri(), {}, limits, &why), qPrintable(why));
    // The right password from the locked address: without the stored count this would succeed.
    QCOMPARE(loginFrom("127.0.0.2", "dave", password, after.port()).code(), std::string("429"));
    QCOMPARE(ServerProcess::admin(database.uri(), {"user", "unlock", "dave"}, ""), 0);
    // Same request as before the unlock, now accepted by a process that kept running, so the
    // unlock takes effect without a restart.
    QVERIFY(loginFrom("127.0.0.2", "dave", password, after.port()).success());
}

// Beside "id:size" for an upload, a step may be "-id" for a removal. `uploads` and `codes` are
// read side by side and must have the same length.
void TestServerApi::uploadsStopAtTheAccountLimits_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("limit");
    // Each row: the uploads in order as "id:size", the code expected.
    QTest::addColumn<QStringList>("uploads");
    QTest::addColumn<QStringList>("codes");
    // With room for three records, a, b and c fill the account and d is refused. A new version of
    // a is still accepted because it adds no record, and removing b makes room for d.
    QTest::newRow("records") << "KESTRUN_SERVER_MAX_RECORDS_PER_USER=3"
                             << "records"
                             << QStringList{"a:10", "b:10", "c:10", "d:10", "a:20", "-b", "d:10"}
                             << QStringList{"200", "200", "200", "507", "200", "200", "200"};
    // With 100 bytes, a takes 60 and b's 50 would make 110. Shrinking a to 30 lets b in at 80 in
    // total. Then 71 for b would make 30 + 71 = 101, one byte too many, and 40 fits again. A
    // replaced record therefore counts with its new size and not with both.
    QTest::newRow("bytes") << "KESTRUN_SERVER_MAX_BYTES_PER_USER=100"
                           << "bytes" << QStringList{"a:60", "b:50", "a:30", "b:50", "b:71", "b:40"}
                           << QStringList{"200", "507", "200", "200", "507", "200"};
}

// Plays the steps of a row against a server started with just that limit. The account is new and
// named after the limit, so the records of other cases in the shared database do not count towards
// it.
void TestServerApi::uploadsStopAtTheAccountLimits()
{
    QFETCH(QString, setting);
    QFETCH(QString, limit);
    QFETCH(QStringList, uploads);
    QFETCH(QStringList, codes);
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(setup().database.uri(), {}, {setting}, &why), qPrintable(why));
    const std::string name = "quota-" + limit.toStdString();
    QVERIFY(!freshUser(name).empty());
    // freshUser() logs in at the main server; this login goes to the limited one, so that its
    // token comes from the server under test.
    const Reply in = login(name, "fresh-user-pass", server.port());
    QVERIFY(in.success());
    const std::string token = in.body["data"]["token"].get<std::string>();
    // The last version sent for each id. It grows with every upload, refused ones included, so
    // each step is newer than what is stored; a repeated number would be answered with the kept
    // copy and would not test the limit.
    std::map<std::string, int> versions;
    for (int i = 0; i < uploads.size(); ++i) {
        const std::string step = uploads[i].toStdString();
        Reply reply;
        // "-b" takes the id from behind the sign. Ids are the account's name with the letter
        // added, so in the records row this removes "quota-recordsb".
        if (step[0] == '-') {
            reply =
                call("POST", "/syncs/remove/" + name + step.substr(1), {}, token, server.port());
        } else {
            const std::string id = name + step.substr(0, step.find(':'));
            // "a:60" splits at the colon into the id part "a" and the size 60.
            const int size = std::stoi(step.substr(step.find(':') + 1));
            const Json body = {{"id", id},
                               {"type", 0},
                               {"content", std::string(std::size_t(size), 'c')},
                               {"version", ++versions[id]}};
            reply = call("POST", "/syncs", body.dump(), token, server.port());
        }
        QVERIFY2(reply.code() == codes[i].toStdString(), qPrintable(uploads[i]));
        if (reply.code() == "507") {
            QCOMPARE(reply.status, 200);
            // find() == 0 asks for the message to begin with this text, not merely to contain it.
            QVERIFY(reply.body["message"].get<std::string>().find("cloud storage limit reached") ==
                    0);
            // Names the limit that was reached, "records" or "bytes", so a client can tell the two
            // apart without reading the message.
            QCOMPARE(reply.body["data"]["limit"], Json(limit.toStdString()));
        }
    }
}

// Takes one account from creation to deletion with the admin command while the server runs on the
// same database, and checks after each step what the server makes of it. The exit codes are part
// of the contract: 0 for done, 1 for refused and 2 for an unknown command.
void TestServerApi::adminCommandsManageAccounts()
{
    const std::string uri = setup().database.uri();
    QByteArray output;
    QCOMPARE(
        ServerProcess::admin(uri, {"user", "add", "erin", "erin@example.org"}, "short\n", &output),
        1);
    QVERIFY(output.contains("at least 8"));
    // The address is new and the password long enough, so the name is what is refused: "Alice"
    // equals the existing "alice" but for its case.
    QCOMPARE(ServerProcess::admin(uri, {"user", "add", "Alice", "x@example.org"}, "long-enough\n"),
             1);
    QCOMPARE(ServerProcess::admin(uri, {"user", "frobnicate"}, ""), 2);
    QCOMPARE(
        ServerProcess::admin(uri, {"user", "add", "erin", "erin@example.org"}, "erin-pass-1\n"), 0);
    const Reply erin = login("erin", "erin-pass-1");
    QVERIFY(erin.success());
    const std::string token = erin.body["data"]["token"].get<std::string>();
    // Gives the account a record, so that the deletion below is tried on an account that owns
    // data. Version 0 is the lowest one accepted.
    QVERIFY(upload(token, "erin-rec", 1, "key-cipher", 0).success());

    // A new password ends the logins made with the old one.
    QCOMPARE(ServerProcess::admin(uri, {"user", "passwd", "erin"}, "erin-pass-2\n"), 0);
    QCOMPARE(call("GET", "/user", {}, token).code(), std::string("401"));
    QCOMPARE(login("erin", "erin-pass-1").code(), std::string("403"));
    const Reply again = login("erin", "erin-pass-2");
    QVERIFY(again.success());

    QCOMPARE(ServerProcess::admin(uri, {"user", "del", "erin"}, ""), 0);
    // The second deletion finds nobody and fails, which shows that the first one removed the
    // account.
    QCOMPARE(ServerProcess::admin(uri, {"user", "del", "erin"}, ""), 1);
    // Uses the token from the login after the password change; it was valid until the account
    // went.
    QCOMPARE(call("GET", "/syncs/ids", {}, again.body["data"]["token"].get<std::string>()).code(),
             std::string("401"));
    QCOMPARE(login("erin", "erin-pass-2").code(), std::string("403"));
}

// The expected answers come from kReleases at the top. In the rows without code 200 the last two
// values are fillers that the test does not compare.
void TestServerApi::latestVersionFromReleaseList_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("versNum");
    QTest::addColumn<QString>("downUrl");
    QTest::newRow("newest of two") << "/versions/0"
                                   << "200" << 6 << "https://dl.example.org/setup-1.0.6.exe";
    QTest::newRow("other platform") << "/versions/4"
                                    << "200" << 7 << "https://dl.example.org/kestrun-7.dmg";
    // A well-formed platform number that has no entry in the list, so it is "not found"; the rows
    // below are not platform numbers at all and get 400.
    QTest::newRow("nothing published") << "/versions/2"
                                       << "404" << 0 << "";
    QTest::newRow("not a number") << "/versions/win"
                                  << "400" << 0 << "";
    QTest::newRow("negative") << "/versions/-1"
                              << "400" << 0 << "";
}

void TestServerApi::latestVersionFromReleaseList()
{
    QFETCH(QString, path);
    QFETCH(QString, code);
    QFETCH(int, versNum);
    QFETCH(QString, downUrl);
    // No login: the update check runs before one.
    const Reply reply = call("GET", path.toStdString());
    QCOMPARE(reply.status, 200);
    QVERIFY2(reply.isEnvelope(), reply.body.dump().c_str());
    QCOMPARE(QString::fromStdString(reply.code()), code);
    if (code != "200") {
        QVERIFY(!reply.success());
        QVERIFY(!reply.body["message"].get<std::string>().empty());
        return;
    }
    const Json &data = reply.body["data"];
    QCOMPARE(data["versNum"], Json(versNum));
    // Checked beside the value, because the JSON library counts 6 and 6.0 as equal and the
    // comparison above would let a fractional number through.
    QVERIFY(data["versNum"].is_number_integer());
    QCOMPARE(data["downUrl"], Json(downUrl.toStdString()));
    // The note may be empty, as it is for platform 4, but it must be there as text.
    QVERIFY(data["note"].is_string());
    QVERIFY(data["createAt"].is_string());
    // This release has a note with a character outside ASCII, which has to come through unchanged.
    if (versNum == 6) {
        QCOMPARE(data["note"], Json("Faster sync — schneller Abgleich"));
        QCOMPARE(data["createAt"], Json("2026-12-01"));
    }
}

// Edits the list of the running server in four steps: replaced, broken, removed, and put back.
// Each request follows its edit at once, so a copy of the old list kept by the server would give
// the old answer.
void TestServerApi::releaseListEditsApplyAtOnce()
{
    const QString releases = setup().releasesDir.filePath("releases.json");
    QVERIFY(writeFile(
        releases,
        R"([{"platform": 0, "versNum": 8, "downUrl": "https://x/s.exe", "note": "n", "createAt": "2026-12-15"}])"));
    QCOMPARE(call("GET", "/versions/0").body["data"]["versNum"], Json(8));

    // A broken list is the operator's fault, told as such; the server stays up.
    QVERIFY(writeFile(releases, R"([{"platform": 0, "versNum": "9"}])"));
    const Reply broken = call("GET", "/versions/0");
    // Here the HTTP status is 500 as well, unlike the refusals caused by a client's input, which
    // come as HTTP 200.
    QCOMPARE(broken.status, 500);
    QVERIFY(broken.isEnvelope());
    QCOMPARE(broken.code(), std::string("500"));
    // The entries are counted from 1 in the message, so the first and only entry of the broken
    // list is "release 1". The detail goes to the log, where the operator can find it.
    QVERIFY(setup().server.log().contains("release 1 needs whole numbers"));

    // No file at all is not an error: the answer is the same 404 as for a platform without a
    // release.
    QVERIFY(QFile::remove(releases));
    QCOMPARE(call("GET", "/versions/0").code(), std::string("404"));
    QVERIFY(writeFile(releases, kReleases));
    QCOMPARE(call("GET", "/versions/0").body["data"]["versNum"], Json(6));
}

void TestServerApi::startsAreCountedPerPlatform()
{
    // Reads the counters straight from the database, past the server, and opens it anew at each
    // call so that the second reading sees the server's writes.
    const auto counts = [&] {
        std::map<int, std::int64_t> byPlatform;
        for (const auto &[platform, count] : openStorage(setup().database.uri())->startCounts())
            byPlatform[platform] = count;
        return byPlatform;
    };
    const auto before = counts();
    // The start-up request carries no login.
    for (const char *path : {"/download/4", "/download/4", "/download/0"}) {
        const Reply reply = call("GET", path);
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.success());
    }
    // A refused platform must not leave a counter behind; the size check at the end would notice
    // one.
    QCOMPARE(call("GET", "/download/x").code(), std::string("400"));
    auto after = counts();
    // The difference is compared because the database is shared and may hold earlier starts.
    // Platform 4 was requested twice and platform 0 once.
    QCOMPARE(after[4] - (before.count(4) ? before.at(4) : 0), 2);
    QCOMPARE(after[0] - (before.count(0) ? before.at(0) : 0), 1);
    // Holds as long as no other case asks for "/download" with a third platform on this database.
    QCOMPARE(after.size(), std::size_t(2));
}

namespace {
// A streamed answer with the times at which it came in. `chunks` counts how often the client
// handed over data. firstPieceMs stays -1 when no text arrived, and status stays 0 when no
// response did.
struct StreamedReply
{
    int status = 0;
    std::string contentType;
    std::string transferEncoding;
    std::string body;
    int chunks = 0;
    // From sending the request: the first piece of text, and the end.
    qint64 firstPieceMs = -1;
    qint64 endMs = 0;
};

// Builds the request by hand because it needs both the headers and the body piece by piece as it
// arrives. The result of send() is not looked at: a broken connection shows as status 0 or as a
// text that ends too early, and the callers check both.
StreamedReply postStream(int port, const std::string &token, const std::string &body)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    httplib::Request request;
    request.method = "POST";
    request.path = "/api/generate";
    request.body = body;
    request.set_header("Content-Type", "application/json");
    request.set_header("itoken", token);
    StreamedReply reply;
    QElapsedTimer clock;
    // Started before the request is sent, so the times include connecting.
    clock.start();
    // Called once the headers are in and before the first piece of the body. Returning false here
    // or in the receiver below would abort the request.
    request.response_handler = [&reply](const httplib::Response &response) {
        reply.status = response.status;
        reply.contentType = response.get_header_value("Content-Type");
        reply.transferEncoding = response.get_header_value("Transfer-Encoding");
        return true;
    };
    request.content_receiver = [&reply, &clock](const char *data, std::size_t length, std::uint64_t,
                                                std::uint64_t) {
        if (reply.firstPieceMs < 0 && length > 0)
            reply.firstPieceMs = clock.elapsed();
        reply.body.append(data, length);
        ++reply.chunks;
        return true;
    };
    client.send(request);
    reply.endMs = clock.elapsed();
    return reply;
}

// The decoder reports wrong bytes, but it holds back a character that is cut off at the end and
// waits for the rest without an error. Encoding the result again finds that case: "Gr" with the
// first byte of "ü" comes back as "Gr" and differs from the input.
bool isUtf8(const std::string &text)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder(QByteArray::fromStdString(text));
    return !decoder.hasError() && decoded.toUtf8().toStdString() == text;
}
} // namespace

// Rows with a system hint expect a whole answer; an empty hint marks the rows in which the backend
// fails and `ending` gives the notice the user should read. The marker at the start of a question
// tells the fake backend how to misbehave for that one request.
void TestServerApi::aiAnswerIsStreamed_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("systemHint"); // a phrase of the kind's system prompt
    QTest::addColumn<QString>("ending");     // how the streamed text ends

    // The last line of the fake backend's fixed answer. It has characters of two, three and four
    // bytes, and the backend cuts its lines inside a character, so a server that forwarded bytes
    // carelessly would break them.
    const QString whole = "Grüße aus 東京 🚀 — fin.\n";
    // The spaces and the newline around the question are there to be trimmed; the test compares
    // the prompt that reached the backend with the trimmed text.
    QTest::newRow("ollama, question") << "ollama" << 1 << "  How do I see open ports?\n"
                                      << "servers, shells" << whole;
    QTest::newRow("ollama, explain") << "ollama" << 2 << "Permission denied (publickey)."
                                     << "selected the following text" << whole;
    QTest::newRow("openai, command") << "openai" << 3 << "list files by size"
                                     << "only the command" << whole;
    QTest::newRow("openai, question") << "openai" << 1 << "Was ist ein Daemon? ✓"
                                      << "servers, shells" << whole;
    const QString cut = "[The AI answer ended early: ";
    QTest::newRow("ollama, backend stalls") << "ollama" << 1 << "[[stall]] hello" << QString()
                                            << cut + "the AI backend stopped answering.]\n";
    QTest::newRow("openai, backend stalls") << "openai" << 1 << "[[stall]] hello" << QString()
                                            << cut + "the AI backend stopped answering.]\n";
    QTest::newRow("ollama, backend drops the connection")
        << "ollama" << 1 << "[[drop]] hello" << QString()
        << cut + "the AI backend stopped answering.]\n";
    QTest::newRow("openai, backend fails")
        << "openai" << 1 << "[[fail]] hello" << QString()
        << cut + "the AI backend answered with HTTP status 500.]\n";
    // The fake backend checks the key on its OpenAI-style endpoint, so this failure is tried with
    // that style.
    QTest::newRow("openai, wrong API key")
        << "openai, wrong key" << 1 << "hello" << QString()
        << cut + "the AI backend answered with HTTP status 401.]\n";
    QTest::newRow("backend unreachable")
        << "unreachable" << 1 << "hello" << QString() << cut + "the AI backend is unreachable.]\n";
}

void TestServerApi::aiAnswerIsStreamed()
{
    QFETCH(QString, server);
    QFETCH(int, type);
    QFETCH(QString, question);
    QFETCH(QString, systemHint);
    QFETCH(QString, ending);
    ServerProcess *ai = aiServer(server);
    QVERIFY(ai);
    const Json request = {{"data", question.toStdString()}, {"type", type}};
    // Alice's token comes from the main server. It is valid here because the AI server uses the
    // same database, where the logins are kept.
    const StreamedReply reply = postStream(ai->port(), setup().aliceToken, request.dump());
    // The rows in which the backend fails expect HTTP 200 too: the failure is told as text at the
    // end of the answer, not by the status.
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.contentType, std::string("text/plain; charset=utf-8"));
    QCOMPARE(reply.transferEncoding, std::string("chunked"));
    QVERIFY2(isUtf8(reply.body), reply.body.c_str());
    const QString answer = QString::fromStdString(reply.body);
    QVERIFY2(answer.endsWith(ending), qPrintable(answer));
    if (!systemHint.isEmpty()) {
        // The backend got the trimmed question, the kind's instruction and
        // the model, and every piece of its answer came through in order.
        QVERIFY(answer.startsWith("model: test-model\nsystem: "));
        // The fake backend repeats the system prompt it was given, so a phrase from it proves that
        // the instruction for this type was sent, and not that of another one.
        QVERIFY2(answer.contains(systemHint), qPrintable(answer));
        QVERIFY(answer.contains("\nprompt: " + question.trimmed() + "\n"));
        QVERIFY(!answer.contains("[The AI answer ended early"));
        // An answer that the server had collected first could arrive in one go; several deliveries
        // show that it was passed on in parts.
        QVERIFY(reply.chunks > 1);
    }
    if (question.startsWith("[[stall]]")) {
        // What the backend sent before it fell silent reaches the user at
        // once, not when the silence ends the answer.
        QVERIFY2(reply.firstPieceMs >= 0 && reply.endMs - reply.firstPieceMs >= 2000,
                 qPrintable(QStringLiteral("first piece after %1 ms, end after %2 ms")
                                .arg(reply.firstPieceMs)
                                .arg(reply.endMs)));
    }
    // A failing backend must not take the server down with it, and the later rows use the same
    // process.
    QVERIFY(ai->isRunning());
    // The failure is logged by its reason only.
    if (systemHint.isEmpty())
        QVERIFY(ai->log().contains("AI answer for 127.0.0.1 ended"));
}

void TestServerApi::aiRequestsRefused_data()
{
    QTest::addColumn<QString>("token"); // "alice", "none" or "stale"
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    // A body without faults, shared by the first three rows, so what refuses them is the missing
    // backend or the token.
    const QByteArray ok = R"({"data":"ls","type":3})";
    QTest::newRow("no backend configured") << "alice" << ok << "503"
                                           << "AI backend not configured";
    QTest::newRow("no token") << "none" << ok << "401"
                              << "";
    QTest::newRow("unknown token") << "stale" << ok << "401"
                                   << "";
    // Type 4 exists for records but not for questions, which go from 1 to 3 in these tests.
    QTest::newRow("unknown type") << "alice" << QByteArray(R"({"data":"ls","type":4})") << "400"
                                  << "";
    QTest::newRow("type as text") << "alice" << QByteArray(R"({"data":"ls","type":"3"})") << "400"
                                  << "";
    QTest::newRow("data missing") << "alice" << QByteArray(R"({"type":1})") << "400"
                                  << "";
    // Not empty as sent, but nothing is left of it once the white space is trimmed.
    QTest::newRow("data blank") << "alice" << QByteArray(R"({"data":"  \n ","type":1})") << "400"
                                << "";
    QTest::newRow("malformed") << "alice" << QByteArray(R"({"data":)") << "400"
                               << "";
}

void TestServerApi::aiRequestsRefused()
{
    QFETCH(QString, token);
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    QFETCH(QString, message);
    // "stale" stands for a token of the right length, 64 hexadecimal digits, that no login was
    // given. "none" becomes an empty text, which postStream() still sends as an empty header.
    const std::string itoken = token == "alice"   ? setup().aliceToken
                               : token == "stale" ? std::string(64, 'a')
                                                  : std::string();
    // The main server has no AI backend; the rows past the first are refused
    // before that matters.
    const StreamedReply reply = postStream(setup().server.port(), itoken, body.toStdString());
    QCOMPARE(reply.status, 200);
    // A refusal comes before the stream starts, so the body is one JSON envelope and not the plain
    // text of an answer.
    const Json envelope = Json::parse(reply.body, nullptr, false);
    QVERIFY2(envelope.is_object(), reply.body.c_str());
    QCOMPARE(envelope["success"], Json(false));
    QCOMPARE(envelope["code"], Json(code.toStdString()));
    if (!message.isEmpty())
        QCOMPARE(envelope["message"], Json(message.toStdString()));
    QVERIFY(setup().server.isRunning());
}

namespace {
// Separate from call() because the reply is plain text and the content type is checked as well.
// Without a reply the status is 0 and both texts are empty.
std::string fetchMetrics(int port, int *status, std::string *contentType)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    const auto result = client.Get("/metrics");
    *status = result ? result->status : 0;
    *contentType = result ? result->get_header_value("Content-Type") : std::string();
    return result ? result->body : std::string();
}

// The value of one sample line ("name{labels} value"), or -1 when absent.
double sample(const std::string &metrics, const std::string &series)
{
    // The newline in front and the space behind make the match a whole series at the start of a
    // line. A comment line that mentions the name, or a longer name that starts in the same way,
    // does not match.
    const auto at = metrics.find("\n" + series + " ");
    if (at == std::string::npos)
        return -1;
    // The value starts after the newline, the series and the space, hence the 2. For the text "\nx
    // 3" and the series "x", that is position 0 + 1 + 2 = 3, the digit. stod stops at the end of
    // the line.
    return std::stod(metrics.substr(at + series.size() + 2));
}
} // namespace

// Reads the metrics, sends four known requests, reads them again and compares the growth. The
// exact values hold because the tests run one after another and nothing else calls this server in
// between.
void TestServerApi::metricsCountRequestsAndRecords()
{
    const std::string &token = setup().aliceToken;
    const int port = setup().server.port();
    int status = 0;
    std::string contentType;
    const std::string before = fetchMetrics(port, &status, &contentType);
    QCOMPARE(status, 200);
    QCOMPARE(contentType, std::string("text/plain; version=0.0.4; charset=utf-8"));

    const std::string id = "3e7a0c55-0000-4000-8000-00000000beef";
    QVERIFY(upload(token, id, 0, "counted", 1).success());
    QCOMPARE(call("GET", "/syncs/version/0/" + id, {}, token).body["data"], Json(1));
    QCOMPARE(call("GET", "/syncs/one/x'y", {}, token).code(), std::string("400"));
    QCOMPARE(call("GET", "/no/such/thing").status, 404);
    const std::string after = fetchMetrics(port, &status, &contentType);

    // A series that is not there yet reads as -1. Raising that to 0 makes a counter that first
    // appears with the value 1 count as growth of 1; without it, 1 - (-1) would give 2.
    const auto grew = [&](const std::string &series) {
        return std::max(0.0, sample(after, series)) - std::max(0.0, sample(before, series));
    };
    QCOMPARE(grew(R"(kestrun_http_requests_total{route="/syncs",status="200",code="200"})"), 1.0);
    QCOMPARE(grew(R"(kestrun_http_requests_total{route="/syncs/version",status="200",code="200"})"),
             1.0);
    // The refused id shows both labels at work: the HTTP status is 200 while the envelope's code
    // is 400.
    QCOMPARE(grew(R"(kestrun_http_requests_total{route="/syncs/one",status="200",code="400"})"),
             1.0);
    QCOMPARE(grew(R"(kestrun_http_requests_total{route="unmatched",status="404",code="404"})"),
             1.0);
    QCOMPARE(grew(R"(kestrun_http_request_duration_seconds_count{route="/syncs/version"})"), 1.0);
    // The "+Inf" bucket takes in every duration, so it has to grow by the same amount as the count
    // above, however long the request took.
    QCOMPARE(
        grew(R"(kestrun_http_request_duration_seconds_bucket{route="/syncs/version",le="+Inf"})"),
        1.0);
    // sample() gives -1 for a missing series, so this asks that the counter is published even if
    // no error has happened.
    QVERIFY(sample(after, R"(kestrun_errors_total{kind="storage"})") >= 0);
    // Every process's records count, as the database holds them.
    QCOMPARE(sample(after, "kestrun_records_stored"),
             double(openStorage(setup().database.uri())->liveRecordCount()));
    // Routes by pattern: no record id, token or content shows.
    for (const std::string &secret : {id, token, std::string("counted"), std::string("x'y")})
        QVERIFY2(after.find(secret) == std::string::npos, secret.c_str());
}

// The request comes from 127.0.0.1. A list may hold several addresses, separated by a comma and a
// space; an address that is not on it gets 403, while "off" answers 404 as if there were no such
// path.
void TestServerApi::metricsAccess_data()
{
    QTest::addColumn<QString>("access");
    QTest::addColumn<int>("status");
    QTest::newRow("any") << "any" << 200;
    QTest::newRow("listed loopback address") << "10.1.2.3, 127.0.0.1" << 200;
    QTest::newRow("another machine only") << "127.0.0.2" << 403;
    QTest::newRow("off") << "off" << 404;
}

void TestServerApi::metricsAccess()
{
    QFETCH(QString, access);
    QFETCH(int, status);
    ServerProcess server;
    QString why;
    QVERIFY2(
        server.start(setup().database.uri(), {}, {"KESTRUN_SERVER_METRICS_ACCESS=" + access}, &why),
        qPrintable(why));
    int got = 0;
    std::string contentType;
    const std::string body = fetchMetrics(server.port(), &got, &contentType);
    QCOMPARE(got, status);
    if (status == 200) {
        QVERIFY(body.find("# TYPE kestrun_http_requests_total counter") != std::string::npos);
    } else {
        // The refusals are envelopes whose code repeats the HTTP status.
        const Json envelope = Json::parse(body, nullptr, false);
        QCOMPARE(envelope["code"], Json(std::to_string(status)));
    }
}

namespace {
// A self-signed certificate for 127.0.0.1, made by the openssl command.
bool makeCertificate(const QString &dir)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // The address stands in subjectAltName because the client connects to an IP address and checks
    // the certificate against it. "-nodes" leaves the key without a passphrase, which the server
    // could not be asked for here.
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                              "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                              "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem"});
    // False also when the openssl command is not installed, as the process then does not start.
    return openssl.waitForFinished(60000) && openssl.exitCode() == 0;
}
} // namespace

// Starts a server with a new certificate and speaks to it with a client that checks it, then with
// one that uses no TLS. It shares the releases file with the main server, so the expected version
// 6 depends on the list being in its first state.
void TestServerApi::servesHttpsWithCertificate()
{
    QTemporaryDir dir;
    QVERIFY(makeCertificate(dir.path()));
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(
                 setup().database.uri(), {},
                 {"KESTRUN_SERVER_TLS_CERTIFICATE=" + dir.filePath("cert.pem"),
                  "KESTRUN_SERVER_TLS_KEY=" + dir.filePath("key.pem"),
                  "KESTRUN_SERVER_RELEASES_FILE=" + setup().releasesDir.filePath("releases.json")},
                 &why),
             qPrintable(why));
    QVERIFY(server.log().contains("(https)"));

    // A client that trusts the certificate gets the envelope over TLS.
    httplib::SSLClient client("127.0.0.1", server.port());
    // The certificate is self-signed, so it is its own authority: giving it to the client as the
    // trusted one lets the verification succeed without being switched off.
    client.set_ca_cert_path(dir.filePath("cert.pem").toStdString().c_str());
    client.enable_server_certificate_verification(true);
    const auto result = client.Get("/versions/0");
    QVERIFY2(result, httplib::to_string(result.error()).c_str());
    QCOMPARE(Json::parse(result->body)["data"]["versNum"], Json(6));
    const httplib::MultipartFormDataItems form = {{"name", "alice", "", ""},
                                                  {"pwd", kAlicePassword.toStdString(), "", ""}};
    const auto login = client.Post("/user/login", form);
    QVERIFY(login);
    QCOMPARE(Json::parse(login->body)["success"], Json(true));

    // Plain HTTP gets no answer from it.
    httplib::Client plain("127.0.0.1", server.port());
    // Bounds the wait, in case the server keeps the connection open without an answer.
    plain.set_read_timeout(5, 0);
    QVERIFY(!plain.Get("/versions/0"));
    // A client that does not speak TLS must not bring the server down.
    QVERIFY(server.isRunning());
}

// Settings that make sense only together. The last row is about the AI backend and not about TLS,
// but it follows the same rule.
void TestServerApi::tlsSettingsMustBeComplete_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("message");
    QTest::newRow("certificate without key")
        << QStringList{"KESTRUN_SERVER_TLS_CERTIFICATE=/nonexistent/cert.pem"}
        << "tls_certificate and tls_key are set together";
    QTest::newRow("files missing") << QStringList{"KESTRUN_SERVER_TLS_CERTIFICATE=/nonexistent/c",
                                                  "KESTRUN_SERVER_TLS_KEY=/nonexistent/k"}
                                   << "cannot load the TLS certificate or key";
    QTest::newRow("AI backend without address")
        << QStringList{"KESTRUN_SERVER_AI_BACKEND=ollama"} << "needs ai_url and ai_model";
}

void TestServerApi::tlsSettingsMustBeComplete()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, message);
    // The server refuses to start rather than serve without what was asked.
    ServerProcess server;
    QString why;
    // start() returns false and puts the server's log into `why`, so the next check reads the
    // reason the server gave for not starting.
    QVERIFY(!server.start(setup().database.uri(), {}, settings, &why));
    QVERIFY2(why.contains(message), qPrintable(why));
}

void TestServerApi::logsCarryNoSecrets()
{
    // The log of the main server over the whole run so far, so it covers the logins in init() and
    // the records of the earlier cases. The two checks below make sure that requests were logged
    // at all; an empty log would pass the search for secrets without proving anything.
    const QByteArray log = setup().server.log();
    // The log does record the requests (debug level)...
    QVERIFY(log.contains("/syncs/ids"));
    QVERIFY(log.contains("logged in"));
    // ...but none of what they carried.
    for (const QByteArray &secret :
         {kAlicePassword, kBobPassword, QByteArray::fromStdString(setup().aliceToken),
          QByteArray::fromStdString(setup().bobToken), QByteArray("alice-secret"),
          QByteArray("cipher-v2"), QByteArray("$argon2id")})
        QVERIFY2(!log.contains(secret), secret.constData());
    // The servers that forwarded questions log neither them, nor the answers,
    // nor the backend's key.
    QVERIFY(!setup().aiServers.empty());
    // Includes the servers with the wrong key and the unreachable backend, so the logs written on
    // failures are searched too. The texts are taken from the questions of aiAnswerIsStreamed_data
    // and from the fake backend's answer; a new question there needs its phrase here.
    for (const auto &[name, server] : setup().aiServers) {
        const QByteArray aiLog = server->log();
        QVERIFY(aiLog.contains("/api/generate"));
        for (const QByteArray &secret :
             {QByteArray("open ports"), QByteArray("Permission denied"), QByteArray("Daemon"),
              QByteArray("list files"), QByteArray("hello"), QByteArray("Grüße"),
              QByteArray("fake-key-31337"), QByteArray("not-the-key"),
              QByteArray::fromStdString(setup().aliceToken)})
            QVERIFY2(!aiLog.contains(secret), (name + ": " + secret).toUtf8().constData());
    }
}

// Creates the account with the admin command and logs it in at the main server. The name must not
// be in use on this backend, or the command fails and the result is an empty text, which callers
// check. Several cases log in again with the same fixed password.
std::string TestServerApi::freshUser(const std::string &name)
{
    QByteArray output;
    if (ServerProcess::admin(setup().database.uri(),
                             {"user", "add", QString::fromStdString(name),
                              QString::fromStdString(name + "@example.org")},
                             "fresh-user-pass\n", &output) != 0)
        return {};
    const Reply reply = login(name, "fresh-user-pass");
    return reply.success() ? reply.body["data"]["token"].get<std::string>() : std::string();
}

// Gives one account two logins and ends the first. The second shows that logging out goes by the
// token and not by the account.
void TestServerApi::logoutEndsThatLoginOnly()
{
    const std::string first = freshUser("leaver");
    QVERIFY(!first.empty());
    const Reply second = login("leaver", "fresh-user-pass");
    QVERIFY(second.success());
    const std::string other = second.body["data"]["token"].get<std::string>();
    // Proves that the second login did not replace the first one, so the 401 below is the work of
    // the logout.
    QVERIFY(call("GET", "/user", {}, first).success());

    QVERIFY(call("POST", "/user/logout", "{}", first).success());
    QCOMPARE(call("GET", "/user", {}, first).code(), std::string("401"));
    QCOMPARE(call("GET", "/syncs/ids", {}, first).code(), std::string("401"));
    // Again, or without a login: nothing to end.
    QCOMPARE(call("POST", "/user/logout", "{}", first).code(), std::string("401"));
    QCOMPARE(call("POST", "/user/logout", "{}").code(), std::string("401"));
    // The account's other login goes on.
    QVERIFY(call("GET", "/user", {}, other).success());
}

void TestServerApi::wipeRemovesEveryRecordOfTheAccount()
{
    const std::string token = freshUser("wiper");
    QVERIFY(!token.empty());
    // One record each of types 0, 1 and 2, so a wipe limited to a single type would leave some
    // behind.
    for (int i = 0; i < 3; ++i)
        QVERIFY(upload(token, "wipe-" + std::to_string(i), i, "cipher", 1).success());
    QVERIFY(upload(token, "wipe-gone", 0, "cipher", 1).success());
    QVERIFY(call("POST", "/syncs/remove/wipe-gone", "{}", token).success());
    const std::string bobs = "wipe-not-bobs";
    QVERIFY(upload(setup().bobToken, bobs, 0, "bob-cipher", 1).success());

    const Reply wiped = call("POST", "/syncs/wipe", "{}", token);
    QVERIFY(wiped.success());
    // Only the three live records are counted. "wipe-gone" had already been removed, and its
    // tombstone goes without being in the number.
    QCOMPARE(wiped.body["data"]["removed"], Json(3));
    // Nothing left, not even a tombstone: other computers upload afresh.
    QCOMPARE(call("GET", "/syncs/ids", {}, token).body["data"], Json::array());
    QCOMPARE(call("GET", "/syncs/version/0/wipe-0", {}, token).body["data"], Json(-1));
    // Version 1 is what the removed record had. With its tombstone still in place the server would
    // answer 410, as syncRoundTrip shows, so the success proves that the tombstone is gone.
    QVERIFY(upload(token, "wipe-gone", 0, "again", 1).success());
    // Another account's records stay.
    QCOMPARE(call("GET", "/syncs/one/" + bobs, {}, setup().bobToken).body["data"],
             Json("bob-cipher"));
    QCOMPARE(call("POST", "/syncs/wipe", "{}").code(), std::string("401"));
}

void TestServerApi::healthAnswersWhileTheDatabaseDoes()
{
    // Open to the load balancer: no login.
    const Reply health = call("GET", "/health");
    // A load balancer usually goes by the HTTP status, so it is checked apart from the envelope.
    QCOMPARE(health.status, 200);
    QVERIFY(health.success());
    QCOMPARE(health.body["data"]["status"], Json("ok"));
}

void TestServerApi::saltIsMadeOncePerAccount()
{
    const std::string token = freshUser("salted");
    QVERIFY(!token.empty());
    const Reply first = call("GET", "/syncs/salt", {}, token);
    QVERIFY(first.success());
    const std::string salt = first.body["data"]["salt"].get<std::string>();
    // 16 random bytes in standard Base64.
    QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(salt)).size(), 16);
    // The first request made the salt, and the second must return the same one. Keys derived from
    // it would differ between a user's computers if it changed.
    QCOMPARE(call("GET", "/syncs/salt", {}, token).body["data"]["salt"], Json(salt));
    QVERIFY(call("GET", "/syncs/salt", {}, setup().bobToken).body["data"]["salt"] != Json(salt));
    // No client can replace it.
    QCOMPARE(upload(token, "sync-salt", 0, "AAAA", 99).code(), std::string("409"));
    // The refused upload offered version 99, which would have won against an ordinary record, so
    // the salt is read once more.
    QCOMPARE(call("GET", "/syncs/salt", {}, token).body["data"]["salt"], Json(salt));
    QCOMPARE(call("GET", "/syncs/salt").code(), std::string("401"));
}

// Checks the two admin commands against a user whose single login is known, so that the number in
// the output can be compared exactly.
void TestServerApi::adminListsUsersAndRevokesLogins()
{
    const std::string token = freshUser("revokee");
    QVERIFY(!token.empty());
    const std::string uri = setup().database.uri();
    QByteArray output;
    QCOMPARE(ServerProcess::admin(uri, {"user", "list"}, "", &output), 0);
    // The fields are separated by tabs. The tab behind the address makes sure that it ends there
    // and is not the start of a longer one.
    QVERIFY2(output.contains("revokee\trevokee@example.org\t"), output.constData());
    QVERIFY2(output.contains("alice\talice@example.org\t"), output.constData());
    // Names and addresses only: no password hash.
    QVERIFY(!output.contains("$argon2"));

    QVERIFY(call("GET", "/user", {}, token).success());
    QCOMPARE(ServerProcess::admin(uri, {"user", "revoke", "revokee"}, "", &output), 0);
    // freshUser() logged in once, hence 1. The login made further down comes after the revocation
    // and is not part of it.
    QVERIFY2(output.contains("1 login(s) of revokee ended"), output.constData());
    QCOMPARE(call("GET", "/user", {}, token).code(), std::string("401"));
    // The password still works: a new login is possible.
    QVERIFY(login("revokee", "fresh-user-pass").success());
    QCOMPARE(ServerProcess::admin(uri, {"user", "revoke", "nobody-such"}, "", &output), 1);
}

void TestServerApi::databaseFileIsOwnerOnly()
{
    if (m_backend != "sqlite")
        QSKIP("a PostgreSQL database is the cluster's to protect");
    // A new database, made by the server itself.
    QTemporaryDir dir;
    const QString path = dir.filePath("fresh.db");
    QByteArray output;
    QCOMPARE(ServerProcess::admin("sqlite://" + path.toStdString(), {"user", "list"}, "", &output),
             0);
    QVERIFY(QFile::exists(path));
    // Masks out reading and writing by the owner. Qt also reports the rights of the current user,
    // who is the owner here, so those two are masked as well. Any right that is left belongs to
    // somebody else or is the right to execute, and there must be none.
    QCOMPARE(QFile::permissions(path) &
                 ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFileDevice::Permissions());
    // An existing one made readable by others is closed again.
    QVERIFY(QFile::setPermissions(path,
                                  QFile::permissions(path) | QFile::ReadOther | QFile::ReadGroup));
    QCOMPARE(ServerProcess::admin("sqlite://" + path.toStdString(), {"user", "list"}, "", &output),
             0);
    QVERIFY(!(QFile::permissions(path) & (QFile::ReadOther | QFile::ReadGroup)));
    // SQLite keeps recent changes in these files beside the database, so they need the same
    // protection. They may be absent once the last connection has been closed.
    for (const QString &side : {path + "-wal", path + "-shm"}) {
        if (QFile::exists(side))
            QVERIFY2(!(QFile::permissions(side) & (QFile::ReadOther | QFile::ReadGroup)),
                     qPrintable(side));
    }
}

void TestServerApi::postgresRefusalNamesTheReason()
{
    if (m_backend != "postgres")
        QSKIP("PostgreSQL only");
    // The fixture's account with a wrong password.
    std::string uri = setup().database.uri();
    const auto scheme = uri.find("://");
    const auto colon = uri.find(':', scheme + 3);
    const auto at = uri.find('@', scheme + 3);
    // A URI without a password cannot be used for this test, and it stops here instead of building
    // a broken address.
    QVERIFY(colon != std::string::npos && at != std::string::npos && colon < at);
    const std::string wrongPassword = "Wr0ng-pass-for-the-test";
    uri = uri.substr(0, colon + 1) + wrongPassword + uri.substr(at);
    QByteArray output;
    QVERIFY(ServerProcess::admin(uri, {"user", "list"}, "", &output) != 0);
    QVERIFY2(output.contains("cannot connect to PostgreSQL: "), output.constData());
    QVERIFY2(output.contains("password authentication failed"), output.constData());
    // The reason may name the server and the user, but not the password that was tried.
    QVERIFY2(!output.contains(QByteArray::fromStdString(wrongPassword)), output.constData());
}

// Takes a backup between two uploads and restores it elsewhere. The first record must be there and
// the second must not, which shows that the copy holds the state at the moment of the backup.
void TestServerApi::backupAndRestore()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("backup.db");
    const std::string uri = setup().database.uri();
    QByteArray output;
    // The command does not back up PostgreSQL. It has to fail and name the tool that does, so the
    // rest of the case is for SQLite.
    if (m_backend == "postgres") {
        QCOMPARE(ServerProcess::admin(uri, {"backup", file}, "", &output), 1);
        QVERIFY2(output.contains("pg_dump"), output.constData());
        return;
    }
    const std::string token = freshUser("backedup");
    QVERIFY(upload(token, "kept-in-backup", 0, "cipher-before", 1).success());
    // Taken while the server serves.
    QCOMPARE(ServerProcess::admin(uri, {"backup", file}, "", &output), 0);
    QVERIFY(!(QFile::permissions(file) & (QFile::ReadOther | QFile::ReadGroup)));
    // The file now exists, so the same command has to be refused.
    QCOMPARE(ServerProcess::admin(uri, {"backup", file}, "", &output), 1); // never overwritten
    QVERIFY(upload(token, "after-backup", 0, "cipher-after", 1).success());

    // Restored into a database of its own: the state at the backup.
    QTemporaryDir other;
    // A path in a new folder, so the restore makes a new database and the one the main server is
    // using stays out of it.
    const std::string restored = "sqlite://" + other.filePath("restored.db").toStdString();
    QCOMPARE(ServerProcess::admin(restored, {"restore", file}, "", &output), 0);
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(restored, {}, {}, &why), qPrintable(why));
    // The account itself has to be in the backup with its password. The token from above is not
    // used, so the case says nothing about logins that were open at the time.
    const Reply back = login("backedup", "fresh-user-pass", server.port());
    QVERIFY(back.success());
    const std::string t = back.body["data"]["token"].get<std::string>();
    QCOMPARE(call("GET", "/syncs/one/kept-in-backup", {}, t, server.port()).body["data"],
             Json("cipher-before"));
    QCOMPARE(call("GET", "/syncs/one/after-backup", {}, t, server.port()).code(),
             std::string("404"));
}

QTEST_GUILESS_MAIN(TestServerApi)
#include "tst_server_api.moc"
