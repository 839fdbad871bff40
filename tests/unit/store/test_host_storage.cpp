#include "core/build_settings.h"
#include "core/host_storage.h"
#include "core/notices.h"
#include "core/uuid.h"
#include "platform/at_rest_key.h"
#include "platform/key_value_store.h"
#include "read_only_folder.h"
#include "test_prompts.h"

#include <QtTest>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

mode_t modeOf(const QString &path)
{
    struct stat st
    {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

std::unique_ptr<HostStorage> openStorage(const QString &path)
{
    auto storage = std::make_unique<HostStorage>(path);
    storage->onInit();
    return storage;
}

SSHAccountPtr makeHost(const QString &name, const QString &group = QString())
{
    auto host = SSHAccount::create(name + ".example", 22, "root");
    host->name = name;
    host->password = "pw-" + name;
    host->lastTime = LocalDateTime::now();
    if (!group.isEmpty())
        host->group = group;
    return host;
}

LocalDateTime at(int hour)
{
    return LocalDateTime::fromParts(QDate(2024, 5, 6), QTime(hour, 0));
}

// Records every notice of one kind while alive.
class NoticeRecorder
{
public:
    NoticeRecorder()
    {
        TestPrompts::take().onToastFail = [this](const QString &t, const QString &m) {
            toasts << t + "|" + m;
        };
        TestPrompts::take().onAlert = [this](const QString &t, const QString &m) {
            alerts << t + "|" + m;
        };
    }
    ~NoticeRecorder()
    {
        TestPrompts::take().onToastFail = {};
        TestPrompts::take().onAlert = {};
    }
    QStringList toasts;
    QStringList alerts;
};

// Child mode of this binary: saves hosts one by one and reports each save
// that returned, until killed.
int runWriter(const QString &path)
{
    HostStorage storage(path);
    storage.onInit();
    for (int i = 0;; ++i) {
        auto host = SSHAccount::create(QStringLiteral("127.0.%1.%2").arg(i / 250).arg(i % 250), 22,
                                       "crash");
        host->password = QStringLiteral("secret-%1").arg(i);
        if (!storage.storageAccount(host))
            return 2;
        std::printf("%s\n", qPrintable(host->uuid));
        std::fflush(stdout);
    }
}

} // namespace

class TestHostStorage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void freshStore();
    void everythingSurvivesRestart();
    void identityRules_data();
    void identityRules();
    void groupNamedLikeAnotherReplacesIt();
    void removals_data();
    void removals();
    void deleteGroupMovesItsHosts_data();
    void deleteGroupMovesItsHosts();
    void deleteUnknownGroupChangesNothing();
    void allGroupsOldestFirst();
    void lookups();
    void configsAndSignals();
    void deleteAllLocalDataThenRestart();
    void undecodableCollectionIsKeptAside();
    void undecryptableValueIsKeptAside();
    void storeFileHoldsNoSecret();
    void dataFolderIsOwnerOnly_data();
    void dataFolderIsOwnerOnly();
    void killedWriterLosesNoReportedWrite_data();
    void killedWriterLosesNoReportedWrite();
    void readOnlyFolderShowsEverything_data();
    void readOnlyFolderShowsEverything();
    void lostAtRestKeyIsToldOnce();
    void hostNotWrittenOnAFullDiskIsNotListed();

private:
    QString storePath() const { return m_dir->filePath("kestrun.db"); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestHostStorage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestHostStorage::freshStore()
{
    auto storage = openStorage(storePath());
    QVERIFY(storage->storeError().isEmpty());
    QVERIFY(storage->hosts().isEmpty());
    QVERIFY(storage->groups().isEmpty());
    QVERIFY(storage->secures().isEmpty());
    QVERIFY(storage->commands().isEmpty());
    QVERIFY(storage->configs().isEmpty());
    QCOMPARE(storage->synPwd(), QString());
    QCOMPARE(storage->loginToken(), QString());
    QCOMPARE(storage->getSynVersion(), -1);
    QCOMPARE(storage->getSkipAppVersion(), -1);
    QVERIFY(storage->loadWarnings().isEmpty());
}

void TestHostStorage::everythingSurvivesRestart()
{
    QList<SSHAccountPtr> hosts;
    QList<GroupPtr> groups;
    QList<SecureItemPtr> keys;
    QList<CommandPtr> commands;
    {
        auto storage = openStorage(storePath());
        for (int i = 0; i < 3; ++i) {
            auto host = makeHost(QString("h%1").arg(i));
            host->lastTime = LocalDateTime::fromParts(QDate(2024, 1, 2), QTime(3, 4, 5, 6), 789);
            QVERIFY(storage->storageAccount(host));
            groups << Group::create(QString("g%1").arg(i), 0xFF000000u + i, 0);
            QVERIFY(storage->storageGroup(groups.last()));
            keys << SecureItem::create(QString("k%1").arg(i), "pem", 3, "KEY", "", 1, false);
            QVERIFY(storage->storageSecure(keys.last()));
            commands << Command::create(QString("c%1").arg(i), "ls", 0, 1, false);
            QVERIFY(storage->storageCommand(commands.last()));
        }
        hosts = storage->hosts();
        storage->setConfig("fontSize", 16.5);
        storage->setConfig("user_info", QJsonObject{{"name", "n"}, {"email", "e@x"}});
        QVERIFY(storage->storeConfig());
        QVERIFY(storage->saveLoginToken("tok"));
        storage->setSynPwd("syncpw");
        QVERIFY(storage->saveSynPwd());
        QVERIFY(storage->storeSkipAppVersion(104));
        QCOMPARE(storage->getSynVersion(), 11); // twelve changes from -1
    }
    auto storage = openStorage(storePath());
    QCOMPARE(storage->hosts().size(), 3);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(storage->hosts()[i]->hasSameFields(*hosts[i]));
        // Newest first.
        QVERIFY(storage->groups()[i]->hasSameFields(*groups[2 - i]));
        QVERIFY(storage->secures()[i]->hasSameFields(*keys[2 - i]));
        QVERIFY(storage->commands()[i]->hasSameFields(*commands[2 - i]));
    }
    QCOMPARE(storage->hosts()[0]->name, std::optional<QString>("h2"));
    QCOMPARE(storage->configs().value("fontSize").toDouble(), 16.5);
    QCOMPARE(storage->configs().value("user_info").toObject().value("email").toString(), "e@x");
    QCOMPARE(storage->loginToken(), "tok");
    QCOMPARE(storage->synPwd(), "syncpw");
    QCOMPARE(storage->getSkipAppVersion(), 104);
    QCOMPARE(storage->getSynVersion(), 11);
    QVERIFY(storage->loadWarnings().isEmpty());
}

// Saving a record whose identity is already stored replaces it where it is;
// a new identity goes first. Hosts and commands are identified by uuid,
// groups and keys by name.
void TestHostStorage::identityRules_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("sameIdentity");
    for (const char *kind : {"host", "group", "key", "command"}) {
        QTest::addRow("%s same identity replaces in place", kind) << kind << true;
        QTest::addRow("%s new identity goes first", kind) << kind << false;
    }
}

