/*
 * Drives HostsLogic without building the hosts page: a test writes into the state's text
 * controllers, calls a method such as addTerm() or saveEdit(), and reads back the storage, the
 * shown hosts and the toast titles. The order of calls matters: init() sets up a new store, the
 * test saves what it needs, and startLogic() then creates the logic that works on it. Two prompt
 * hooks collect toast titles in m_failures and m_successes, which is how a refused action is told
 * from a completed one.
 */
#include "core/controller_registry.h"
#include "core/group.h"
#include "core/host_storage.h"
#include "core/notices.h"
#include "hosts_test_registry.h"
#include "platform/host_ping.h"
#include "read_only_folder.h"
#include "session/my_term.h"
#include "test_prompts.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/iterm/iterm_logic.h"

#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// One object runs all the cases, so members carry over from test to test. init() renews the toast
// lists and the storage but not m_logic, which keeps an earlier test's pointer until startLogic()
// is called.
class TestHostsLogic : public QObject
{
    Q_OBJECT
private:
    // One temporary folder serves the whole run and goes with the test object. Store files in it
    // are kept apart by m_run.
    QTemporaryDir m_data;
    // Replaced by every HostsTestRegistry::reset() and not deleted here. A test that resets again
    // must assign the result, or it would go on using the earlier storage.
    HostStorage *m_storage = nullptr;
    HostsLogic *m_logic = nullptr;
    QStringList m_failures;
    QStringList m_successes;
    // Raised once per init(), which QTest also calls before every data row, so the files run
    // store1.db, store2.db and so on. Tests that need a second store reuse the number with another
    // prefix.
    int m_run = 0;

    HostsState *state() { return m_logic->state(); }

    // Returns the very object given to the storage, so a test can watch later edits through it. An
    // empty name or remark leaves that field as create() made it instead of setting it to empty
    // text.
    SSHAccountPtr saved(const QString &host, const QString &name = {}, const QString &remark = {},
                        const QString &user = QStringLiteral("u"))
    {
        auto account = SSHAccount::create(host, 22, user);
        if (!name.isEmpty())
            account->name = name;
        if (!remark.isEmpty())
            account->remark = remark;
        m_storage->storageAccount(account);
        return account;
    }

    // Keeps the order of the logic's list, so comparisons check the sorting as well as the
    // selection.
    QStringList shownHosts()
    {
        QStringList hosts;
        for (const SSHAccountPtr &h : m_logic->shownHosts())
            hosts << h->host;
        return hosts;
    }

    // Writes the controllers directly and thus can hold any port text. Leaving out the password
    // empties that field; the user name is not touched.
    void fillForm(const QString &address, const QString &port, const QString &password = {})
    {
        state()->hostController->setText(address);
        state()->portController->setText(port);
        state()->passwordController->setText(password);
    }

    // Registers a factory and then looks the controller up. Hosts that must be known at start-up
    // have to be saved before this call.
    void startLogic()
    {
        ControllerRegistry::instance().lazyPut<HostsLogic>([] { return new HostsLogic; });
        m_logic = findController<HostsLogic>();
    }

private slots:
    void initTestCase()
    {
        // addTerm() opens terminals to addresses where nothing need be listening, so a short limit
        // keeps failed connects from slowing the run.
        MyTerm::setConnectTimeout(300ms);
        // Both hooks capture this, so cleanupTestCase() replaces them with empty ones before the
        // object goes away.
        TestPrompts::take().onToastFail = [this](const QString &title, const QString &) {
            m_failures << title;
        };
        TestPrompts::take().onToastSuccess = [this](const QString &title, const QString &) {
            m_successes << title;
        };
    }

    void init()
    {
        // Tests compare the whole list, so a title left from the test before would make them fail.
        m_failures.clear();
        m_successes.clear();
        m_storage = HostsTestRegistry::reset(
            m_data.filePath(QStringLiteral("store%1.db").arg(++m_run)), false);
    }

