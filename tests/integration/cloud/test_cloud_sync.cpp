#include "cloud/cloud_sync.h"
#include "cloud/http_service.h"
#include "core/confirm_prompt.h"
#include "core/host_storage.h"
#include "core/local_date_time.h"
#include "core/notices.h"
#include "core/sync_cipher.h"
#include "core/text_input_prompt.h"
#include "core/translator.h"
#include "server_fixture.h"
#include "test_prompts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>
#include <memory>

// Cloud sync against the real kestrun-server with real store files. Each
// "machine" is a data folder of its own with its own store; both log in to
// the same account.

namespace {

const QString accountPassword = QStringLiteral("sync-tester-pass-1");
const QString syncPassword = QStringLiteral("x8-chars-and-more");

// What the dialogs answer and what the user was shown.
struct Ui
{
    bool noticeOk = true;
    int noticesShown = 0;
    std::optional<QStringList> passwords;
    QList<TextInputPrompt::Field> fieldsAsked;
    QString passwordTitle;
    QStringList failToasts;
    QStringList alerts;
    QStringList alertTexts;
    // Every other question: title, message, the button that confirms.
    QList<QStringList> questions;
    bool questionOk = true;
    QStringList successToasts;
};
Ui ui;

QCoro::Task<bool> answerNotice(QString title, QString message, QString cancelText, QString okText,
                               ConfirmPrompt::Risk risk)
{
    if (title != i18n(QStringLiteral("云同步须知"))) {
        ui.questions << QStringList{title, message, okText,
                                    risk == ConfirmPrompt::Risk::Security ? "security"
                                                                          : "ordinary"};
        co_return ui.questionOk;
    }
    // A notice to read, no security question: Return may take it.
    if (title == i18n(QStringLiteral("云同步须知")) && cancelText.isEmpty() &&
        risk == ConfirmPrompt::Risk::Ordinary)
        ++ui.noticesShown;
    co_return ui.noticeOk;
}

QCoro::Task<std::optional<QStringList>> answerPassword(QString title, QString,
                                                       QList<TextInputPrompt::Field> fields)
{
    ui.passwordTitle = title;
    ui.fieldsAsked = fields;
    co_return ui.passwords;
}

QCoro::Task<> syncAndFlag(QPointer<CloudSync> sync, bool *finished)
{
    if (sync)
        co_await sync->autoSync();
    *finished = true;
}

struct Machine
{
    Machine(const QString &baseUrl, const QString &token)
    {
        storage = std::make_unique<HostStorage>(dir.filePath(QStringLiteral("store.db")));
        storage->onInit();
        storage->saveLoginToken(token);
        // A client of its own that sends this machine's token.
        http = std::make_unique<HttpService>();
        http->setBaseUrl(baseUrl);
        http->setHostStorage(storage.get());
        sync = std::make_unique<CloudSync>(storage.get(), http.get());
    }

    // The store as a restarted application reads it.
    std::unique_ptr<HostStorage> reopened() const
    {
        auto copy = std::make_unique<HostStorage>(dir.filePath(QStringLiteral("store.db")));
        copy->onInit();
        return copy;
    }

    QTemporaryDir dir;
    std::unique_ptr<HostStorage> storage;
    std::unique_ptr<HttpService> http;
    std::unique_ptr<CloudSync> sync;
};

SSHAccountPtr newHost(const QString &address, const QString &name)
{
    auto host = SSHAccount::create(address, 22, QStringLiteral("user-") + name);
    host->name = name;
    host->lastTime = LocalDateTime::now();
    host->password = QStringLiteral("secret-of-") + name;
    return host;
}

} // namespace

class TestCloudSync : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstRunDownloadsWithoutUploadingAgain();
    void passwordDialog_data();
    void passwordDialog();
    void versionRule_data();
    void versionRule();
    void cloudDeletionRemovesLocally_data();
    void cloudDeletionRemovesLocally();
    void deletedGroupMovesItsHosts();
    void wrongPasswordOnSecondMachineStopsAtOnce();
    void hostsMarkedOnlyWhenTheServerConfirmed_data();
    void hostsMarkedOnlyWhenTheServerConfirmed();
    void ringTurnsWhileAHostIsAsked();
    void twoMachinesSyncThroughOneServer();
    void payloadsMatchTheOpensslCommand();
    void editsOnBothSidesKeepBothCopies_data();
    void editsOnBothSidesKeepBothCopies();
    void renamedGroupStaysOneGroup();
    void groupRenamedOnBothSidesTakesTheLaterName();
    void unreadableRecordIsSkippedAndKept();
    void recordsOfAnotherAccountAreNotUploaded();
    void remoteWipeNamesTheCountAndDeletesEverything_data();
    void remoteWipeNamesTheCountAndDeletesEverything();
    void storageLimitIsToldAndTheRestStays();
    void secretsKeptLocalStayOffTheCloud();

private:
    // What the server answers for GET path with this case's token.
    QJsonObject getRaw(const QString &path);
    // POST /syncs as another client would send it; the envelope answered.
    QJsonObject postRecord(const QString &id, int type, const QString &content, qint64 version);
    std::unique_ptr<Machine> machine();
    // Runs one sync on m and waits for it and for removals it started.
    void sync(Machine &m);
    // A first machine that has put these records into the account.
    std::unique_ptr<Machine> seeded(const QList<SSHAccountPtr> &hosts);

    // Requests the server has answered: it logs "address METHOD path status"
    // for each at debug level. `prefix`: path is the start of the path.
    int requestCount(const QString &method, const QString &path, bool prefix = false) const;
    // Sends one more request from m and waits until the server's log shows
    // it: every request m made before is in the log by then.
    void waitForTheLog(Machine &m);
    // Every byte the server's database keeps on disk, journal included.
    QByteArray databaseBytes() const;

    ServerFixture m_server;
    QString m_token;
};

void TestCloudSync::initTestCase()
{
    QVERIFY2(m_server.start({QStringLiteral("KESTRUN_SERVER_LOG_LEVEL=debug")}),
             qPrintable(m_server.failure()));
    TestPrompts::take().onConfirm = &answerNotice;
    TestPrompts::take().onTextInput = &answerPassword;
    TestPrompts::take().onToastFail = [](const QString &title, const QString &text) {
        ui.failToasts << title + '/' + text;
    };
    TestPrompts::take().onToastSuccess = [](const QString &title, const QString &text) {
        ui.successToasts << title + '/' + text;
    };
    TestPrompts::take().onAlert = [](const QString &title, const QString &text) {
        ui.alerts << title;
        ui.alertTexts << text;
    };
}

void TestCloudSync::init()
{
    // An account of its own for every case: what one case put in the cloud
    // must not reach the next.
    static int accounts = 0;
    const QString name = QStringLiteral("synctester%1").arg(++accounts);
    QVERIFY2(m_server.addUser(name, name + QStringLiteral("@example.org"), accountPassword),
             qPrintable(m_server.failure()));
    m_token = m_server.login(name, accountPassword);
    QVERIFY(!m_token.isEmpty());
    ui = Ui{};
    ui.passwords = QStringList{syncPassword, syncPassword};
}