void TestHostStorage::identityRules()
{
    QFETCH(QString, kind);
    QFETCH(bool, sameIdentity);
    auto storage = openStorage(storePath());

    // Three stored records, then one more that matches the middle one (by
    // the kind's identity) or nothing; returns the stored list as uuids.
    QStringList before;
    QString savedUuid;
    std::function<QStringList()> uuids;
    if (kind == "host") {
        QList<SSHAccountPtr> made;
        for (int i = 0; i < 3; ++i) {
            made << makeHost(QString("h%1").arg(i));
            QVERIFY(storage->storageAccount(made.last()));
        }
        auto again = makeHost("other");
        if (sameIdentity)
            again->uuid = made[1]->uuid;
        savedUuid = again->uuid;
        uuids = [&] {
            QStringList l;
            for (auto &h : storage->hosts())
                l << h->uuid;
            return l;
        };
        before = uuids();
        QVERIFY(storage->storageAccount(again));
        QCOMPARE(storage->getSSHOne(savedUuid), again);
    } else if (kind == "command") {
        QList<CommandPtr> made;
        for (int i = 0; i < 3; ++i) {
            made << Command::create(QString("c%1").arg(i), "ls", 0, 1, false);
            QVERIFY(storage->storageCommand(made.last()));
        }
        auto again = Command::create("c1", "ls -l", 0, 2, false);
        if (sameIdentity)
            again->uuid = made[1]->uuid;
        savedUuid = again->uuid;
        uuids = [&] {
            QStringList l;
            for (auto &c : storage->commands())
                l << c->uuid;
            return l;
        };
        before = uuids();
        QVERIFY(storage->storageCommand(again));
    } else if (kind == "group") {
        for (int i = 0; i < 3; ++i)
            QVERIFY(storage->storageGroup(Group::create(QString("g%1").arg(i), 0, 0)));
        auto again = Group::create(sameIdentity ? "g1" : "g9", 1, 0);
        savedUuid = again->uuid;
        uuids = [&] {
            QStringList l;
            for (auto &g : storage->groups())
                l << g->uuid;
            return l;
        };
        before = uuids();
        QVERIFY(storage->storageGroup(again));
        QCOMPARE(storage->getGroupOne(again->name), again);
    } else {
        for (int i = 0; i < 3; ++i)
            QVERIFY(storage->storageSecure(
                SecureItem::create(QString("k%1").arg(i), "pem", 1, "K", "", 1, false)));
        auto again = SecureItem::create(sameIdentity ? "k1" : "k9", "pem", 1, "L", "", 1, false);
        savedUuid = again->uuid;
        uuids = [&] {
            QStringList l;
            for (auto &k : storage->secures())
                l << k->uuid;
            return l;
        };
        before = uuids();
        QVERIFY(storage->storageSecure(again));
        QCOMPARE(storage->getSecureOne(again->name), again);
    }

    QStringList expected = before;
    if (sameIdentity)
        expected[1] = savedUuid;
    else
        expected.prepend(savedUuid);
    QCOMPARE(uuids(), expected);
    QCOMPARE(storage->getSynVersion(), 3); // four saves from -1

    // And the same after a restart.
    storage.reset();
    storage = openStorage(storePath());
    QCOMPARE(uuids(), expected);
}

