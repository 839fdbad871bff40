// kestrun-server under load and faults: several processes on one database
// act as one, and a killed process loses nothing it acknowledged.

#include "server_process.h"
#include "test_databases.h"

#include <QtTest>
#include <atomic>
#include <httplib.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

using Json = nlohmann::json;

namespace {
const QByteArray kPassword = "scale-pass-1";

std::string login(int port)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    const httplib::MultipartFormDataItems form = {{"name", "alice", "", ""},
                                                  {"pwd", kPassword.toStdString(), "", ""}};
    const auto result = client.Post("/user/login", form);
    if (!result)
        return {};
    const Json body = Json::parse(result->body, nullptr, false);
    return body.is_object() && body.value("success", false)
               ? body["data"]["token"].get<std::string>()
               : std::string();
}

std::string recordId(int r)
{
    return "5ca1e000-0000-4000-8000-" + QString::number(r).rightJustified(12, '0').toStdString();
}

enum class Sent
{
    Acknowledged, // success envelope with at least the sent version
    Refused,      // an answer that is not an acknowledgement
    NoAnswer,     // the connection failed or was dropped
};

// One upload and what came of it.
Sent send(httplib::Client &client, const std::string &token, int record, std::int64_t version)
{
    const Json body = {{"id", recordId(record)},
                       {"type", 0},
                       {"content", "v" + std::to_string(version)},
                       {"version", version}};
    const auto result = client.Post("/syncs", {{"itoken", token}}, body.dump(), "application/json");
    if (!result)
        return Sent::NoAnswer;
    if (result->status != 200)
        return Sent::Refused;
    const Json reply = Json::parse(result->body, nullptr, false);
    const bool acked = reply.is_object() && reply.value("success", false) == true &&
                       reply["data"]["version"].get<std::int64_t>() >= version;
    return acked ? Sent::Acknowledged : Sent::Refused;
}

bool upload(httplib::Client &client, const std::string &token, int record, std::int64_t version)
{
    return send(client, token, record, version) == Sent::Acknowledged;
}

// The highest version each record got acknowledged at, shared by the
// uploading threads.
class Acknowledged
{
public:
    void add(int record, std::int64_t version)
    {
        std::lock_guard lock(m_mutex);
        auto &highest = m_highest[record];
        highest = std::max(highest, version);
        ++m_count;
    }
    int count() const { return m_count; }
    std::map<int, std::int64_t> highest() const
    {
        std::lock_guard lock(m_mutex);
        return m_highest;
    }

private:
    mutable std::mutex m_mutex;
    std::map<int, std::int64_t> m_highest;
    std::atomic<int> m_count{0};
};
} // namespace

class TestServerScale : public QObject
{
    Q_OBJECT

private slots:
    void twoInstancesActAsOne_data();
    void twoInstancesActAsOne();
    void killedServerLosesNothingAcknowledged_data();
    void killedServerLosesNothingAcknowledged();

private:
    // A fresh database of the row's backend with the user alice; false
    // after QSKIP/QFAIL.
    bool prepare(TestDatabase *database);
    // Every record's stored version and content, read through `port`.
    void verifyStored(int port, const std::map<int, std::int64_t> &acknowledged,
                      const std::map<int, std::int64_t> &expected);
};

bool TestServerScale::prepare(TestDatabase *database)
{
    QFETCH(QString, backend);
    QString why;
    if (!database->create(backend, &why)) {
        if (TestDatabase::postgresRequired())
            qFatal("%s", qPrintable(why));
        return false;
    }
    return ServerProcess::admin(database->uri(), {"user", "add", "alice", "alice@example.org"},
                                kPassword + "\n") == 0;
}

void TestServerScale::verifyStored(int port, const std::map<int, std::int64_t> &acknowledged,
                                   const std::map<int, std::int64_t> &expected)
{
    const std::string token = login(port);
    QVERIFY(!token.empty());
    httplib::Client client("127.0.0.1", port);
    for (const auto &[record, version] : acknowledged) {
        const auto result =
            client.Get("/syncs/version/0/" + recordId(record), httplib::Headers{{"itoken", token}});
        QVERIFY(result);
        const std::int64_t stored = Json::parse(result->body)["data"].get<std::int64_t>();
        QVERIFY2(stored >= version, qPrintable(QString("record %1 holds %2, %3 was acknowledged")
                                                   .arg(record)
                                                   .arg(stored)
                                                   .arg(version)));
        if (expected.count(record))
            QCOMPARE(stored, expected.at(record));
        // Version and content were stored together.
        const auto one =
            client.Get("/syncs/one/" + recordId(record), httplib::Headers{{"itoken", token}});
        QVERIFY(one);
        QCOMPARE(Json::parse(one->body)["data"].get<std::string>(), "v" + std::to_string(stored));
    }
}