void TestCloudSync::cleanup() {}

int TestCloudSync::requestCount(const QString &method, const QString &path, bool prefix) const
{
    const QRegularExpression line(QStringLiteral(" %1 %2%3 \\d+$")
                                      .arg(method, QRegularExpression::escape(path),
                                           prefix ? QStringLiteral("\\S*") : QString()),
                                  QRegularExpression::MultilineOption);
    int count = 0;
    auto it = line.globalMatch(QString::fromUtf8(m_server.log()));
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

void TestCloudSync::waitForTheLog(Machine &m)
{
    const int before = requestCount("GET", "/user");
    bool answered = false;
    auto marker = [](HttpService *http, bool *done) -> QCoro::Task<> {
        co_await http->get(QStringLiteral("/user"));
        *done = true;
    }(m.http.get(), &answered);
    QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
    QTRY_COMPARE(requestCount("GET", "/user"), before + 1);
}

QByteArray TestCloudSync::databaseBytes() const
{
    QByteArray all;
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-journal")}) {
        QFile file(m_server.databasePath() + suffix);
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

std::unique_ptr<Machine> TestCloudSync::machine()
{
    return std::make_unique<Machine>(m_server.baseUrl(), m_token);
}

void TestCloudSync::sync(Machine &m)
{
    bool finished = false;
    auto running = syncAndFlag(m.sync.get(), &finished);
    QTRY_VERIFY_WITH_TIMEOUT(finished, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(m.sync->pendingRequests(), 0, 20000);
}

std::unique_ptr<Machine> TestCloudSync::seeded(const QList<SSHAccountPtr> &hosts)
{
    auto a = machine();
    a->storage->setSynPwd(syncPassword);
    a->storage->saveSynPwd();
    for (const SSHAccountPtr &host : hosts)
        a->storage->storageAccount(host);
    sync(*a);
    return a;
}

void TestCloudSync::firstRunDownloadsWithoutUploadingAgain()
{
    const auto first = newHost(QStringLiteral("127.1.0.1"), QStringLiteral("first"));
    const auto second = newHost(QStringLiteral("127.1.0.2"), QStringLiteral("second"));
    auto a = seeded({first, second});
    if (QTest::currentTestFailed())
        return;
    const int uploadsBefore = requestCount("POST", "/syncs");
    const int versionsBefore = requestCount("GET", "/syncs/version/0/", true);

    auto b = machine();
    sync(*b);
    QCOMPARE(ui.noticesShown, 1);
    QCOMPARE(ui.passwordTitle, QStringLiteral("设置同步密码"));
    QCOMPARE(ui.fieldsAsked.size(), 2);
    QCOMPARE(ui.fieldsAsked[0].hint, QStringLiteral("设置同步密码"));
    QVERIFY(ui.fieldsAsked[0].hidden);
    QCOMPARE(ui.fieldsAsked[1].hint, QStringLiteral("重复同步密码(明文确认)"));
    QVERIFY(!ui.fieldsAsked[1].hidden);

    const auto stored = b->reopened();
    QCOMPARE(stored->synPwd(), syncPassword);
    QCOMPARE(stored->hosts().size(), 2);
    for (const auto &original : {first, second}) {
        const SSHAccountPtr host = stored->getSSHOne(original->uuid);
        QVERIFY(host);
        QCOMPARE(host->host, original->host);
        QCOMPARE(host->password, original->password);
        QCOMPARE(host->syncStatus, 1);
    }
    // Both version questions were asked and neither host went up again.
    QTRY_COMPARE(requestCount("GET", "/syncs/version/0/", true), versionsBefore + 2);
    QCOMPARE(requestCount("POST", "/syncs"), uploadsBefore);
}

void TestCloudSync::passwordDialog_data()
{
    QTest::addColumn<bool>("noticeOk");
    QTest::addColumn<QStringList>("typed"); // empty: the dialog is cancelled
    QTest::addColumn<QString>("toast");
    QTest::addColumn<bool>("accepted");

    const QString seven = QStringLiteral("1234567");
    const QString eight = QStringLiteral("12345678");
    QTest::newRow("notice dismissed") << false << QStringList{eight, eight} << QString() << false;
    QTest::newRow("password dialog cancelled") << true << QStringList() << QString() << false;
    QTest::newRow("7 characters") << true << QStringList{seven, seven}
                                  << QStringLiteral("失败/密码需大于8位") << false;
    QTest::newRow("8 characters") << true << QStringList{eight, eight} << QString() << true;
    QTest::newRow("confirmation differs") << true << QStringList{eight, eight + QLatin1Char('9')}
                                          << QStringLiteral("失败/两次密码不一致") << false;
    QTest::newRow("spaces kept as typed")
        << true << QStringList{QStringLiteral(" pass word "), QStringLiteral(" pass word ")}
        << QString() << true;
}

void TestCloudSync::passwordDialog()
{
    QFETCH(bool, noticeOk);
    QFETCH(QStringList, typed);
    QFETCH(QString, toast);
    QFETCH(bool, accepted);
    ui.noticeOk = noticeOk;
    ui.passwords = typed.isEmpty() ? std::nullopt : std::optional<QStringList>(typed);

    auto m = machine();
    const int idsBefore = requestCount("GET", "/syncs/ids");
    sync(*m);

    QCOMPARE(ui.noticesShown, 1);
    QCOMPARE(ui.failToasts, toast.isEmpty() ? QStringList() : QStringList{toast});
    QCOMPARE(m->reopened()->synPwd(), accepted ? typed.first() : QString());
    if (accepted)
        QTRY_COMPARE(requestCount("GET", "/syncs/ids"), idsBefore + 1);
    else
        QCOMPARE(requestCount("GET", "/syncs/ids"), idsBefore);
}

void TestCloudSync::versionRule_data()
{
    QTest::addColumn<int>("cloudVersion");
    QTest::addColumn<int>("localVersion");
    QTest::addColumn<bool>("uploaded");
    QTest::addColumn<QString>("nameAfter");
    QTest::addColumn<int>("cloudVersionAfter");

    QTest::newRow("local 3, cloud 2: uploaded, the server keeps ours")
        << 2 << 3 << true << QStringLiteral("local") << 3;
    QTest::newRow("equal versions: left alone") << 2 << 2 << false << QStringLiteral("local") << 2;
    QTest::newRow("local 1, cloud 2: uploaded, the cloud's copy comes back")
        << 2 << 1 << true << QStringLiteral("cloud") << 2;
}

void TestCloudSync::versionRule()
{
    QFETCH(int, cloudVersion);
    QFETCH(int, localVersion);
    QFETCH(bool, uploaded);
    QFETCH(QString, nameAfter);
    QFETCH(int, cloudVersionAfter);

    auto host = newHost(QStringLiteral("127.2.0.1"), QStringLiteral("cloud"));
    host->version = cloudVersion;
    auto a = seeded({host});
    if (QTest::currentTestFailed())
        return;

    // The same host on a second machine, edited there.
    auto b = machine();
    b->storage->setSynPwd(syncPassword);
    b->storage->saveSynPwd();
    auto local = SSHAccount::fromJson(host->toJson());
    local->name = QStringLiteral("local");
    local->version = localVersion;
    local->syncStatus = 0;
    b->storage->storageAccount(local);
    const int uploadsBefore = requestCount("POST", "/syncs");
    const int versionsBefore = requestCount("GET", "/syncs/version/0/", true);
    sync(*b);

    QTRY_COMPARE(requestCount("GET", "/syncs/version/0/", true), versionsBefore + 1);
    QTRY_COMPARE(requestCount("POST", "/syncs"), uploadsBefore + (uploaded ? 1 : 0));
    const auto stored = b->reopened()->getSSHOne(host->uuid);
    QVERIFY(stored);
    QCOMPARE(stored->name, nameAfter);
    QCOMPARE(stored->syncStatus, 1);
    QCOMPARE(stored->version, qint64(cloudVersionAfter));
}

void TestCloudSync::cloudDeletionRemovesLocally_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("host") << int(CloudSync::HostKind);
    QTest::newRow("key") << int(CloudSync::SecureKind);
    QTest::newRow("command") << int(CloudSync::CommandKind);
}

void TestCloudSync::cloudDeletionRemovesLocally()
{
    QFETCH(int, kind);
    auto a = seeded({});
    if (QTest::currentTestFailed())
        return;
    QString uuid;
    switch (kind) {
    case CloudSync::HostKind: {
        auto host = newHost(QStringLiteral("127.3.0.1"), QStringLiteral("doomed"));
        a->storage->storageAccount(host);
        uuid = host->uuid;
        break;
    }
    case CloudSync::SecureKind: {
        auto key = SecureItem::create(QStringLiteral("doomed-key"), QStringLiteral("pem"), 5,
                                      QStringLiteral("PEM.."), QString(), 1, false);
        a->storage->storageSecure(key);
        uuid = key->uuid;
        break;
    }
    default: {
        auto command =
            Command::create(QStringLiteral("doomed"), QStringLiteral("uptime"), 0, 1, false);
        a->storage->storageCommand(command);
        uuid = command->uuid;
        break;
    }
    }
    sync(*a);
    auto b = machine();
    sync(*b);
    const auto present = [&](const HostStorage &s) {
        return s.getSSHOne(uuid) || s.getSecureOneByUID(uuid) ||
               std::any_of(s.commands().begin(), s.commands().end(),
                           [&](const CommandPtr &c) { return c->uuid == uuid; });
    };
    QVERIFY(present(*b->storage));

    // Deleted on A while logged in: the cloud hears of it at once.
    const QString removal = QStringLiteral("/syncs/remove/") + uuid;
    if (auto host = a->storage->getSSHOne(uuid))
        a->storage->removeAccount(host);
    else if (auto key = a->storage->getSecureOneByUID(uuid))
        a->storage->removeSecure(key);
    else
        a->storage->removeCommand(a->storage->commands().first());
    QTRY_COMPARE(requestCount("POST", removal), 1);
    const int removalsBefore = requestCount("POST", "/syncs/remove/", true);

    sync(*b);
    QVERIFY(!present(*b->storage));
    QVERIFY(!present(*b->reopened()));
    // The server reported the deletion; B does not send it back.
    waitForTheLog(*b);
    QCOMPARE(requestCount("POST", removal), 1);
    QCOMPARE(requestCount("POST", "/syncs/remove/", true), removalsBefore);
}

void TestCloudSync::deletedGroupMovesItsHosts()
{
    auto a = seeded({});
    if (QTest::currentTestFailed())
        return;
    auto group = Group::create(QStringLiteral("web"), 0xFF2196F3, 0);
    a->storage->storageGroup(group);
    auto member = newHost(QStringLiteral("127.4.0.1"), QStringLiteral("member"));
    member->group = group->uuid;
    a->storage->storageAccount(member);
    sync(*a);

    auto b = machine();
    sync(*b);
    QVERIFY(b->storage->getGroupOneByUUID(group->uuid));
    QCOMPARE(b->storage->getSSHOne(member->uuid)->group, group->uuid);
    const qint64 versionBefore = b->storage->getSSHOne(member->uuid)->version;

    a->storage->deleteGroupByUUID(group->uuid);
    QTRY_COMPARE(requestCount("POST", "/syncs/remove/" + group->uuid), 1);
    // A's moved host goes up with A's next run.
    sync(*a);
    sync(*b);

    QVERIFY(!b->storage->getGroupOneByUUID(group->uuid));
    waitForTheLog(*b);
    QCOMPARE(requestCount("POST", "/syncs/remove/" + group->uuid), 1);
    const auto moved = b->reopened()->getSSHOne(member->uuid);
    QVERIFY(moved);
    QCOMPARE(moved->group.value_or(QString()), QString());
    QVERIFY(moved->version > versionBefore);
}

void TestCloudSync::wrongPasswordOnSecondMachineStopsAtOnce()
{
    auto a = seeded({newHost(QStringLiteral("127.5.0.1"), QStringLiteral("one")),
                     newHost(QStringLiteral("127.5.0.2"), QStringLiteral("two"))});
    if (QTest::currentTestFailed())
        return;
    auto b = machine();
    ui.passwords =
        QStringList{QStringLiteral("another-password"), QStringLiteral("another-password")};
    b->storage->storageAccount(newHost(QStringLiteral("127.5.0.3"), QStringLiteral("b-only")));
    const int downloadsBefore = requestCount("GET", "/syncs/one/", true);
    const int versionsBefore = requestCount("GET", "/syncs/version/", true);
    const int uploadsBefore = requestCount("POST", "/syncs");
    sync(*b);

    QCOMPARE(ui.alerts, QStringList{QStringLiteral("同步失败")});
    QCOMPARE(b->storage->synPwd(), QString());
    QCOMPARE(b->reopened()->synPwd(), QString());
    QCOMPARE(b->storage->hosts().size(), 1);
    // The first download failed; nothing after it was asked or sent.
    QTRY_COMPARE(requestCount("GET", "/syncs/one/", true), downloadsBefore + 1);
    QCOMPARE(requestCount("GET", "/syncs/version/", true), versionsBefore);
    QCOMPARE(requestCount("POST", "/syncs"), uploadsBefore);
}

void TestCloudSync::hostsMarkedOnlyWhenTheServerConfirmed_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("serverUp");
    QTest::newRow("not logged in") << false << true;
    QTest::newRow("server unreachable") << true << false;
}

void TestCloudSync::hostsMarkedOnlyWhenTheServerConfirmed()
{
    QFETCH(bool, loggedIn);
    QFETCH(bool, serverUp);
    auto m = machine();
    m->storage->setSynPwd(syncPassword);
    m->storage->saveSynPwd();
    auto host = newHost(QStringLiteral("127.6.0.1"), QStringLiteral("unsynced"));
    m->storage->storageAccount(host);
    if (!loggedIn)
        m->storage->saveLoginToken(QString());
    if (!serverUp)
        m->http->setBaseUrl(QStringLiteral("http://127.0.0.1:1"));
    const int uploadsBefore = requestCount("POST", "/syncs");
    sync(*m);

    QCOMPARE(m->storage->getSSHOne(host->uuid)->syncStatus, 0);
    QCOMPARE(m->reopened()->getSSHOne(host->uuid)->syncStatus, 0);
    QCOMPARE(requestCount("POST", "/syncs"), uploadsBefore);
    // The run failed, and says why: kept for the hosts page, and told.
    const QJsonObject status = m->reopened()->configs().value(CloudSync::statusKey).toObject();
    QCOMPARE(status.value("ok"), QJsonValue(false));
    const QString why = serverUp ? i18n(QStringLiteral("未登录或登录已过期"))
                                 : i18n(QStringLiteral("无法连接同步服务器"));
    QCOMPARE(status.value("text").toString(), why);
    QVERIFY(QDateTime::fromString(status.value("time").toString(), Qt::ISODate).isValid());
    QVERIFY2(ui.failToasts.contains(i18n(QStringLiteral("同步失败")) + '/' + why),
             qPrintable(ui.failToasts.join(',')));
}

void TestCloudSync::storageLimitIsToldAndTheRestStays()
{
    // Three records per account: the salt and two of the three hosts.
    ServerFixture small;
    QVERIFY2(small.start({QStringLiteral("KESTRUN_SERVER_MAX_RECORDS_PER_USER=3")}),
             qPrintable(small.failure()));
    QVERIFY2(small.addUser(QStringLiteral("fulluser"), QStringLiteral("full@example.org"),
                           accountPassword),
             qPrintable(small.failure()));
    const QString token = small.login(QStringLiteral("fulluser"), accountPassword);
    QVERIFY(!token.isEmpty());
    Machine m(small.baseUrl(), token);
    m.storage->setSynPwd(syncPassword);
    m.storage->saveSynPwd();
    QList<SSHAccountPtr> hosts;
    for (int i = 1; i <= 3; ++i) {
        hosts << newHost(QStringLiteral("127.9.0.%1").arg(i), QStringLiteral("full-%1").arg(i));
        m.storage->storageAccount(hosts.last());
    }
    sync(m);

    const QString why = i18n(QStringLiteral("云端存储已达上限，部分记录未上传"));
    const QJsonObject status = m.reopened()->configs().value(CloudSync::statusKey).toObject();
    QCOMPARE(status.value("ok"), QJsonValue(false));
    QCOMPARE(status.value("text").toString(), why);
    QVERIFY2(ui.failToasts.contains(i18n(QStringLiteral("同步失败")) + '/' + why),
             qPrintable(ui.failToasts.join(',')));
    // The host that did not fit stays here, marked as not in step.
    const auto stored = m.reopened();
    int inStep = 0;
    for (const SSHAccountPtr &host : hosts) {
        const SSHAccountPtr kept = stored->getSSHOne(host->uuid);
        QVERIFY(kept);
        QCOMPARE(kept->password, host->password);
        inStep += kept->syncStatus;
    }
    QCOMPARE(inStep, 2);
    QVERIFY(small.log().contains("is at the record count limit"));
}

void TestCloudSync::secretsKeptLocalStayOffTheCloud()
{
    auto a = seeded({});
    if (QTest::currentTestFailed())
        return;
    const QString keyText = QStringLiteral(
        "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA-local-only-body\n"
        "-----END OPENSSH PRIVATE KEY-----\n");
    auto key =
        SecureItem::create(QStringLiteral("local-key"), QStringLiteral("pem"), int(keyText.size()),
                           keyText, QStringLiteral("phrase-local-7"), 1, false);
    key->keepSecretLocal = true;
    a->storage->storageSecure(key);
    auto keyed = newHost(QStringLiteral("127.8.0.1"), QStringLiteral("keyed"));
    keyed->keyPath = key->uuid;
    a->storage->storageAccount(keyed);
    // On both computers before its password was kept local.
    auto shared = newHost(QStringLiteral("127.8.0.2"), QStringLiteral("shared"));
    shared->password = QStringLiteral("pw-known-to-both");
    a->storage->storageAccount(shared);
    sync(*a);
    auto b = machine();
    sync(*b);
    QCOMPARE(b->storage->getSSHOne(shared->uuid)->password, shared->password);

    // A keeps the password of "shared" and of a new host to itself.
    shared->keepSecretLocal = true;
    shared->password = QStringLiteral("pw-changed-on-a");
    shared->remark = QStringLiteral("edited on A");
    a->storage->storageAccount(shared);
    auto secret = newHost(QStringLiteral("127.8.0.3"), QStringLiteral("secret"));
    secret->password = QStringLiteral("pw-only-on-a");
    secret->keepSecretLocal = true;
    a->storage->storageAccount(secret);
    sync(*a);
    sync(*b);

    const auto onB = b->reopened();
    const SSHAccountPtr newOnB = onB->getSSHOne(secret->uuid);
    QVERIFY(newOnB);
    QCOMPARE(newOnB->password, std::optional<QString>());
    QVERIFY(newOnB->keepSecretLocal);
    const SSHAccountPtr sharedOnB = onB->getSSHOne(shared->uuid);
    QCOMPARE(sharedOnB->remark, shared->remark);
    QCOMPARE(sharedOnB->password, QStringLiteral("pw-known-to-both"));
    const SecureItemPtr keyOnB = onB->getSecureOneByUID(key->uuid);
    QVERIFY(keyOnB);
    QCOMPARE(keyOnB->name, key->name);
    QCOMPARE(keyOnB->privateKey, QString());
    QCOMPARE(keyOnB->privateKeyPassword, QString());
    QVERIFY(keyOnB->keepSecretLocal);
    QCOMPARE(onB->getSSHOne(keyed->uuid)->keyPath, key->uuid);

    // A keeps every secret it had, and nothing of it comes back as a change.
    const int uploads = requestCount("POST", "/syncs");
    sync(*a);
    waitForTheLog(*a);
    QCOMPARE(requestCount("POST", "/syncs"), uploads);
    const auto onA = a->reopened();
    QCOMPARE(onA->getSSHOne(shared->uuid)->password, QStringLiteral("pw-changed-on-a"));
    QCOMPARE(onA->getSSHOne(secret->uuid)->password, QStringLiteral("pw-only-on-a"));
    QCOMPARE(onA->getSecureOneByUID(key->uuid)->privateKey, keyText);
    // B editing the host sends it up without a password; A keeps its own.
    const SSHAccountPtr editedOnB = b->storage->getSSHOne(shared->uuid);
    editedOnB->remark = QStringLiteral("edited on B");
    b->storage->storageAccount(editedOnB);
    sync(*b);
    sync(*a);
    QCOMPARE(a->storage->getSSHOne(shared->uuid)->remark, QStringLiteral("edited on B"));
    QCOMPARE(a->storage->getSSHOne(shared->uuid)->password, QStringLiteral("pw-changed-on-a"));
    // Nothing of the secrets reached the server, sealed or not: a third
    // computer that knows the sync password finds none of them.
    auto c = machine();
    c->storage->setSynPwd(syncPassword);
    c->storage->saveSynPwd();
    sync(*c);
    const auto onC = c->reopened();
    QVERIFY(onC->getSSHOne(secret->uuid) && onC->getSSHOne(shared->uuid));
    QCOMPARE(onC->getSSHOne(secret->uuid)->password, std::optional<QString>());
    QCOMPARE(onC->getSSHOne(shared->uuid)->password, std::optional<QString>());
    QCOMPARE(onC->getSecureOneByUID(key->uuid)->privateKey, QString());
}

void TestCloudSync::ringTurnsWhileAHostIsAsked()
{
    auto m = machine();
    m->storage->setSynPwd(syncPassword);
    m->storage->saveSynPwd();
    auto host = newHost(QStringLiteral("127.7.0.1"), QStringLiteral("ring"));
    m->storage->storageAccount(host);
    QList<bool> seen;
    connect(m->sync.get(), &CloudSync::syncingChanged, this, [&](const QString &uuid) {
        if (uuid == host->uuid)
            seen << m->sync->isSyncing(uuid);
    });
    QCOMPARE(m->sync->isSyncing(host->uuid), false);
    sync(*m);
    QCOMPARE(seen, (QList<bool>{true, false}));
    QCOMPARE(m->storage->getSSHOne(host->uuid)->syncStatus, 1);
    const QJsonObject status = m->reopened()->configs().value(CloudSync::statusKey).toObject();
    QCOMPARE(status.value("ok"), QJsonValue(true));
    QCOMPARE(status.value("text").toString(), i18n(QStringLiteral("已同步")));
}

void TestCloudSync::twoMachinesSyncThroughOneServer()
{
    auto a = seeded({});
    if (QTest::currentTestFailed())
        return;
    auto group = Group::create(QStringLiteral("production-group"), 0xFF4CAF50, 0);
    a->storage->storageGroup(group);
    const QString keyText = QStringLiteral(
        "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAAtwo-secret-key-body\n"
        "-----END OPENSSH PRIVATE KEY-----\n");
    auto key =
        SecureItem::create(QStringLiteral("deploy-key"), QStringLiteral("pem"), int(keyText.size()),
                           keyText, QStringLiteral("key-phrase-9"), 1, false);
    a->storage->storageSecure(key);
    auto host = newHost(QStringLiteral("db.internal.invalid"), QStringLiteral("database-server"));
    host->username = QStringLiteral("dbadmin-user");
    host->password = QStringLiteral("Pa55-w0rd-plain");
    host->group = group->uuid;
    host->keyPath = key->uuid;
    a->storage->storageAccount(host);
    auto doomed = newHost(QStringLiteral("old.invalid"), QStringLiteral("retired-host"));
    a->storage->storageAccount(doomed);
    auto command =
        Command::create(QStringLiteral("disk-report"), QStringLiteral("df -h /srv"), 0, 1, false);
    a->storage->storageCommand(command);
    sync(*a);

    auto b = machine();
    sync(*b);
    {
        const auto onB = b->reopened();
        const auto h = onB->getSSHOne(host->uuid);
        QVERIFY(h);
        QCOMPARE(h->toJson().dump(), [&] {
            auto expected = SSHAccount::fromJson(host->toJson());
            expected->syncStatus = 1;
            return expected->toJson().dump();
        }());
        QVERIFY(onB->getSSHOne(doomed->uuid));
        QCOMPARE(onB->getGroupOneByUUID(group->uuid)->toJson().dump(), group->toJson().dump());
        QCOMPARE(onB->getSecureOneByUID(key->uuid)->toJson().dump(), key->toJson().dump());
        QCOMPARE(onB->commands().size(), 1);
        QCOMPARE(onB->commands().first()->toJson().dump(), command->toJson().dump());
    }

    // An edit on B wins on A once both have synced.
    auto edited = b->storage->getSSHOne(host->uuid);
    edited->name = QStringLiteral("database-renamed-on-b");
    edited->version += 1;
    edited->syncStatus = 0;
    b->storage->storageAccount(edited);
    sync(*b);
    sync(*a);
    QCOMPARE(a->reopened()->getSSHOne(host->uuid)->name,
             std::optional<QString>(QStringLiteral("database-renamed-on-b")));

    // A deletion on A disappears from B.
    a->storage->removeAccount(a->storage->getSSHOne(doomed->uuid));
    QTRY_COMPARE(requestCount("POST", "/syncs/remove/" + doomed->uuid), 1);
    sync(*b);
    QVERIFY(!b->reopened()->getSSHOne(doomed->uuid));
    QVERIFY(b->reopened()->getSSHOne(host->uuid));

    // The server holds none of it in the clear.
    m_server.stop();
    const QByteArray bytes = databaseBytes();
    QVERIFY(bytes.size() > 0);
    const bool restarted = m_server.start({QStringLiteral("KESTRUN_SERVER_LOG_LEVEL=debug")});
    for (const QString &secret :
         {host->host, QStringLiteral("database-server"), QStringLiteral("database-renamed-on-b"),
          host->username, *host->password, doomed->host, keyText.section('\n', 1, 1),
          QStringLiteral("key-phrase-9"), QStringLiteral("deploy-key"),
          QStringLiteral("production-group"), QStringLiteral("df -h /srv")}) {
        QVERIFY2(!bytes.contains(secret.toUtf8()), qPrintable(secret));
    }
    QVERIFY2(restarted, qPrintable(m_server.failure()));
}

void TestCloudSync::payloadsMatchTheOpensslCommand()
{
    // What the app puts in the cloud is format 2: AES-256-GCM that Debian's
    // python3-cryptography opens with the key Argon2id derives from the sync
    // password and the account's salt, the record's type and id bound to it.
    auto host = newHost(QStringLiteral("127.8.0.1"), QStringLiteral("openssl-check"));
    const std::string uploaded = host->toJson().dump();
    auto a = seeded({host});
    if (QTest::currentTestFailed())
        return;
    const QByteArray salt = QByteArray::fromBase64(
        getRaw("/syncs/salt").value("data").toObject().value("salt").toString().toLatin1());
    QCOMPARE(salt.size(), SyncCipher::kSaltBytes);
    const QByteArray key = SyncCipher::deriveKey(syncPassword, salt);
    QCOMPARE(key.size(), SyncCipher::kKeyBytes);
    const QString content = getRaw("/syncs/one/" + host->uuid).value("data").toString();
    QVERIFY2(content.startsWith(QStringLiteral("2:")), qPrintable(content.left(8)));
    const QByteArray sealed = QByteArray::fromBase64(content.mid(2).toLatin1());
    const auto pythonOpens = [&](const QByteArray &bytes, const QString &id, QByteArray *plain) {
        QProcess python;
        python.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys\n"
                            "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                            "data = sys.stdin.buffer.read()\n"
                            "plain = AESGCM(bytes.fromhex(sys.argv[1])).decrypt(\n"
                            "    data[:12], data[12:], bytes.fromhex(sys.argv[2]))\n"
                            "sys.stdout.buffer.write(plain)\n"),
             QString::fromLatin1(key.toHex()),
             QString::fromLatin1(SyncCipher::associatedData(CloudSync::HostKind, id).toHex())});
        if (!python.waitForStarted())
            return false;
        python.write(bytes);
        python.closeWriteChannel();
        python.waitForFinished();
        *plain = python.readAllStandardOutput();
        return python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
    };
    QByteArray plain;
    QVERIFY(pythonOpens(sealed, host->uuid, &plain));
    QCOMPARE(plain, QByteArray::fromStdString(uploaded));
    // A random nonce per record: the same text twice is two cipher texts.
    QVERIFY(SyncCipher::encrypt2("x", key, "ad") != SyncCipher::encrypt2("x", key, "ad"));

    // One flipped byte, or the record passed off under another id: refused
    // by the independent implementation, and by a second machine, which
    // names it and applies nothing.
    QByteArray flipped = sealed;
    flipped[SyncCipher::kNonceBytes + 3] = char(flipped[SyncCipher::kNonceBytes + 3] ^ 0x01);
    QVERIFY(!pythonOpens(flipped, host->uuid, &plain));
    const QString movedId = QStringLiteral("moved-record-1");
    QVERIFY(!pythonOpens(sealed, movedId, &plain));
    QVERIFY(postRecord(host->uuid, CloudSync::HostKind,
                       QStringLiteral("2:") + QString::fromLatin1(flipped.toBase64()),
                       host->version + 5)
                .value("success")
                .toBool());
    QVERIFY(postRecord(movedId, CloudSync::HostKind, content, 0).value("success").toBool());
    {
        ui.alerts.clear();
        ui.alertTexts.clear();
        auto b = machine();
        sync(*b);
        QVERIFY(!b->storage->getSSHOne(host->uuid));
        QVERIFY(!b->storage->getSSHOne(movedId));
        QCOMPARE(b->storage->synPwd(), syncPassword);
        QCOMPARE(ui.alerts, QStringList{i18n(QStringLiteral("部分记录无法读取"))});
        QVERIFY(ui.alertTexts.first().startsWith(QStringLiteral("2")));
        QVERIFY(ui.alertTexts.first().contains(host->uuid));
        QVERIFY(ui.alertTexts.first().contains(movedId));
    }

    // Format 1 is still read.
    const QByteArray keyIv = SyncCipher::deriveKeyAndIv(syncPassword);
    const QStringList args{QStringLiteral("enc"), QStringLiteral("-aes-128-cbc"),
                           QStringLiteral("-K"),  QString::fromLatin1(keyIv.left(16).toHex()),
                           QStringLiteral("-iv"), QString::fromLatin1(keyIv.mid(16).toHex())};
    QNetworkAccessManager network;

    // What the openssl command encrypted, uploaded as another client would,
    // arrives on a second machine as that record.
    auto other = newHost(QStringLiteral("127.8.0.2"), QStringLiteral("made-by-openssl"));
    QProcess encrypt;
    encrypt.start(QStringLiteral("openssl"), args);
    QVERIFY(encrypt.waitForStarted());
    encrypt.write(QByteArray::fromStdString(other->toJson().dump()));
    encrypt.closeWriteChannel();
    QVERIFY(encrypt.waitForFinished());
    QCOMPARE(encrypt.exitCode(), 0);
    const QByteArray cipher = encrypt.readAllStandardOutput().toBase64();
    QNetworkRequest post(QUrl(m_server.baseUrl() + "/syncs"));
    post.setRawHeader("itoken", m_token.toUtf8());
    post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray body = QJsonDocument(QJsonObject{{"id", other->uuid},
                                                      {"type", 0},
                                                      {"content", QString::fromLatin1(cipher)},
                                                      {"version", 0}})
                                .toJson(QJsonDocument::Compact);
    QNetworkReply *posted = network.post(post, body);
    QTRY_VERIFY(posted->isFinished());
    QVERIFY(QJsonDocument::fromJson(posted->readAll()).object().value("success").toBool());
    posted->deleteLater();

    // The password dialog of each new machine is answered afresh.
    ui.passwords = QStringList{syncPassword, syncPassword};
    auto b = machine();
    sync(*b);
    const auto received = b->storage->getSSHOne(other->uuid);
    QVERIFY(received);
    QCOMPARE(received->host, other->host);
    QCOMPARE(received->password, other->password);
    QCOMPARE(received->name, other->name);

    // Its next upload writes it in format 2.
    received->name = QStringLiteral("made-by-openssl-edited");
    b->storage->storageAccount(received);
    sync(*b);
    const QString rewritten = getRaw("/syncs/one/" + other->uuid).value("data").toString();
    QVERIFY2(rewritten.startsWith(QStringLiteral("2:")), qPrintable(rewritten.left(8)));
    ui.passwords = QStringList{syncPassword, syncPassword};
    auto c = machine();
    c->storage->setSynPwd(syncPassword);
    c->storage->saveSynPwd();
    sync(*c);
    QCOMPARE(c->storage->getSSHOne(other->uuid)->name,
             std::optional<QString>(QStringLiteral("made-by-openssl-edited")));
}