void TestHostStorage::groupNamedLikeAnotherReplacesIt()
{
    auto storage = openStorage(storePath());
    auto old = Group::create("prod", 0xFF0000FF, 0);
    QVERIFY(storage->storageGroup(old));
    auto host = makeHost("a", old->uuid);
    QVERIFY(storage->storageAccount(host));
    auto renamed = Group::create("prod", 0xFF00FF00, 0);
    QVERIFY(renamed->uuid != old->uuid);
    QVERIFY(storage->storageGroup(renamed));
    QCOMPARE(storage->groups().size(), 1);
    QCOMPARE(storage->groups()[0], renamed);
    QVERIFY(!storage->getGroupOneByUUID(old->uuid));
    QCOMPARE(storage->getGroupOneByUUID(renamed->uuid), renamed);
    QCOMPARE(storage->getGroupsHostCount(renamed->uuid), 0);

    // An empty uuid gets a fresh one before it is stored.
    auto blank = Group::create("blank", 0, 0, std::nullopt, QString());
    QVERIFY(storage->storageGroup(blank));
    QVERIFY(Uuid::isCanonical(blank->uuid));
}

void TestHostStorage::removals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("localOnly");
    QTest::newRow("host") << "host" << false;
    QTest::newRow("key") << "key" << false;
    QTest::newRow("command") << "command" << false;
    // A deletion the cloud reported: everything as above but the request back.
    QTest::newRow("host, local only") << "host" << true;
    QTest::newRow("key, local only") << "key" << true;
    QTest::newRow("command, local only") << "command" << true;
}

void TestHostStorage::removals()
{
    QFETCH(QString, kind);
    QFETCH(bool, localOnly);
    const auto removal =
        localOnly ? HostStorage::Removal::LocalOnly : HostStorage::Removal::AlsoInCloud;
    QStringList remoteRemovals;
    QString removedUuid, keptUuid;
    {
        auto storage = openStorage(storePath());
        storage->setRemoteRemover([&](const QString &uuid) { remoteRemovals << uuid; });
        if (kind == "host") {
            auto a = makeHost("a"), b = makeHost("b");
            QVERIFY(storage->storageAccount(a) && storage->storageAccount(b));
            QSignalSpy spy(storage.get(), &HostStorage::hostsChanged);
            QVERIFY(storage->removeAccount(a, removal));
            QCOMPARE(spy.count(), 1);
            removedUuid = a->uuid;
            keptUuid = b->uuid;
        } else if (kind == "key") {
            auto a = SecureItem::create("a", "pem", 1, "K", "", 1, false);
            auto b = SecureItem::create("b", "pem", 1, "K", "", 1, false);
            QVERIFY(storage->storageSecure(a) && storage->storageSecure(b));
            QSignalSpy spy(storage.get(), &HostStorage::securesChanged);
            QVERIFY(storage->removeSecure(a, removal));
            QCOMPARE(spy.count(), 1);
            removedUuid = a->uuid;
            keptUuid = b->uuid;
        } else {
            auto a = Command::create("a", "ls", 0, 1, false);
            auto b = Command::create("b", "ls", 0, 1, false);
            QVERIFY(storage->storageCommand(a) && storage->storageCommand(b));
            QSignalSpy spy(storage.get(), &HostStorage::commandsChanged);
            QVERIFY(storage->removeCommand(a, removal));
            QCOMPARE(spy.count(), 1);
            removedUuid = a->uuid;
            keptUuid = b->uuid;
        }
        QCOMPARE(storage->getSynVersion(), 2);
    }
    QCOMPARE(remoteRemovals, localOnly ? QStringList() : QStringList{removedUuid});
    auto storage = openStorage(storePath());
    QStringList stored;
    for (auto &h : storage->hosts())
        stored << h->uuid;
    for (auto &k : storage->secures())
        stored << k->uuid;
    for (auto &c : storage->commands())
        stored << c->uuid;
    QCOMPARE(stored, QStringList{keptUuid});
}

void TestHostStorage::deleteGroupMovesItsHosts_data()
{
    QTest::addColumn<bool>("localOnly");
    QTest::newRow("deleted here") << false;
    QTest::newRow("deleted in the cloud") << true;
}