void TestServerScale::twoInstancesActAsOne_data()
{
    QTest::addColumn<QString>("backend");
    // Several processes are the PostgreSQL setup; SQLite is one process's
    // database.
    QTest::newRow("postgres") << "postgres";
}

void TestServerScale::twoInstancesActAsOne()
{
    TestDatabase database;
    if (!prepare(&database))
        QSKIP("PostgreSQL fixture not running");
    ServerProcess first;
    ServerProcess second;
    QString why;
    QVERIFY2(first.start(database.uri(), {}, {}, &why), qPrintable(why));
    QVERIFY2(second.start(database.uri(), {}, {}, &why), qPrintable(why));
    const std::string token = login(first.port());
    QVERIFY(!token.empty());

    // 50 clients, each with its own versions of the same 10 records, through
    // both servers in turn: every pair of clients races on every record.
    constexpr int kClients = 50;
    constexpr int kRecords = 10;
    constexpr int kRounds = 4;
    Acknowledged acknowledged;
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client viaFirst("127.0.0.1", first.port());
            httplib::Client viaSecond("127.0.0.1", second.port());
            for (auto *client : {&viaFirst, &viaSecond})
                client->set_read_timeout(60, 0);
            for (int round = 0; round < kRounds; ++round) {
                for (int r = 0; r < kRecords; ++r) {
                    // Rounds go up, clients interleave: versions are unique.
                    const std::int64_t version = std::int64_t(round) * kClients + c + 1;
                    httplib::Client &client = (c + r + round) % 2 ? viaFirst : viaSecond;
                    // An upload that got no answer at all (a connection the
                    // busy machine dropped) is sent again, as the client
                    // would; only an answer that is not an acknowledgement
                    // counts as refused.
                    Sent sent = Sent::NoAnswer;
                    for (int attempt = 0; attempt < 5 && sent == Sent::NoAnswer; ++attempt) {
                        if (attempt > 0)
                            std::this_thread::sleep_for(std::chrono::milliseconds(200));
                        sent = send(client, token, (r + c) % kRecords, version);
                    }
                    if (sent == Sent::Acknowledged)
                        acknowledged.add((r + c) % kRecords, version);
                    else
                        ++refused;
                }
            }
        });
    }
    for (auto &client : clients)
        client.join();
    QCOMPARE(refused.load(), 0);
    QCOMPARE(acknowledged.count(), kClients * kRecords * kRounds);
    // Every record holds the highest version anyone sent, read through
    // either server.
    std::map<int, std::int64_t> highest;
    for (int r = 0; r < kRecords; ++r)
        highest[r] = std::int64_t(kRounds - 1) * kClients + kClients;
    QCOMPARE(acknowledged.highest(), highest);
    verifyStored(first.port(), acknowledged.highest(), highest);
    verifyStored(second.port(), acknowledged.highest(), highest);
}

void TestServerScale::killedServerLosesNothingAcknowledged_data()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgres") << "postgres";
}

void TestServerScale::killedServerLosesNothingAcknowledged()
{
    TestDatabase database;
    if (!prepare(&database))
        QSKIP("PostgreSQL fixture not running");
    auto server = std::make_unique<ServerProcess>();
    QString why;
    QVERIFY2(server->start(database.uri(), {}, {}, &why), qPrintable(why));
    const std::string token = login(server->port());
    QVERIFY(!token.empty());
    const int port = server->port();

    // Clients upload ever higher versions until the server is gone.
    constexpr int kClients = 8;
    constexpr int kRecords = 20;
    Acknowledged acknowledged;
    std::atomic<bool> serverGone{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_connection_timeout(2, 0);
            client.set_read_timeout(10, 0);
            for (std::int64_t version = c + 1; !serverGone; version += kClients) {
                const int record = int(version % kRecords);
                if (upload(client, token, record, version))
                    acknowledged.add(record, version);
            }
        });
    }
    // Mid-stream: some uploads acknowledged, others on their way.
    QTRY_VERIFY_WITH_TIMEOUT(acknowledged.count() >= 400, 60000);
    server->kill();
    serverGone = true;
    for (auto &client : clients)
        client.join();
    QVERIFY(!server->isRunning());

    ServerProcess restarted;
    QVERIFY2(restarted.start(database.uri(), {}, {}, &why), qPrintable(why));
    verifyStored(restarted.port(), acknowledged.highest(), {});
}

QTEST_GUILESS_MAIN(TestServerScale)
#include "tst_server_scale.moc"