QJsonObject TestCloudSync::getRaw(const QString &path)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(m_server.baseUrl() + path));
    request.setRawHeader("itoken", m_token.toUtf8());
    QNetworkReply *reply = network.get(request);
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        return {};
    const QJsonObject envelope = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return envelope;
}

QJsonObject TestCloudSync::postRecord(const QString &id, int type, const QString &content,
                                      qint64 version)
{
    QNetworkAccessManager network;
    QNetworkRequest post(QUrl(m_server.baseUrl() + "/syncs"));
    post.setRawHeader("itoken", m_token.toUtf8());
    post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray body =
        QJsonDocument(
            QJsonObject{{"id", id}, {"type", type}, {"content", content}, {"version", version}})
            .toJson(QJsonDocument::Compact);
    QNetworkReply *reply = network.post(post, body);
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        return {};
    const QJsonObject envelope = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return envelope;
}

void TestCloudSync::editsOnBothSidesKeepBothCopies_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("host") << int(CloudSync::HostKind);
    QTest::newRow("key") << int(CloudSync::SecureKind);
    QTest::newRow("command") << int(CloudSync::CommandKind);
}

void TestCloudSync::editsOnBothSidesKeepBothCopies()
{
    QFETCH(int, kind);
    auto a = seeded({});
    if (QTest::currentTestFailed())
        return;
    QString uuid;
    const auto put = [&](HostStorage &s, const QString &name, const QString &content) {
        switch (kind) {
        case CloudSync::HostKind: {
            auto host = uuid.isEmpty() ? newHost(QStringLiteral("127.9.0.1"), name)
                                       : SSHAccount::fromJson(s.getSSHOne(uuid)->toJson());
            host->name = name;
            host->remark = content;
            host->version += uuid.isEmpty() ? 2 : 1;
            host->syncStatus = 0;
            s.storageAccount(host);
            uuid = host->uuid;
            break;
        }
        case CloudSync::SecureKind: {
            auto key = uuid.isEmpty() ? SecureItem::create(name, QStringLiteral("pem"), 5, content,
                                                           QString(), 1, false)
                                      : s.getSecureOneByUID(uuid);
            key->name = name;
            key->privateKey = content;
            key->version += uuid.isEmpty() ? 2 : 1;
            s.storageSecure(key);
            uuid = key->uuid;
            break;
        }
        default: {
            CommandPtr command;
            for (const CommandPtr &c : s.commands())
                if (c->uuid == uuid)
                    command = c;
            if (!command)
                command = Command::create(name, content, 0, 1, false);
            command->name = name;
            command->statement = content;
            command->version += uuid.isEmpty() ? 2 : 1;
            s.storageCommand(command);
            uuid = command->uuid;
            break;
        }
        }
    };
    // name and content of the record uuid on a store, "" when it has none
    const auto look = [&](const HostStorage &s, const QString &id) -> QStringList {
        if (auto h = s.getSSHOne(id))
            return {h->name.value_or(QString()), h->remark.value_or(QString())};
        if (auto k = s.getSecureOneByUID(id))
            return {k->name, k->privateKey};
        for (const CommandPtr &c : s.commands())
            if (c->uuid == id)
                return {c->name, c->statement};
        return {};
    };
    const auto others = [&](const HostStorage &s) {
        QStringList ids;
        for (const auto &h : s.hosts())
            ids << h->uuid;
        for (const auto &k : s.secures())
            ids << k->uuid;
        for (const auto &c : s.commands())
            ids << c->uuid;
        ids.removeAll(uuid);
        return ids;
    };

    put(*a->storage, QStringLiteral("shared"), QStringLiteral("first"));
    sync(*a);
    auto b = machine();
    sync(*b);
    QCOMPARE(look(*b->storage, uuid), (QStringList{"shared", "first"}));

    // Both edit the same version; A syncs first.
    put(*a->storage, QStringLiteral("shared"), QStringLiteral("edited-on-a"));
    put(*b->storage, QStringLiteral("shared"), QStringLiteral("edited-on-b"));
    sync(*a);
    ui.alerts.clear();
    ui.alertTexts.clear();
    sync(*b);

    const QString copyName = i18n(QStringLiteral("%1（本机）")).arg(QStringLiteral("shared"));
    {
        const auto onB = b->reopened();
        QCOMPARE(look(*onB, uuid), (QStringList{"shared", "edited-on-a"}));
        const QStringList copies = others(*onB);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(look(*onB, copies.first()), (QStringList{copyName, "edited-on-b"}));
    }
    // Told once, naming the copy.
    QCOMPARE(ui.alerts, QStringList{i18n(QStringLiteral("同步冲突"))});
    QVERIFY2(ui.alertTexts.first().contains(copyName), qPrintable(ui.alertTexts.first()));

    // A receives B's copy as a record of its own; nothing is in conflict any
    // more and nothing is told.
    ui.alerts.clear();
    sync(*a);
    sync(*b);
    QCOMPARE(ui.alerts, QStringList());
    const auto onA = a->reopened();
    QCOMPARE(look(*onA, uuid), (QStringList{"shared", "edited-on-a"}));
    const QStringList copies = others(*onA);
    QCOMPARE(copies.size(), 1);
    QCOMPARE(look(*onA, copies.first()), (QStringList{copyName, "edited-on-b"}));
    QCOMPARE(others(*b->reopened()), copies);
}