void TestHostStorage::deleteGroupMovesItsHosts()
{
    QFETCH(bool, localOnly);
    auto storage = openStorage(storePath());
    QStringList remoteRemovals;
    storage->setRemoteRemover([&](const QString &uuid) { remoteRemovals << uuid; });
    auto group = Group::create("dev", 0xFF2196F3, 0);
    auto other = Group::create("ops", 0xFF000000, 0);
    QVERIFY(storage->storageGroup(group) && storage->storageGroup(other));
    QList<SSHAccountPtr> members;
    for (int i = 0; i < 3; ++i) {
        members << makeHost(QString("m%1").arg(i), group->uuid);
        members.last()->version = i;
        QVERIFY(storage->storageAccount(members.last()));
    }
    auto outsider = makeHost("x", other->uuid);
    QVERIFY(storage->storageAccount(outsider));
    QCOMPARE(storage->getGroupsHostCount(group->uuid), 3);
    const qint64 counter = storage->getSynVersion();
    const auto order = storage->hosts();

    QVERIFY(localOnly ? storage->deleteGroupByUUID(group->uuid, HostStorage::Removal::LocalOnly)
                      : storage->deleteGroupByName("dev"));

    QCOMPARE(storage->getSynVersion(), counter + 4);
    QCOMPARE(remoteRemovals, localOnly ? QStringList() : QStringList{group->uuid});
    QCOMPARE(storage->hosts(), order); // same objects, same places
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(members[i]->group, std::optional<QString>(QString("")));
        QCOMPARE(members[i]->version, i + 1);
    }
    QCOMPARE(outsider->group, std::optional<QString>(other->uuid));
    QCOMPARE(outsider->version, 0);
    QVERIFY(!storage->getGroupOne("dev"));
    QCOMPARE(storage->groups().size(), 1);

    storage.reset();
    storage = openStorage(storePath());
    QCOMPARE(storage->groups().size(), 1);
    QCOMPARE(storage->getGroupsHostCount(""), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(storage->getSSHOne(members[i]->uuid)->version, i + 1);
}

void TestHostStorage::deleteUnknownGroupChangesNothing()
{
    auto storage = openStorage(storePath());
    bool remoteCalled = false;
    storage->setRemoteRemover([&](const QString &) { remoteCalled = true; });
    auto group = Group::create("dev", 0, 0);
    QVERIFY(storage->storageGroup(group));
    QVERIFY(storage->storageAccount(makeHost("a", group->uuid)));
    const qint64 counter = storage->getSynVersion();
    QSignalSpy hostsSpy(storage.get(), &HostStorage::hostsChanged);
    QSignalSpy groupsSpy(storage.get(), &HostStorage::groupsChanged);

    QVERIFY(!storage->deleteGroupByUUID(Uuid::create()));
    QVERIFY(!storage->deleteGroupByName("nope"));

    QCOMPARE(storage->getSynVersion(), counter);
    QVERIFY(!remoteCalled);
    QCOMPARE(hostsSpy.count(), 0);
    QCOMPARE(groupsSpy.count(), 0);
    QCOMPARE(storage->groups().size(), 1);
    QCOMPARE(storage->hosts()[0]->group, std::optional<QString>(group->uuid));
    QCOMPARE(storage->hosts()[0]->version, 0);
}

void TestHostStorage::allGroupsOldestFirst()
{
    auto storage = openStorage(storePath());
    QVERIFY(storage->storageGroup(Group::create("ten", 0, 0, at(10))));
    QVERIFY(storage->storageGroup(Group::create("nine", 0, 0, at(9))));
    QVERIFY(storage->storageGroup(Group::create("eleven", 0, 0, at(11))));
    QStringList sorted;
    for (const auto &g : storage->allGroups())
        sorted << g->name;
    QCOMPARE(sorted, QStringList({"nine", "ten", "eleven"}));
    QStringList stored;
    for (const auto &g : storage->groups())
        stored << g->name;
    QCOMPARE(stored, QStringList({"eleven", "nine", "ten"}));
}

void TestHostStorage::lookups()
{
    auto storage = openStorage(storePath());
    auto key = SecureItem::create("id", "pem", 1, "K", "", 1, false);
    auto group = Group::create("g", 0, 0);
    auto host = makeHost("h", group->uuid);
    QVERIFY(storage->storageSecure(key) && storage->storageGroup(group) &&
            storage->storageAccount(host));
    QCOMPARE(storage->getSSHOne(host->uuid), host);
    QCOMPARE(storage->getGroupOne("g"), group);
    QCOMPARE(storage->getGroupOneByUUID(group->uuid), group);
    QCOMPARE(storage->getSecureOne("id"), key);
    QCOMPARE(storage->getSecureOneByUID(key->uuid), key);
    QVERIFY(!storage->getSSHOne("x") && !storage->getGroupOne("x") &&
            !storage->getGroupOneByUUID("x") && !storage->getSecureOne("x") &&
            !storage->getSecureOneByUID("x"));
    QCOMPARE(storage->getGroupsHostCount(group->uuid), 1);
    QCOMPARE(storage->getGroupsHostCount("x"), 0);
}

