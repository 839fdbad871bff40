// HttpService against the real kestrun-server on a loopback port.
#include "cloud/http_service.h"
#include "core/build_settings.h"
#include "core/host_storage.h"
#include "platform/error_reporter.h"
#include "server_fixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <stdexcept>

namespace {

const QString kUser = QStringLiteral("alice");
const QString kEmail = QStringLiteral("alice@example.org");
const QString kPassword = QStringLiteral("correct horse 7");

// Records what one request did: which callbacks ran and in what order, what they were given, and
// what the task returned. The lambdas it hands out capture this, so an Outcome must stay at the
// same address until the request is over.
struct Outcome
{
    // Tests compare the whole list, so a callback that runs twice, out of order or unexpectedly
    // fails the comparison.
    QStringList log;
    QJsonValue body;
    QString failure;
    // Two levels of empty: no value here means the task has not finished, while a value whose Body
    // is empty means it finished and returned nothing.
    std::optional<HttpService::Body> returned;

    HttpService::Done done()
    {
        return [this] { log << QStringLiteral("done"); };
    }
    HttpService::Error error()
    {
        return [this](const QString &why) {
            failure = why;
            log << QStringLiteral("error");
        };
    }
    HttpService::Success success()
    {
        return [this](const QJsonValue &value) {
            body = value;
            log << QStringLiteral("success");
        };
    }
    // The result arrives by its own continuation, separate from the callbacks. A complete log
    // therefore does not prove that returned is set, and tests wait for it with QTRY_VERIFY.
    void watch(QCoro::Task<HttpService::Body> &task)
    {
        task.then([this](HttpService::Body value) { returned = std::move(value); });
    }
};

} // namespace

// Runs HttpService against one server that is started once and shared by the tests, with a new
// client and store object for each test or data row. QtTest calls init, the test slot and cleanup
// in turn for each row, and a slot named with _data supplies the rows. Requests finish through the
// event loop, so tests start one, then poll with the QTRY macros until the callbacks have run.
class TestCloudApi : public QObject
{
    Q_OBJECT

    ServerFixture m_server;
    QTemporaryDir m_dir;
    std::unique_ptr<HostStorage> m_storage;
    // Works with a raw pointer to m_storage. It is declared after the store so that it is
    // destroyed first.
    std::unique_ptr<HttpService> m_service;

private slots:
    // Runs once before the tests. If a check here fails, QtTest runs none of the test slots.
    void initTestCase()
    {
        ErrorReporter::Options options;
        options.dataDir = BuildSettings::dataDir();
        ErrorReporter::instance().init(options);
        QVERIFY2(m_server.addUser(kUser, kEmail, kPassword), qPrintable(m_server.failure()));
        QVERIFY2(m_server.start(), qPrintable(m_server.failure()));
    }

    void init()
    {
        // The data tag is part of the file name, so the row "right password" gets "store-right
        // password.db". A test without rows has no tag and gets "store-.db", which such tests
        // share because m_dir lasts for the whole run.
        m_storage = std::make_unique<HostStorage>(
            m_dir.filePath(QStringLiteral("store-%1.db").arg(QTest::currentDataTag())));
        m_storage->onInit();
        m_service = std::make_unique<HttpService>();
        m_service->setHostStorage(m_storage.get());
        m_service->setBaseUrl(m_server.baseUrl());
    }

    void cleanup()
    {
        // Lets requests still under way finish before the client and the store they work with are
        // destroyed. The client goes first because it was given a pointer to the store.
        QTRY_COMPARE(m_service->pendingCount(), 0);
        m_service.reset();
        m_storage.reset();
    }