void TestCloudSync::renamedGroupStaysOneGroup()
{
    auto a = seeded({});
    if (QTest::currentTestFailed())
        return;
    auto group = Group::create(QStringLiteral("web"), 0xFF2196F3, 0);
    a->storage->storageGroup(group);
    auto member = newHost(QStringLiteral("127.10.0.1"), QStringLiteral("member"));
    member->group = group->uuid;
    a->storage->storageAccount(member);
    sync(*a);
    auto b = machine();
    sync(*b);

    auto onB = b->storage->getGroupOneByUUID(group->uuid);
    QVERIFY(onB);
    onB->name = QStringLiteral("web-renamed");
    onB->timestamp = QDateTime::currentMSecsSinceEpoch();
    ++onB->version;
    b->storage->storageGroup(onB);
    sync(*b);
    sync(*a);
    sync(*a);

    const auto groupsWith = [&](const HostStorage &s) {
        QStringList names;
        for (const GroupPtr &g : s.groups())
            if (g->uuid == group->uuid)
                names << g->name;
        return names;
    };
    QCOMPARE(groupsWith(*a->storage), QStringList{"web-renamed"});
    QCOMPARE(groupsWith(*a->reopened()), QStringList{"web-renamed"});
    QCOMPARE(a->storage->getSSHOne(member->uuid)->group, std::optional<QString>(group->uuid));

    // Nothing stale is left to delete: the group lives on everywhere.
    sync(*b);
    waitForTheLog(*a);
    QCOMPARE(requestCount("POST", "/syncs/remove/" + group->uuid), 0);
    QCOMPARE(groupsWith(*b->reopened()), QStringList{"web-renamed"});
}