void TestHostStorage::configsAndSignals()
{
    auto storage = openStorage(storePath());
    QSignalSpy configs(storage.get(), &HostStorage::configsChanged);
    QSignalSpy token(storage.get(), &HostStorage::loginTokenChanged);
    QSignalSpy pwd(storage.get(), &HostStorage::synPwdChanged);
    QSignalSpy hosts(storage.get(), &HostStorage::hostsChanged);
    storage->setConfig("bg", "/tmp/a.png");
    storage->setConfig("bg", "/tmp/a.png"); // unchanged: no notice
    storage->setConfig("sidebarColorOpacity", 40);
    storage->removeConfig("bg");
    QCOMPARE(configs.count(), 3);
    QVERIFY(storage->storeConfig());
    QVERIFY(storage->saveLoginToken("t"));
    QCOMPARE(token.count(), 1);
    storage->setSynPwd("p");
    QCOMPARE(pwd.count(), 1);
    QVERIFY(storage->storageAccount(makeHost("a")));
    QCOMPARE(hosts.count(), 1);
    storage.reset();
    storage = openStorage(storePath());
    QCOMPARE(storage->configs(), QJsonObject({{"sidebarColorOpacity", 40}}));
    QCOMPARE(storage->synPwd(), QString()); // set but never saved
}

void TestHostStorage::deleteAllLocalDataThenRestart()
{
    NoticeRecorder notices;
    {
        auto storage = openStorage(storePath());
        QVERIFY(storage->storageAccount(makeHost("a")));
        QVERIFY(storage->storageGroup(Group::create("g", 0, 0)));
        QVERIFY(storage->storageSecure(SecureItem::create("k", "pem", 1, "K", "", 1, false)));
        QVERIFY(storage->storageCommand(Command::create("c", "ls", 0, 1, false)));
        storage->setConfig("user_info", QJsonObject{{"name", "n"}});
        QVERIFY(storage->storeConfig());
        QVERIFY(storage->saveLoginToken("tok"));
        storage->setSynPwd("pw");
        QVERIFY(storage->saveSynPwd());
        QVERIFY(storage->storeSkipAppVersion(3));

        QSignalSpy hosts(storage.get(), &HostStorage::hostsChanged);
        QSignalSpy configs(storage.get(), &HostStorage::configsChanged);
        QVERIFY(storage->deleteAllLocalData());
        QCOMPARE(hosts.count(), 1);
        QCOMPARE(configs.count(), 1);
        QVERIFY(storage->hosts().isEmpty() && storage->groups().isEmpty() &&
                storage->secures().isEmpty() && storage->commands().isEmpty());
        QVERIFY(storage->configs().isEmpty());
        QCOMPARE(storage->loginToken(), QString());
        QCOMPARE(storage->synPwd(), "pw"); // kept in memory until the end
        QCOMPARE(storage->getSynVersion(), -1);
        QCOMPARE(storage->getSkipAppVersion(), -1);
    }
    QCOMPARE(notices.toasts, QStringList{"所有数据已被删除|所有本地数据已被删除"});
    auto storage = openStorage(storePath());
    QVERIFY(storage->hosts().isEmpty() && storage->groups().isEmpty() &&
            storage->secures().isEmpty() && storage->commands().isEmpty());
    QVERIFY(storage->configs().isEmpty());
    QCOMPARE(storage->loginToken(), QString());
    QCOMPARE(storage->synPwd(), QString());
    QCOMPARE(storage->getSynVersion(), -1);
    const QByteArray raw = fileBytes(storePath()) + fileBytes(storePath() + "-wal");
    QVERIFY(!raw.contains("hosts"));
    QVERIFY(!raw.contains("login_token_key"));
}

void TestHostStorage::undecodableCollectionIsKeptAside()
{
    const QString good = makeHost("good")->uuid;
    const QByteArray hosts =
        "[{\"uuid\":\"" + good.toUtf8() +
        "\",\"host\":\"h\",\"port\":22,\"username\":\"u\",\"password\":\"kept-pw\"},"
        "{\"host\":\"h2\",\"port\":\"22\",\"username\":\"u\"}]";
    const QByteArray groups = "{not json";
    const QByteArray configs = "[1,2,\"cfg-secret\"]";
    QSet<QByteArray> sealed;
    {
        KeyValueStore box;
        QVERIFY(box.open(storePath()));
        QVERIFY(box.setTextUtf8("hosts", hosts));
        QVERIFY(box.setTextUtf8("groups", groups));
        QVERIFY(box.setTextUtf8("configs_key", configs));
        QVERIFY(box.setTextUtf8("command", "[]"));
        for (const char *key : {"hosts", "groups", "configs_key"})
            sealed.insert(box.rawValue(key));
    }
    auto storage = openStorage(storePath());
    QCOMPARE(storage->hosts().size(), 1);
    QCOMPARE(storage->hosts()[0]->uuid, good);
    QVERIFY(storage->groups().isEmpty());
    QVERIFY(storage->configs().isEmpty());
    QVERIFY(storage->commands().isEmpty());
    // Three keys set aside, told in one notice.
    QCOMPARE(storage->loadWarnings(),
             QStringList{"部分本地数据无法读取，原内容已另存到数据文件夹"});
    const QStringList aside = storage->keptAsideFiles();
    QCOMPARE(aside.size(), 3);
    QSet<QByteArray> contents;
    for (const QString &path : aside) {
        QVERIFY(QFileInfo(path).fileName().contains(".unreadable-"));
        QCOMPARE(QFileInfo(path).absolutePath(), m_dir->path());
        QCOMPARE(modeOf(path), mode_t(0600));
        const QByteArray kept = fileBytes(path);
        // The copy is what the store held, still sealed: the host password in
        // the damaged list must not land on disk in the clear.
        QVERIFY2(!kept.contains("kept-pw"), qPrintable(path));
        QVERIFY2(!kept.contains("cfg-secret"), qPrintable(path));
        QVERIFY2(!kept.contains("not json"), qPrintable(path));
        contents.insert(kept);
    }
    QCOMPARE(contents, sealed);

    // Saving again is allowed (the originals are kept) and they stay intact.
    QVERIFY(storage->storageAccount(makeHost("new")));
    QVERIFY(storage->storageGroup(Group::create("g", 0, 0)));
    for (const QString &path : aside)
        QVERIFY(contents.contains(fileBytes(path)));
    storage.reset();
    storage = openStorage(storePath());
    QCOMPARE(storage->hosts().size(), 2);
    QCOMPARE(storage->groups().size(), 1);
    QVERIFY(storage->loadWarnings().isEmpty());
}

