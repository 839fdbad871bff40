#include "core/group.h"
#include "core/local_date_time.h"
#include "core/ssh_account.h"
#include "core/translator.h"
#include "ui/hosts/hosts_table_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

const QColor kGrey(255, 255, 255, 97);
const QColor kGreen(0x4C, 0xAF, 0x50);
const QColor kAmber(0xFF, 0xC1, 0x07);
const QColor kRed(0xF4, 0x43, 0x36);

// "-": the field is absent (std::nullopt); anything else is its text.
std::optional<QString> optionalText(const QString &text)
{
    return text == QLatin1String("-") ? std::nullopt : std::optional<QString>(text);
}

GroupPtr prodGroup()
{
    return Group::create("prod", 0xFF2196F3, 0, LocalDateTime::parse(u"2024-01-01T00:00:00"),
                         QStringLiteral("g-prod"));
}

// The rows a dataChanged spy saw for one column, in order.
QList<QPair<int, int>> changedRanges(const QSignalSpy &spy, int column)
{
    QList<QPair<int, int>> ranges;
    for (const QList<QVariant> &args : spy) {
        const auto from = args.at(0).value<QModelIndex>();
        const auto to = args.at(1).value<QModelIndex>();
        if (from.column() == column && to.column() == column)
            ranges << qMakePair(from.row(), to.row());
        else
            ranges << qMakePair(-1, -1);
    }
    return ranges;
}

} // namespace

class TestHostsTableModel : public QObject
{
    Q_OBJECT
private slots:
    void cells_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("remark");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("lastTime");
        QTest::addColumn<int>("ping");
        QTest::addColumn<int>("syncStatus");
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<QStringList>("texts"); // name, address, remark, group, ping, time
        QTest::addColumn<QColor>("groupColor");
        QTest::addColumn<QColor>("pingColor");
        QTest::addColumn<int>("shownStatus");