void TestCloudSync::groupRenamedOnBothSidesTakesTheLaterName()
{
    auto a = seeded({});
    if (QTest::currentTestFailed())
        return;
    auto group = Group::create(QStringLiteral("ops"), 0xFF2196F3, 0);
    a->storage->storageGroup(group);
    auto member = newHost(QStringLiteral("127.11.0.1"), QStringLiteral("ops-member"));
    member->group = group->uuid;
    a->storage->storageAccount(member);
    sync(*a);
    auto b = machine();
    sync(*b);

    const auto rename = [&](HostStorage &s, const QString &name, qint64 when) {
        auto g = s.getGroupOneByUUID(group->uuid);
        g->name = name;
        g->timestamp = when;
        ++g->version;
        s.storageGroup(g);
    };
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    rename(*a->storage, QStringLiteral("ops-earlier"), now);
    rename(*b->storage, QStringLiteral("ops-later"), now + 1000);
    sync(*a);
    sync(*b);
    sync(*a);

    for (const auto &m : {a.get(), b.get()}) {
        const auto stored = m->reopened();
        QCOMPARE(stored->groups().size(), 1);
        QCOMPARE(stored->groups().first()->name, QStringLiteral("ops-later"));
        QCOMPARE(stored->getSSHOne(member->uuid)->group, std::optional<QString>(group->uuid));
    }
    // Groups never make a "this computer" copy.
    QVERIFY(!ui.alerts.contains(i18n(QStringLiteral("同步冲突"))));
}