void TestHostStorage::undecryptableValueIsKeptAside()
{
    {
        KeyValueStore box;
        QVERIFY(box.open(storePath(), QByteArray(32, 'Z'))); // not the key file's key
        QVERIFY(box.setTextUtf8("secures", "[]"));
    }
    auto storage = openStorage(storePath());
    QVERIFY(storage->secures().isEmpty());
    QCOMPARE(storage->keptAsideFiles().size(), 1);
    QVERIFY(storage->keptAsideFiles()[0].endsWith(".sealed"));
    QVERIFY(!fileBytes(storage->keptAsideFiles()[0]).isEmpty());
    QCOMPARE(storage->loadWarnings().size(), 1);
}

void TestHostStorage::storeFileHoldsNoSecret()
{
    const QString password = "Hunter2-Passw0rd-密码";
    const QString keyText = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n";
    const QString passphrase = "key-pass-phrase-42";
    const QString token = "eyJhbGciOiJIUzI1NiJ9.login-token";
    const QString synPwd = "sync-password-xyz";
    auto storage = openStorage(storePath());
    auto host = makeHost("secretive");
    host->password = password;
    QVERIFY(storage->storageAccount(host));
    QVERIFY(storage->storageSecure(
        SecureItem::create("id", "pem", int(keyText.size()), keyText, passphrase, 1, false)));
    QVERIFY(storage->saveLoginToken(token));
    storage->setSynPwd(synPwd);
    QVERIFY(storage->saveSynPwd());
    storage->setConfig("user_info", QJsonObject{{"token", token}});
    QVERIFY(storage->storeConfig());

    const auto check = [&](const char *when) {
        QByteArray raw;
        for (const QString &file : QDir(m_dir->path()).entryList(QDir::Files)) {
            if (file.startsWith("kestrun.db"))
                raw += fileBytes(m_dir->filePath(file));
        }
        QVERIFY2(!raw.isEmpty(), when);
        for (const QString &secret : {password, keyText, passphrase, token, synPwd}) {
            QVERIFY2(!raw.contains(secret.toUtf8()), qPrintable(QString(when) + ": " + secret));
            const QByteArray utf16(reinterpret_cast<const char *>(secret.utf16()),
                                   secret.size() * 2);
            QVERIFY2(!raw.contains(utf16), when);
        }
        QVERIFY2(!raw.contains("b3BlbnNzaC1rZXktdjEAAAAA"), when);
        QVERIFY2(!raw.contains("Hunter2"), when);
    };
    check("while open");
    QCOMPARE(modeOf(storePath()), mode_t(0600));
    QCOMPARE(modeOf(storePath() + "-wal"), mode_t(0600));
    QCOMPARE(modeOf(AtRestKey::filePath(m_dir->path())), mode_t(0600));
    storage.reset();
    check("after close");
}

// The folder's listing names the store, key and report files, and known hosts
// are kept in it: others must not even look inside.
void TestHostStorage::dataFolderIsOwnerOnly_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("openedBy");
    QTest::addColumn<int>("modeBefore"); // 0: the folder does not exist yet
    QTest::addColumn<int>("modeAfter");
    QTest::newRow("new folder from the environment") << "app/data"
                                                     << "dataDir" << 0 << 0700;
    QTest::newRow("new folder of a store") << "profile/store"
                                           << "store" << 0 << 0700;
    QTest::newRow("existing data folder open to others") << "old"
                                                         << "dataDir" << 0755 << 0700;
    // A store somewhere else never changes the folder it was put in.
    QTest::newRow("existing folder of a store") << "elsewhere"
                                                << "store" << 0755 << 0755;
    // Sticky, like /tmp: narrowing it would lock its other users out.
    QTest::newRow("shared sticky folder") << "shared"
                                          << "dataDir" << 01777 << 01777;
}