        // ping -2: the address has no entry in the ping times.
        QTest::newRow("everything set")
            << "web"
            << "first"
            << "g-prod"
            << "2024-03-07T09:05:59.999999" << 12 << 1 << false
            << QStringList{"web", "10.0.0.1", "first", "prod", "12 ms", "2024-03-07 09:05"}
            << QColor::fromRgba(0xFF2196F3) << kGreen << 1;
        QTest::newRow("nothing optional set")
            << "-"
            << "-"
            << "-"
            << "-" << -2 << 0 << false
            << QStringList{"10.0.0.1", "10.0.0.1", "-", "未分组", "-", "-"}
            << QColor(Qt::transparent) << kGrey << 0;
        QTest::newRow("empty name and remark are shown empty")
            << ""
            << ""
            << ""
            << "0800-01-01T00:00:00" << -1 << 0 << false
            << QStringList{"", "10.0.0.1", "", "未分组", "-", "800-01-01 00:00"}
            << QColor(Qt::transparent) << kGrey << 0;
        QTest::newRow("unknown group uuid")
            << "-"
            << "-"
            << "g-gone"
            << "-" << 0 << 0 << false
            << QStringList{"10.0.0.1", "10.0.0.1", "-", "未分组", "0 ms", "-"}
            << QColor(Qt::transparent) << kGrey << 0;
        QTest::newRow("syncing wins over the stored mark")
            << "-"
            << "-"
            << "-"
            << "-" << 49 << 1 << true
            << QStringList{"10.0.0.1", "10.0.0.1", "-", "未分组", "49 ms", "-"}
            << QColor(Qt::transparent) << kGreen << 2;
        QTest::newRow("other stored mark")
            << "-"
            << "-"
            << "-"
            << "-" << 50 << 7 << false
            << QStringList{"10.0.0.1", "10.0.0.1", "-", "未分组", "50 ms", "-"}
            << QColor(Qt::transparent) << kAmber << 7;
        QTest::newRow("slow") << "-"
                              << "-"
                              << "-"
                              << "-" << 150 << 0 << false
                              << QStringList{"10.0.0.1", "10.0.0.1", "-", "未分组", "150 ms", "-"}
                              << QColor(Qt::transparent) << kRed << 0;
    }

    void cells()
    {
        QFETCH(QString, name);
        QFETCH(QString, remark);
        QFETCH(QString, group);
        QFETCH(QString, lastTime);
        QFETCH(int, ping);
        QFETCH(int, syncStatus);
        QFETCH(bool, syncing);
        QFETCH(QStringList, texts);
        QFETCH(QColor, groupColor);
        QFETCH(QColor, pingColor);
        QFETCH(int, shownStatus);

        auto host = SSHAccount::create("10.0.0.1", 22, "root");
        host->name = optionalText(name);
        host->remark = optionalText(remark);
        host->group = optionalText(group);
        if (lastTime != QLatin1String("-"))
            host->lastTime = LocalDateTime::parse(lastTime);
        host->syncStatus = syncStatus;

        HostsTableModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setGroups({prodGroup()});
        QMap<QString, int> pings{{"10.9.9.9", 5}};
        if (ping != -2)
            pings.insert(host->host, ping);
        model.setPingTimes(pings);
        model.setHosts({host}, syncing ? QSet<QString>{host->uuid} : QSet<QString>{});

        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.columnCount(), int(HostsTableModel::ColumnCount));
        const QList<int> textColumns{
            HostsTableModel::NameColumn,   HostsTableModel::AddressColumn,
            HostsTableModel::RemarkColumn, HostsTableModel::GroupColumn,
            HostsTableModel::PingColumn,   HostsTableModel::LastTimeColumn};
        QStringList shown;
        for (int column : textColumns)
            shown << model.index(0, column).data().toString();
        QCOMPARE(shown, texts);
        QCOMPARE(model.index(0, HostsTableModel::GroupColumn)
                     .data(HostsTableModel::GroupColorRole)
                     .value<QColor>(),
                 groupColor);
        QCOMPARE(
            model.index(0, HostsTableModel::PingColumn).data(Qt::ForegroundRole).value<QColor>(),
            pingColor);
        QCOMPARE(model.index(0, HostsTableModel::SyncColumn).data(HostsTableModel::SyncStatusRole),
                 QVariant(shownStatus));
        QCOMPARE(model.syncStatus(0), shownStatus);
        QCOMPARE(model.anySyncing(), shownStatus == 2);
        // The sync and action cells have no text; every cell knows its host.
        QVERIFY(!model.index(0, HostsTableModel::SyncColumn).data().isValid());
        QVERIFY(!model.index(0, HostsTableModel::ActionsColumn).data().isValid());
        QVERIFY(!model.index(0, HostsTableModel::NameColumn).data(Qt::ToolTipRole).isValid());
        for (int column = 0; column < HostsTableModel::ColumnCount; ++column)
            QCOMPARE(model.index(0, column).data(HostsTableModel::UuidRole).toString(), host->uuid);
    }

    void pingRules_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        QTest::newRow("not measured") << -1 << "-" << kGrey;
        QTest::newRow("zero") << 0 << "0 ms" << kGrey;
        QTest::newRow("one") << 1 << "1 ms" << kGreen;
        QTest::newRow("49") << 49 << "49 ms" << kGreen;
        QTest::newRow("50") << 50 << "50 ms" << kAmber;
        QTest::newRow("149") << 149 << "149 ms" << kAmber;
        QTest::newRow("150") << 150 << "150 ms" << kRed;
        QTest::newRow("a minute") << 60000 << "60000 ms" << kRed;
    }

    void pingRules()
    {
        QFETCH(int, ms);
        QFETCH(QString, text);
        QFETCH(QColor, color);
        QCOMPARE(HostsTableModel::pingText(ms), text);
        QCOMPARE(HostsTableModel::pingColor(ms), color);
    }

    void rowsFollowTheGivenList()
    {
        HostsTableModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.hostAt(0));
        QVERIFY(!model.index(0, 0).data().isValid());

        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        const QList<SSHAccountPtr> hosts{SSHAccount::create("a", 22, "u"),
                                         SSHAccount::create("b", 22, "u"),
                                         SSHAccount::create("c", 22, "u")};
        model.setHosts(hosts);
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.rowCount(), 3);
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(model.hostAt(row), hosts[row]);
            QCOMPARE(model.hostAddress(row), hosts[row]->host);
        }
        QVERIFY(!model.hostAt(3));
        QVERIFY(!model.hostAt(-1));
        QCOMPARE(model.syncStatus(3), -1);
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);
        QCOMPARE(model.columnCount(model.index(0, 0)), 0);

        // A host changed in place shows its new values.
        hosts[1]->name = "renamed";
        QCOMPARE(model.hostName(1), QStringLiteral("renamed"));

        model.setHosts({hosts[2]});
        QCOMPARE(reset.size(), 2);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.hostAt(0), hosts[2]);
        model.setHosts({});
        QCOMPARE(model.rowCount(), 0);
    }

    void changesRepaintTheirColumn()
    {
        HostsTableModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Nothing to repaint without rows.
        model.setGroups({prodGroup()});
        model.setPingTimes({{"a", 1}});
        QVERIFY(changed.isEmpty());

        auto a = SSHAccount::create("a", 22, "u");
        a->group = "g-prod";
        auto b = SSHAccount::create("b", 22, "u");
        model.setHosts({a, b});
        QCOMPARE(model.groupName(0), QStringLiteral("prod"));

        auto recoloured = prodGroup();
        recoloured->name = "staging";
        recoloured->color = 0xFF4CAF50;
        model.setGroups({recoloured});
        QCOMPARE(changedRanges(changed, HostsTableModel::GroupColumn),
                 (QList<QPair<int, int>>{{0, 1}}));
        QCOMPARE(model.groupName(0), QStringLiteral("staging"));
        QCOMPARE(model.groupColor(0), QColor::fromRgba(0xFF4CAF50));
        model.setGroups({});
        QCOMPARE(model.groupName(0), QStringLiteral("未分组"));

        changed.clear();
        model.setPingTimes({{"a", 200}, {"b", 20}});
        QCOMPARE(changedRanges(changed, HostsTableModel::PingColumn),
                 (QList<QPair<int, int>>{{0, 1}}));
        QCOMPARE(model.index(0, HostsTableModel::PingColumn).data().toString(),
                 QStringLiteral("200 ms"));
        QCOMPARE(model.index(1, HostsTableModel::PingColumn).data().toString(),
                 QStringLiteral("20 ms"));
    }

    void syncStateOfOneHost()
    {
        HostsTableModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto a = SSHAccount::create("a", 22, "u");
        auto b = SSHAccount::create("b", 22, "u");
        b->syncStatus = 1;
        model.setHosts({a, b});
        QVERIFY(!model.anySyncing());

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setSyncing(b->uuid, true);
        QCOMPARE(changedRanges(changed, HostsTableModel::SyncColumn),
                 (QList<QPair<int, int>>{{1, 1}}));
        QCOMPARE(model.syncStatus(0), 0);
        QCOMPARE(model.syncStatus(1), 2);
        QVERIFY(model.anySyncing());

        // A host not shown: remembered, nothing to repaint.
        changed.clear();
        auto hidden = SSHAccount::create("c", 22, "u");
        model.setSyncing(hidden->uuid, true);
        QVERIFY(changed.isEmpty());
        model.setHosts({a, b, hidden}, {b->uuid});
        QCOMPARE(model.syncStatus(2), 0);

        model.setSyncing(b->uuid, false);
        QCOMPARE(changedRanges(changed, HostsTableModel::SyncColumn),
                 (QList<QPair<int, int>>{{1, 1}}));
        QCOMPARE(model.syncStatus(1), 1);
        QVERIFY(!model.anySyncing());
    }

    void languageSwitchRefreshesTexts()
    {
        HostsTableModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setHosts({SSHAccount::create("a", 22, "u")});
        QCOMPARE(model.groupName(0), QStringLiteral("未分组"));
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QVERIFY(Translator::instance().setLocale("en", "US"));
        const QString english = model.groupName(0);
        QVERIFY(Translator::instance().setLocale("zh", "CN"));
        QCOMPARE(reset.size(), 2);
        QVERIFY(!english.isEmpty());
        QVERIFY(english != QStringLiteral("未分组"));
        QCOMPARE(model.groupName(0), QStringLiteral("未分组"));
    }
};

QTEST_MAIN(TestHostsTableModel)
#include "tst_hosts_table_model.moc"