void TestCloudSync::unreadableRecordIsSkippedAndKept()
{
    const auto first = newHost(QStringLiteral("127.12.0.1"), QStringLiteral("readable"));
    auto a = seeded({first});
    if (QTest::currentTestFailed())
        return;
    // A record the sync password cannot open (written under another one).
    const QString badId = QStringLiteral("bad-record-1");
    auto other = newHost(QStringLiteral("127.12.0.2"), QStringLiteral("unreadable"));
    const QString badContent = SyncCipher::encrypt(QString::fromStdString(other->toJson().dump()),
                                                   QStringLiteral("some-other-password"));
    QVERIFY(postRecord(badId, CloudSync::HostKind, badContent, 0).value("success").toBool());
    const auto second = newHost(QStringLiteral("127.12.0.3"), QStringLiteral("after-it"));
    a->storage->storageAccount(second);
    sync(*a);
    QCOMPARE(ui.alerts, QStringList{i18n(QStringLiteral("部分记录无法读取"))});
    ui.alerts.clear();
    ui.alertTexts.clear();

    auto b = machine();
    sync(*b);
    const auto onB = b->reopened();
    QCOMPARE(onB->synPwd(), syncPassword);
    QVERIFY(onB->getSSHOne(first->uuid));
    QVERIFY(onB->getSSHOne(second->uuid));
    QCOMPARE(onB->hosts().size(), 2);
    QVERIFY(!ui.alerts.contains(QStringLiteral("同步失败")));
    QCOMPARE(ui.alerts, QStringList{i18n(QStringLiteral("部分记录无法读取"))});
    const QString named = i18n(QStringLiteral("类型 %1，编号 %2")).arg("host", badId);
    QVERIFY2(ui.alertTexts.first().contains(named), qPrintable(ui.alertTexts.first()));
    QVERIFY(ui.alertTexts.first().startsWith(QStringLiteral("1")));

    // Still there, untouched, for a computer that can read it.
    QCOMPARE(getRaw("/syncs/one/" + badId).value("data").toString(), badContent);
    // A's password is not forgotten either, and its next run goes on.
    ui.alerts.clear();
    sync(*a);
    QCOMPARE(a->reopened()->synPwd(), syncPassword);
    QCOMPARE(getRaw("/syncs/one/" + badId).value("data").toString(), badContent);
}