void TestHostStorage::dataFolderIsOwnerOnly()
{
    QFETCH(QString, folder);
    QFETCH(QString, openedBy);
    QFETCH(int, modeBefore);
    QFETCH(int, modeAfter);
    const QString path = m_dir->filePath(folder);
    if (modeBefore != 0) {
        QVERIFY(QDir().mkpath(path));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(modeBefore)), 0);
    }
    if (openedBy == "dataDir") {
        const QByteArray before = qgetenv("KESTRUN_DATA_DIR");
        qputenv("KESTRUN_DATA_DIR", path.toLocal8Bit());
        const QString dir = BuildSettings::dataDir();
        qputenv("KESTRUN_DATA_DIR", before);
        QCOMPARE(dir, path);
    } else {
        auto storage = openStorage(QDir(path).filePath("kestrun.db"));
        QVERIFY(storage->storeError().isEmpty());
    }
    struct stat st
    {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), modeAfter);
    // Every folder made on the way is the owner's too.
    for (QString p = QFileInfo(path).absolutePath(); p != m_dir->path();
         p = QFileInfo(p).absolutePath())
        QCOMPARE(modeOf(p), mode_t(0700));
}

void TestHostStorage::killedWriterLosesNoReportedWrite_data()
{
    QTest::addColumn<int>("reportsBeforeKill");
    QTest::addColumn<int>("extraDelayMs");
    QTest::newRow("at once") << 1 << 0;
    QTest::newRow("after 40") << 40 << 3;
    QTest::newRow("after 150") << 150 << 7;
}

void TestHostStorage::killedWriterLosesNoReportedWrite()
{
    QFETCH(int, reportsBeforeKill);
    QFETCH(int, extraDelayMs);

    QProcess writer;
    writer.setProcessChannelMode(QProcess::SeparateChannels);
    writer.start(QCoreApplication::applicationFilePath(), {"--writer", storePath()});
    QVERIFY(writer.waitForStarted());
    QByteArray out;
    while (out.count('\n') < reportsBeforeKill) {
        QVERIFY2(writer.waitForReadyRead(20000), writer.readAllStandardError().constData());
        out += writer.readAllStandardOutput();
    }
    QTest::qSleep(extraDelayMs);
    writer.kill(); // SIGKILL: no chance to flush or close anything
    QVERIFY(writer.waitForFinished(10000));
    QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
    out += writer.readAllStandardOutput();

    QStringList reported;
    for (const QByteArray &line : out.split('\n')) {
        if (Uuid::isCanonical(QString::fromLatin1(line)))
            reported << QString::fromLatin1(line);
    }
    QVERIFY(reported.size() >= reportsBeforeKill);

    auto storage = openStorage(storePath());
    QVERIFY(storage->loadWarnings().isEmpty());
    QVERIFY(storage->hosts().size() >= reported.size());
    for (const QString &uuid : reported)
        QVERIFY2(storage->getSSHOne(uuid), qPrintable("lost " + uuid));
    QVERIFY(storage->getSynVersion() >= reported.size() - 1);
}

// A data folder the user cannot write (a read-only mount, a folder of
// someone else's, a permission set by hand): everything saved is shown, one
// notice says that changes cannot be saved, and a change is refused rather
// than shown as saved. The store may have been closed cleanly (the file
// alone) or left with its WAL, with or without the WAL's index.
void TestHostStorage::readOnlyFolderShowsEverything_data()
{
    QTest::addColumn<QStringList>("leftBehind");
    QTest::newRow("closed cleanly") << QStringList();
    QTest::newRow("left its WAL and index") << QStringList{"-wal", "-shm"};
    QTest::newRow("left its WAL without index") << QStringList{"-wal"};
}

void TestHostStorage::readOnlyFolderShowsEverything()
{
    QFETCH(QStringList, leftBehind);
    const QString folder = m_dir->filePath("readonly");
    QVERIFY(QDir().mkpath(folder));
    const QString copy = QDir(folder).filePath("kestrun.db");
    const auto copyStore = [&] {
        QStringList files{"kestrun.db", AtRestKey::kFileName};
        for (const QString &suffix : leftBehind)
            files << "kestrun.db" + suffix;
        for (const QString &name : files)
            QVERIFY2(QFile::copy(m_dir->filePath(name), QDir(folder).filePath(name)),
                     qPrintable(name));
    };
    QStringList names;
    {
        auto storage = openStorage(storePath());
        for (int i = 0; i < 4; ++i) {
            QVERIFY(storage->storageAccount(makeHost(QString("ro%1").arg(i))));
            names.prepend(QString("ro%1").arg(i));
        }
        QVERIFY(storage->storageGroup(Group::create("kept group", 0xFF00FF00u, 0)));
        storage->setSynPwd("sync-pw");
        QVERIFY(storage->saveSynPwd());
        // While open, the latest writes live in the WAL: copied now, the
        // folder looks like one left by a program that ended abruptly.
        if (!leftBehind.isEmpty()) {
            QVERIFY(QFileInfo(storePath() + "-wal").size() > 0);
            copyStore();
        }
    }
    if (leftBehind.isEmpty()) {
        QVERIFY(!QFile::exists(storePath() + "-wal"));
        copyStore();
    }
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);

    ReadOnlyFolder readOnly(folder);
    QVERIFY2(readOnly.holds(), "the folder can still be written");
    NoticeRecorder notices;
    auto storage = openStorage(copy);
    QCOMPARE(storage->storeError(), QString());
    QStringList shown;
    for (const SSHAccountPtr &host : storage->hosts())
        shown << host->name.value_or(QString());
    QCOMPARE(shown, names);
    QCOMPARE(storage->hosts().first()->password, std::optional<QString>("pw-ro3"));
    QCOMPARE(storage->groups().size(), 1);
    QCOMPARE(storage->synPwd(), QString("sync-pw"));
    QCOMPARE(storage->loadWarnings(),
             QStringList{"本地数据文件夹是只读的：已保存的内容照常显示，但本次的修改无法保存"});

    const qint64 version = storage->getSynVersion();
    QCOMPARE(version, qint64(names.size())); // five changes from -1
    QSignalSpy changed(storage.get(), &HostStorage::hostsChanged);
    const SSHAccountPtr refused = makeHost("not saved");
    QVERIFY(!storage->storageAccount(refused));
    QCOMPARE(storage->hosts().size(), names.size());
    QVERIFY(!storage->getSSHOne(refused->uuid));
    QCOMPARE(changed.count(), 2); // shown, then taken back
    QCOMPARE(storage->getSynVersion(), version);
    QCOMPARE(notices.alerts, QStringList());
    storage.reset();
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
}