    // The server's "401" (text) on any endpoint that needs a login sends
    // the user to the login page, and the caller still gets the reply.
    void missingLoginAsksForLogin_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("path");
        QTest::newRow("no token, /user") << QString() << QStringLiteral("/user");
        QTest::newRow("no token, /syncs/ids") << QString() << QStringLiteral("/syncs/ids");
        QTest::newRow("unknown token, /user")
            << QStringLiteral("forged") << QStringLiteral("/user");
    }

    void missingLoginAsksForLogin()
    {
        QFETCH(QString, token);
        QFETCH(QString, path);
        QVERIFY(m_storage->saveLoginToken(token));
        // The spy has to exist before the request starts, as it counts only signals sent after its
        // creation.
        QSignalSpy login(m_service.get(), &HttpService::loginRequired);
        Outcome out;
        auto task = m_service->get(path, out.done(), out.error(), out.success());
        out.watch(task);
        // A refused login still ends in success, not error: the server answers with a 2xx status
        // and puts the refusal in the JSON body.
        QTRY_COMPARE(out.log, (QStringList{"success", "done"}));
        // The comparison is strict about type: a numeric 401 would not equal this text.
        QCOMPARE(out.body.toObject().value("code"), QJsonValue("401"));
        QCOMPARE(out.body.toObject().value("success"), QJsonValue(false));
        QCOMPARE(login.count(), 1);
        QTRY_VERIFY(out.returned.has_value());
        QCOMPARE(out.returned->value_or(QJsonValue()), out.body);
    }

    void loginForm_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right password") << kPassword << true;
        QTest::newRow("wrong password") << QStringLiteral("wrong") << false;
    }

    // A rejected password is an ordinary reply for the caller to handle. Its code is "403", not
    // "401", so loginRequired must stay silent in both rows.
    void loginForm()
    {
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        QSignalSpy login(m_service.get(), &HttpService::loginRequired);
        Outcome out;
        auto task = m_service->postForm({{"name", kUser}, {"pwd", password}}, out.done(),
                                        out.error(), out.success());
        QTRY_COMPARE(out.log, (QStringList{"success", "done"}));
        const QJsonObject reply = out.body.toObject();
        // toBool() gives false for a missing key too, so the rejected row also checks the code
        // below.
        QCOMPARE(reply.value("success").toBool(), accepted);
        if (accepted) {
            QCOMPARE(reply.value("data").toObject().value("name").toString(), kUser);
            QVERIFY(!reply.value("data").toObject().value("token").toString().isEmpty());
        } else {
            QCOMPARE(reply.value("code"), QJsonValue("403"));
        }
        QCOMPARE(login.count(), 0);
    }

    // The token the store holds is read at each request: a login counts
    // from the next request on, without a new client.
    void tokenOfTheStoreIsSent()
    {
        // The token is fetched from the server but not yet saved in the store, so the first
        // request must still be refused even though a valid token exists.
        const QString token = m_server.login(kUser, kPassword);
        QVERIFY2(!token.isEmpty(), qPrintable(m_server.failure()));
        Outcome before;
        auto first = m_service->get(QStringLiteral("/user"), before.done(), before.error(),
                                    before.success());
        QTRY_COMPARE(before.log, (QStringList{"success", "done"}));
        QCOMPARE(before.body.toObject().value("success"), QJsonValue(false));

        // Saved between two requests on the same m_service; the second succeeds only if the client
        // looks the token up again.
        QVERIFY(m_storage->saveLoginToken(token));
        Outcome after;
        auto second =
            m_service->get(QStringLiteral("/user"), after.done(), after.error(), after.success());
        QTRY_COMPARE(after.log, (QStringList{"success", "done"}));
        QCOMPARE(after.body.toObject().value("success"), QJsonValue(true));
        QCOMPARE(after.body.toObject().value("data").toObject().value("email").toString(), kEmail);
    }

    void postJsonUploadsARecord()
    {
        QVERIFY(m_storage->saveLoginToken(m_server.login(kUser, kPassword)));
        const QJsonObject record{{"id", "5b0c1e2a-77aa-4c1e-9d3b-0d6f1c2b3a4e"},
                                 {"type", 0},
                                 {"content", "c2VhbGVk"},
                                 {"version", 3}};
        Outcome out;
        auto task = m_service->postJson(QStringLiteral("/syncs"), out.done(), out.error(),
                                        out.success(), record);
        QTRY_COMPARE(out.log, (QStringList{"success", "done"}));
        const QJsonObject data = out.body.toObject().value("data").toObject();
        // The server must send back the content and version it was given. A missing version would
        // read as 0 and fail against 3.
        QCOMPARE(data.value("content").toString(), QStringLiteral("c2VhbGVk"));
        QCOMPARE(data.value("version").toInt(), 3);
    }

    // A status outside 2xx is a failure: error, then done, nothing returned.
    void unknownPathIsAnError()
    {
        Outcome out;
        auto task = m_service->get(QStringLiteral("/no/such/endpoint"), out.done(), out.error(),
                                   out.success());
        out.watch(task);
        QTRY_COMPARE(out.log, (QStringList{"error", "done"}));
        // The failure text carries the status number, here 404 for a path the server does not
        // know.
        QCOMPARE(out.failure, QStringLiteral("HTTP status 404"));
        QTRY_VERIFY(out.returned.has_value());
        QVERIFY(!out.returned->has_value());
    }

    void successCallbackThatThrowsTakesTheErrorPath()
    {
        Outcome out;
        // This lambda replaces out.success(), so "success" can't appear in the log. Any 2xx reply
        // will do, logged in or not: the handler throws, its what() text becomes the failure, and
        // the task returns an empty Body although the server answered.
        auto task = m_service->get(
            QStringLiteral("/user"), out.done(), out.error(),
            [](const QJsonValue &) { throw std::runtime_error("reply not understood"); });
        out.watch(task);
        QTRY_COMPARE(out.log, (QStringList{"error", "done"}));
        QCOMPARE(out.failure, QStringLiteral("reply not understood"));
        QTRY_VERIFY(out.returned.has_value());
        QVERIFY(!out.returned->has_value());
    }

    // The caller's own failing error handler is the caller's to see, after
    // done.
    void errorCallbackThatThrowsReachesTheCaller()
    {
        QStringList log;
        bool caught = false;
        auto task = m_service->get(
            QStringLiteral("/nowhere"), [&] { log << QStringLiteral("done"); },
            [&](const QString &) {
                // Logged before the throw, so the list shows that the handler ran and that done
                // still followed it.
                log << QStringLiteral("error");
                throw std::runtime_error("handler broke");
            },
            [&](const QJsonValue &) { log << QStringLiteral("success"); });
        // Awaiting the task rethrows its exception here, where it can be caught. The lambda
        // captures nothing and takes its data as parameters: those are kept in the coroutine's
        // frame, while the lambda object itself is gone at the end of this statement, so a capture
        // used after a suspension would dangle.
        auto outer = [](QCoro::Task<HttpService::Body> inner, bool *seen) -> QCoro::Task<> {
            try {
                co_await std::move(inner);
            } catch (const std::runtime_error &) {
                *seen = true;
            }
        }(std::move(task), &caught);
        QTRY_VERIFY(caught);
        // Compared without waiting: once the exception has reached the awaiting coroutine, done
        // must already have run.
        QCOMPARE(log, (QStringList{"error", "done"}));
    }

    void reloadUserInfo_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("no token: nothing sent") << false;
        QTest::newRow("token: user stored") << true;
    }

    void reloadUserInfo()
    {
        QFETCH(bool, loggedIn);
        if (loggedIn)
            QVERIFY(m_storage->saveLoginToken(m_server.login(kUser, kPassword)));
        QSignalSpy finished(m_service.get(), &HttpService::requestFinished);
        // Created after the token is saved, so that step's own signals are not counted.
        QSignalSpy configs(m_storage.get(), &HostStorage::configsChanged);
        m_service->reloadUserInfo();
        // Checked before the event loop runs again, so a request must count as pending by the time
        // reloadUserInfo() returns.
        QCOMPARE(m_service->pendingCount(), loggedIn ? 1 : 0);
        if (!loggedIn) {
            // There is no signal to wait for when nothing is sent. Running the event loop for 200
            // ms gives an unwanted request time to finish and be counted.
            QTest::qWait(200);
            QCOMPARE(finished.count(), 0);
            QVERIFY(!m_storage->configs().contains("user_info"));
            return;
        }
        QTRY_COMPARE(finished.count(), 1);
        // Read with no further wait, so the user must be in the store by the time requestFinished
        // has been seen.
        const QJsonObject user = m_storage->configs().value("user_info").toObject();
        QCOMPARE(user.value("name").toString(), kUser);
        QCOMPARE(user.value("email").toString(), kEmail);
        // Stored (a second store on the same file reads it back) and told.
        HostStorage reread(
            m_dir.filePath(QStringLiteral("store-%1.db").arg(QTest::currentDataTag())));
        reread.onInit();
        QCOMPARE(reread.configs().value("user_info").toObject(), user);
        // A lower bound, so further change signals do not break the test.
        QVERIFY(configs.count() >= 2);
    }
};

QTEST_GUILESS_MAIN(TestCloudApi)
#include "tst_cloud_api.moc"