void TestCloudSync::recordsOfAnotherAccountAreNotUploaded()
{
    // Synced as "first-owner"; now logged in (by an older version, which did
    // not ask) as this case's account.
    auto m = machine();
    m->storage->setSynPwd(syncPassword);
    m->storage->saveSynPwd();
    m->storage->setConfig(QStringLiteral("user_info"),
                          QJsonObject{{"name", QStringLiteral("first-owner")}});
    m->storage->storeConfig();
    const auto host = newHost(QStringLiteral("127.14.0.1"), QStringLiteral("first-owners"));
    m->storage->storageAccount(host);
    sync(*m);
    const int uploads = requestCount("POST", "/syncs");
    QVERIFY(uploads > 0);

    m->storage->setConfig(QStringLiteral("user_info"),
                          QJsonObject{{"name", QStringLiteral("second-owner")}});
    m->storage->storeConfig();
    m->storage->storageAccount(newHost(QStringLiteral("127.14.0.2"), QStringLiteral("more")));
    ui.alerts.clear();
    sync(*m);
    QCOMPARE(ui.alerts, QStringList{QStringLiteral("同步失败")});
    QCOMPARE(requestCount("POST", "/syncs"), uploads);
}

void TestCloudSync::remoteWipeNamesTheCountAndDeletesEverything_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("confirmed") << true;
    QTest::newRow("declined") << false;
}