// Every stored value is sealed under the at-rest key. When its file is gone,
// each value fails alike and is set aside; the user hears of it once.
void TestHostStorage::lostAtRestKeyIsToldOnce()
{
    {
        auto storage = openStorage(storePath());
        QVERIFY(storage->storageAccount(makeHost("a")));
        QVERIFY(storage->storageGroup(Group::create("g", 0, 0)));
        QVERIFY(storage->storageSecure(SecureItem::create("k", "pem", 3, "KEY", "", 1, false)));
        QVERIFY(storage->storageCommand(Command::create("c", "ls", 0, 1, false)));
        storage->setConfig("fontSize", 14);
        QVERIFY(storage->storeConfig());
        storage->setSynPwd("pw");
        QVERIFY(storage->saveSynPwd());
        QVERIFY(storage->saveLoginToken("tok"));
    }
    QVERIFY(QFile::remove(AtRestKey::filePath(m_dir->path())));
    auto storage = openStorage(storePath());
    QCOMPARE(storage->keptAsideFiles().size(), 7);
    QCOMPARE(storage->loadWarnings(),
             QStringList{"部分本地数据无法读取，原内容已另存到数据文件夹"});
}

// A full disk: the write of a new host fails. The host must not stay in the
// list as if it were saved (it would be gone after a restart), and nothing
// counts as a local change.
void TestHostStorage::hostNotWrittenOnAFullDiskIsNotListed()
{
    const QString mountPoint = m_dir->filePath("small");
    QVERIFY(QDir().mkpath(mountPoint));
    const QByteArray native = QFile::encodeName(mountPoint);
    // A real full file system where allowed (root, as in CI); otherwise the
    // same refusal from the kernel through a file size limit.
    const bool mounted = ::mount("tmpfs", native.constData(), "tmpfs", 0, "size=4m,mode=0700") == 0;
    auto unmount = qScopeGuard([&] {
        if (mounted)
            ::umount2(native.constData(), MNT_DETACH);
    });
    const QString path = QDir(mountPoint).filePath("kestrun.db");
    auto storage = openStorage(path);
    QVERIFY(storage->storageAccount(makeHost("first")));
    QVERIFY(storage->storageAccount(makeHost("second")));
    const qint64 version = storage->getSynVersion();

    struct rlimit oldLimit
    {};
    ::getrlimit(RLIMIT_FSIZE, &oldLimit);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_FSIZE, &oldLimit);
        std::signal(SIGXFSZ, oldHandler);
    });
    QFile filler(QDir(mountPoint).filePath("filler"));
    if (mounted) {
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
    } else {
        struct rlimit limit = oldLimit;
        limit.rlim_cur = rlim_t(QFileInfo(path + "-wal").size());
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }

    // Larger than anything the WAL held: it cannot go into space the file
    // already has.
    auto big = makeHost("big");
    big->remark = QString(1536 * 1024, QLatin1Char('r'));
    QSignalSpy changed(storage.get(), &HostStorage::hostsChanged);
    QVERIFY(!storage->storageAccount(big));
    QCOMPARE(storage->hosts().size(), 2);
    QVERIFY(!storage->getSSHOne(big->uuid));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(storage->getSynVersion(), version);

    // Room again: what the list showed is what was stored.
    restore.dismiss();
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);
    filler.remove();
    QVERIFY(storage->storageAccount(makeHost("third")));
    storage.reset();
    storage = openStorage(path);
    QCOMPARE(storage->hosts().size(), 3);
    QVERIFY(!storage->getSSHOne(big->uuid));
    storage.reset();
}

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--writer") == 0) {
        QCoreApplication app(argc, argv);
        return runWriter(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestHostStorage test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_host_storage.moc"