    void pingsTheFirst29AtStart()
    {
        for (int i = 35; i >= 1; --i)
            saved(QStringLiteral("127.0.0.%1").arg(i));
        QList<bool> updateChecks;
        // Must be set before startLogic(), as the check runs at start-up. The hook writes to a
        // local list and is therefore removed again right after.
        HostsLogic::setUpdateCheck([&updateChecks](bool manual) { updateChecks << manual; });
        startLogic();
        HostsLogic::setUpdateCheck({});
        // The start-up update check is the silent kind.
        QCOMPARE(updateChecks, QList<bool>{false});
        // Every host has an entry, pinged or not. A missing key would read as 0 below and be
        // counted as answered.
        QCOMPARE(state()->pingTimes().size(), 35);
        QTRY_VERIFY_WITH_TIMEOUT(state()->pingTimes().value("127.0.0.29") >= 0, 5000);
        // Leaves time for a ping beyond the 29th to come in; counting at once could miss it.
        QTest::qWait(500);
        int pinged = 0;
        for (int i = 1; i <= 35; ++i) {
            if (state()->pingTimes().value(QStringLiteral("127.0.0.%1").arg(i)) >= 0)
                ++pinged;
        }
        QCOMPARE(pinged, 29);
        QCOMPARE(state()->pingTimes().value("127.0.0.30"), -1);
    }

    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");
        // Nothing that matches is shown as nothing, not as every host.
        QTest::newRow("no match shows none") << "zzz" << QStringList{};
        // Matching ignores case: "PROD" finds the remark "prod database".
        QTest::newRow("mixed case in a remark") << "PROD" << QStringList{"127.0.0.2"};
        QTest::newRow("blanks are part of the text") << " web" << QStringList{"127.0.0.3"};
        QTest::newRow("address") << "0.0.1" << QStringList{"127.0.0.1"};
        QTest::newRow("user name") << "root" << QStringList{"127.0.0.1"};
        // Saved as 1, 2, 3 and shown as 3, 2, 1: an empty search lists every host, newest first.
        QTest::newRow("empty") << "" << QStringList{"127.0.0.3", "127.0.0.2", "127.0.0.1"};
    }

    void search()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, shown);
        saved("127.0.0.1", {}, {}, "root");
        saved("127.0.0.2", "db", "prod database");
        saved("127.0.0.3", "my web");
        startLogic();
        // Setting the text is enough, since the logic follows the controller without a search
        // call.
        state()->searchController->setText(text);
        QCOMPARE(shownHosts(), shown);
    }

    void groupFilterAndSearchDoNotCombine()
    {
        auto group = std::make_shared<Group>("lab", 0xFFF44336u, 0);
        m_storage->storageGroup(group);
        auto a = saved("127.0.0.1");
        auto b = saved("127.0.0.2");
        b->group = group->uuid;
        // Storing a known account again updates it and adds no second entry, as the final list of
        // two hosts shows.
        m_storage->storageAccount(b);
        startLogic();
        m_logic->filterGroup(group->uuid);
        QCOMPARE(shownHosts(), QStringList{"127.0.0.2"});
        state()->searchController->setText("127.0.0.1");
        QCOMPARE(shownHosts(), QStringList{"127.0.0.1"});
        // An empty uuid ends the filter. Both hosts come back although the test has not emptied
        // the search text.
        m_logic->filterGroup(QString());
        QCOMPARE(shownHosts(), (QStringList{"127.0.0.2", "127.0.0.1"}));
    }

    void connectAndSaveTwiceGivesTwoHosts()
    {
        startLogic();
        for (int i = 0; i < 2; ++i) {
            // Filled in again for each round because a successful addTerm() resets the form; the
            // port is back at 22 afterwards. The trailing blank of the password is dropped on
            // saving.
            fillForm("127.0.0.1", "1", "secret ");
            QVERIFY(m_logic->addTerm(true));
        }
        QCOMPARE(m_storage->hosts().size(), 2);
        const SSHAccountPtr host = m_storage->hosts().first();
        QCOMPARE(host->password.value_or(QString()), QStringLiteral("secret"));
        // No name was typed, so the address serves as the name.
        QCOMPARE(host->name.value_or(QString()), QStringLiteral("127.0.0.1"));
        QVERIFY(!host->keyPath);
        QCOMPARE(state()->portController->text(), QStringLiteral("22"));
        const QStringList titles = findController<ItermLogic>()->state()->titles();
        QCOMPARE(titles, (QStringList{"127.0.0.1(1)", "127.0.0.1"}));
        fillForm("127.0.0.1", "1");
        // With false the terminal opens but no host is stored, so the count stays at two.
        QVERIFY(m_logic->addTerm(false));
        QCOMPARE(m_storage->hosts().size(), 2);
        QCOMPARE(findController<ItermLogic>()->state()->titles().first(),
                 QStringLiteral("127.0.0.1(2)"));
    }

    void publicKeyWithoutKeyStoresNoKeyPath()
    {
        startLogic();
        state()->setAuthType(1);
        // A key uuid made of blanks counts as no key, and keyPath stays unset instead of holding
        // the blanks.
        state()->setKeyUuid("   ");
        fillForm("127.0.0.1", "1");
        QVERIFY(m_logic->addTerm(true));
        QVERIFY(!m_storage->hosts().first()->keyPath);
    }

    void badFormIsRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("toast");
        QTest::newRow("empty address") << ""
                                       << "22"
                                       << "输入不能为空";
        // A blank port counts as empty and gets the toast for missing input, not the one for a
        // wrong port.
        QTest::newRow("empty port") << "127.0.0.1"
                                    << " "
                                    << "输入不能为空";
        QTest::newRow("port zero") << "127.0.0.1"
                                   << "0"
                                   << "端口不正确";
        // One above 65535, the largest port number.
        QTest::newRow("port too big") << "127.0.0.1"
                                      << "65536"
                                      << "端口不正确";
        // The text must be a number as a whole; "22a" is not read as 22.
        QTest::newRow("port not a number") << "127.0.0.1"
                                           << "22a"
                                           << "端口不正确";
    }

    void badFormIsRefused()
    {
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(QString, toast);
        startLogic();
        fillForm(address, port);
        // A refusal has to leave everything as it was: one toast, no host, no terminal, and the
        // typed address still there to correct.
        QVERIFY(!m_logic->addTerm(true));
        QCOMPARE(m_failures, QStringList{toast});
        QVERIFY(m_storage->hosts().isEmpty());
        QVERIFY(findController<ItermLogic>()->state()->titles().isEmpty());
        QCOMPARE(state()->hostController->text(), address);
    }

    void editTheSecondSearchRow()
    {
        saved("127.0.0.1", "alpha");
        auto target = saved("127.0.0.2", "alpha two");
        saved("127.0.0.3", "beta");
        startLogic();
        state()->searchController->setText("alpha");
        // Shown: 127.0.0.2, 127.0.0.1 (newest first).
        m_logic->editModel(0);
        QVERIFY(state()->isEdit());
        QCOMPARE(state()->hostController->text(), QStringLiteral("127.0.0.2"));
        QCOMPARE(state()->authLabelController->text(), QStringLiteral("Password"));
        // The shown list changes before saving: the edit stays on its host.
        state()->searchController->setText("beta");
        // With "beta" shown, row 0 is 127.0.0.3. Saving by row would change that host instead of
        // 127.0.0.2.
        state()->nameController->setText("");
        state()->passwordController->setText("pw  ");
        // Read beforehand because saveEdit() changes this same object. One save raises the version
        // by exactly one.
        const qint64 version = target->version;
        QVERIFY(m_logic->saveEdit());
        // A cleared name is stored as empty text; an unset one would give "x" here.
        QCOMPARE(target->name.value_or("x"), QString());
        QCOMPARE(target->password.value_or(QString()), QStringLiteral("pw"));
        QCOMPARE(target->version, version + 1);
        QCOMPARE(m_storage->getSSHOne(target->uuid), target);
        QVERIFY(!state()->isEdit());
        QCOMPARE(state()->editIndex(), -1);
    }

    void deleteDuringSearch()
    {
        saved("127.0.0.1", "alpha");
        auto gone = saved("127.0.0.2", "alpha two");
        startLogic();
        state()->searchController->setText("two");
        m_logic->removeAccount(0);
        // The test's own pointer keeps the removed host alive, so its mark can still be read.
        QVERIFY(gone->isSyn);
        QCOMPARE(m_storage->hosts().size(), 1);
        // The search still stands and now matches nothing.
        QCOMPARE(shownHosts(), QStringList{});
        state()->searchController->setText("");
        QCOMPARE(shownHosts(), QStringList{"127.0.0.1"});
    }

    // A refused write: the user is told it was not saved, never that it
    // was. A new host that was not written is not listed either (it would be
    // gone after a restart); an edit stays in memory.
    void refusedWriteIsReportedAsAFailure_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("save an edit") << "edit"
                                      << "保存失败" << QStringList{"127.0.0.1"};
        QTest::newRow("connect and save") << "add"
                                          << "保存失败" << QStringList{"127.0.0.1"};
        QTest::newRow("delete") << "delete"
                                << "删除失败" << QStringList();
    }

    void refusedWriteIsReportedAsAFailure()
    {
        QFETCH(QString, action);
        QFETCH(QString, toast);
        QFETCH(QStringList, shown);
        // The test keeps a share of the store so that it can close it while the storage is in use.
        auto box = std::make_shared<KeyValueStore>();
        QVERIFY(box->open(m_data.filePath(QStringLiteral("refusing%1.db").arg(m_run))));
        m_storage = HostsTestRegistry::reset(box, false);
        saved("127.0.0.1", "alpha");
        startLogic();
        // Closed after the host was saved and the logic started: the host is already in memory,
        // and every write from here on fails.
        box->close();

        if (action == "edit") {
            m_logic->editModel(0);
            state()->nameController->setText("beta");
            QVERIFY(!m_logic->saveEdit());
        } else if (action == "add") {
            fillForm("127.0.0.2", "1");
            // True although the save failed. The result does not tell whether the host was stored;
            // that comes as a toast.
            QVERIFY(m_logic->addTerm(true));
        } else {
            m_logic->removeAccount(0);
        }
        QCOMPARE(m_failures, QStringList{toast});
        QVERIFY(m_successes.isEmpty());
        QCOMPARE(shownHosts(), shown);
        QCOMPARE(m_storage->hosts().size(), shown.size());
    }

    // A data folder that cannot be written still lists every saved host; a
    // host added there is refused and not listed.
    void readOnlyDataFolderListsEveryHost()
    {
        const QString folder = m_data.filePath(QStringLiteral("readonly%1").arg(m_run));
        QVERIFY(QDir().mkpath(folder));
        const QString path = QDir(folder).filePath(QStringLiteral("kestrun.db"));
        m_storage = HostsTestRegistry::reset(path, false);
        // Written while the folder still accepts writes, so the second storage has three hosts to
        // load.
        for (int i = 1; i <= 3; ++i)
            saved(QStringLiteral("127.0.0.%1").arg(i), QStringLiteral("h%1").arg(i));
        // Lets go of the first storage, so the next reset() has to read the hosts from the file.
        ControllerRegistry::instance().clear();

        ReadOnlyFolder readOnly(folder);
        // Stops the test where the folder stays writable in spite of the guard, since the checks
        // below would then prove nothing.
        QVERIFY(readOnly.holds());
        m_storage = HostsTestRegistry::reset(path, false);
        startLogic();
        QCOMPARE(shownHosts(), QStringList({"127.0.0.3", "127.0.0.2", "127.0.0.1"}));
        QCOMPARE(m_storage->loadWarnings().size(), 1);
        fillForm("127.0.0.9", "22");
        QVERIFY(m_logic->addTerm(true));
        QCOMPARE(m_failures, QStringList{"保存失败"});
        QCOMPARE(shownHosts(), QStringList({"127.0.0.3", "127.0.0.2", "127.0.0.1"}));
        ControllerRegistry::instance().clear();
    }

    // The form names its group by uuid: a name with blanks around it (a
    // rename keeps them) is still that group.
    void editAppliesTheChosenGroupByUuid_data()
    {
        QTest::addColumn<QString>("groupName");
        QTest::newRow("leading blank") << " lab";
        QTest::newRow("blanks around") << "  lab  ";
        QTest::newRow("plain") << "lab";
    }

    void editAppliesTheChosenGroupByUuid()
    {
        QFETCH(QString, groupName);
        auto group = std::make_shared<Group>(groupName, 0xFFF44336u, 0);
        m_storage->storageGroup(group);
        auto host = saved("127.0.0.1", "one");
        startLogic();
        m_logic->editModel(0);
        // The choice carries the uuid, while the controller's text is the name with its blanks.
        // Finding the group by a trimmed name would miss " lab".
        state()->setGroupChoice(group->uuid);
        state()->groupController->setText(groupName);
        QVERIFY(m_logic->saveEdit());
        QCOMPARE(host->group, std::optional<QString>(group->uuid));
        QCOMPARE(m_successes, QStringList{"修改成功"});

        // A quick connection that saves takes it too.
        fillForm("127.0.0.2", "1");
        state()->setGroupChoice(group->uuid);
        state()->groupController->setText(groupName);
        QVERIFY(m_logic->addTerm(true));
        QCOMPARE(m_storage->hosts().first()->group, std::optional<QString>(group->uuid));
    }

    // A group deleted after it was chosen cannot be applied: the edit is not
    // written and no success is reported.
    void editWithAVanishedGroupIsNotReportedAsDone()
    {
        auto group = std::make_shared<Group>(QStringLiteral("lab"), 0xFFF44336u, 0);
        m_storage->storageGroup(group);
        auto host = saved("127.0.0.1", "one");
        const qint64 version = host->version;
        startLogic();
        m_logic->editModel(0);
        state()->setGroupChoice(group->uuid);
        state()->groupController->setText(QStringLiteral("lab"));
        state()->nameController->setText(QStringLiteral("renamed"));
        // Deleted between choosing and saving, so the chosen uuid no longer names a group.
        QVERIFY(m_storage->deleteGroupByName(QStringLiteral("lab")));
        QVERIFY(!m_logic->saveEdit());
        QVERIFY(m_successes.isEmpty());
        QCOMPARE(m_failures, QStringList{"分组不存在"});
        // The typed name is not applied either: a save is taken as a whole or not at all. The edit
        // stays open so another group can be chosen.
        QCOMPARE(host->name.value_or(QString()), QStringLiteral("one"));
        QCOMPARE(host->version, version);
        QVERIFY(state()->isEdit());
    }

    // "Ungrouped" chosen while editing takes the host out of its group.
    void editToUngrouped()
    {
        auto group = std::make_shared<Group>(QStringLiteral("lab"), 0xFFF44336u, 0);
        m_storage->storageGroup(group);
        auto host = saved("127.0.0.1", "one");
        host->group = group->uuid;
        m_storage->storageAccount(host);
        startLogic();
        m_logic->editModel(0);
        // Nothing chosen keeps the group.
        QVERIFY(m_logic->saveEdit());
        QCOMPARE(host->group, std::optional<QString>(group->uuid));
        m_logic->editModel(0);
        // An empty choice means "ungrouped" and differs from no choice at all, which kept the
        // group in the save before.
        state()->setGroupChoice(QStringLiteral(""));
        state()->groupController->setText(QStringLiteral("未分组"));
        QVERIFY(m_logic->saveEdit());
        QCOMPARE(host->group, std::optional<QString>(QString()));
    }

    // The remark typed for a quick connection is the new host's, and does
    // not stay for the next one.
    void connectAndSaveKeepsTheRemark()
    {
        startLogic();
        fillForm("127.0.0.1", "1");
        state()->remarkController->setText(QStringLiteral(" note one "));
        QVERIFY(m_logic->addTerm(true));
        QCOMPARE(m_storage->hosts().first()->remark, std::optional<QString>("note one"));
        QCOMPARE(state()->remarkController->text(), QString());
        fillForm("127.0.0.2", "1");
        QVERIFY(m_logic->addTerm(true));
        // Unset, not empty: the first save cleared the remark controller, so nothing was passed on
        // to the second host.
        QVERIFY(!m_storage->hosts().first()->remark);
    }

    // Without ICMP the time is that of a TCP connect to the host's SSH port,
    // and is marked as such.
    void pingFallsBackToTcp()
    {
        QTcpServer sshd;
        // Without a port the system picks a free one. The listener completes connections by
        // itself, so nothing has to accept them.
        QVERIFY(sshd.listen(QHostAddress::LocalHost));
        auto host =
            SSHAccount::create(QStringLiteral("127.0.0.1"), sshd.serverPort(), QStringLiteral("u"));
        m_storage->storageAccount(host);
        startLogic();
        HostPing::setIcmpAllowed(false);
        m_logic->getPing(QStringLiteral("127.0.0.1"));
        // The default of -1 matters: a missing entry would otherwise read as 0 and pass.
        QTRY_VERIFY_WITH_TIMEOUT(state()->pingTimes().value("127.0.0.1", -1) >= 0, 3000);
        QVERIFY(state()->tcpPinged().contains("127.0.0.1"));
        QTRY_VERIFY(sshd.hasPendingConnections());

        // A closed port without ICMP: no time, and not marked.
        const quint16 port = sshd.serverPort();
        sshd.close();
        // Puts in a valid time first, so the -1 awaited below must come from the new ping and
        // cannot be left over.
        state()->setPingTime(QStringLiteral("127.0.0.1"), 5);
        m_logic->getPing(QStringLiteral("127.0.0.1"), port);
        QTRY_COMPARE_WITH_TIMEOUT(state()->pingTimes().value("127.0.0.1"), -1, 3000);
        QVERIFY(!state()->tcpPinged().contains("127.0.0.1"));
        // The switch is global, so it is turned back on for the tests that follow as well as for
        // the check below.
        HostPing::setIcmpAllowed(true);

        // With ICMP allowed a loopback address answers the echo itself.
        m_logic->getPing(QStringLiteral("127.0.0.1"), port);
        // The port is still closed, so a time can only come from the ICMP echo.
        QTRY_VERIFY_WITH_TIMEOUT(state()->pingTimes().value("127.0.0.1", -1) >= 0, 3000);
        QVERIFY(!state()->tcpPinged().contains("127.0.0.1"));
    }

    void cleanupTestCase()
    {
        ControllerRegistry::instance().clear();
        TestPrompts::take().onToastSuccess = {};
        TestPrompts::take().onToastFail = {};
    }
};

// The class with Q_OBJECT is declared in this source file, so its moc output has to be included at
// the end.
QTEST_MAIN(TestHostsLogic)
#include "tst_hosts_logic.moc"