void TestCloudSync::remoteWipeNamesTheCountAndDeletesEverything()
{
    QFETCH(bool, confirmed);
    const auto host = newHost(QStringLiteral("127.13.0.1"), QStringLiteral("wiped"));
    auto a = seeded({host});
    if (QTest::currentTestFailed())
        return;
    a->storage->storageCommand(
        Command::create(QStringLiteral("wiped-command"), QStringLiteral("uptime"), 0, 1, false));
    a->storage->storageGroup(Group::create(QStringLiteral("wiped-group"), 0xFF4CAF50, 0));
    sync(*a);
    ui.questionOk = confirmed;

    int result = -2;
    auto wipe = [](CloudSync *sync, int *out) -> QCoro::Task<> {
        *out = co_await sync->wipeRemote();
    }(a->sync.get(), &result);
    QTRY_VERIFY_WITH_TIMEOUT(result != -2, 20000);

    QCOMPARE(ui.questions.size(), 1);
    QCOMPARE(ui.questions[0][0], i18n(QStringLiteral("清除远端数据")));
    // The count is named, and only a deliberate click deletes.
    QVERIFY2(ui.questions[0][1].contains(QStringLiteral(" 3 ")), qPrintable(ui.questions[0][1]));
    QCOMPARE(ui.questions[0][2], i18n(QStringLiteral("删除 %1 条记录")).arg(3));
    QCOMPARE(ui.questions[0][3], QStringLiteral("security"));
    const QJsonArray left = getRaw("/syncs/ids").value("data").toArray();
    if (!confirmed) {
        QCOMPARE(result, -1);
        QCOMPARE(left.size(), 5); // the three, the password's check and the salt
        return;
    }
    QCOMPARE(result, 3);
    QCOMPARE(left.size(), 0);
    QCOMPARE(ui.successToasts.size(), 1);
    // This computer keeps its records; a new one finds an empty account.
    QCOMPARE(a->reopened()->hosts().size(), 1);
    auto b = machine();
    sync(*b);
    QCOMPARE(b->reopened()->hosts().size(), 0);
    QCOMPARE(b->reopened()->commands().size(), 0);
    // A's next sync puts its records up again.
    sync(*a);
    sync(*b);
    QVERIFY(b->reopened()->getSSHOne(host->uuid));
}

QTEST_GUILESS_MAIN(TestCloudSync)
#include "test_cloud_sync.moc"
