#include "session/disk_usage.h"
#include "session/server_monitor.h"
#include "session/term_info_map.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

QByteArray captured(const char *name)
{
    QFile file(QStringLiteral(MONITOR_DATA_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing captured output %s", name);
    return file.readAll();
}

// Answers each command with a canned output; a missing answer is a failed
// command channel. Records what was run.
struct FakeServer
{
    QHash<QString, QByteArray> answers;
    QStringList ran;
    int delayMs = 0;
    // Commands that take longer than the others.
    QHash<QString, int> slowMs;

    // The runner itself is no coroutine: a monitor may be deleted (and its
    // runner with it) while an answer is still pending.
    ServerMonitor::CommandRunner runner()
    {
        return [this](QString command, SshExecLimits) { return answer(std::move(command)); };
    }

    QCoro::Task<std::optional<QByteArray>> answer(QString command)
    {
        ran << command;
        const int delay = slowMs.value(command, delayMs);
        if (delay > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(delay);
            co_await timer;
        }
        if (!answers.contains(command))
            co_return std::nullopt;
        co_return answers.value(command);
    }

    void answerLikeDebian()
    {
        answers[QStringLiteral("pwd")] = "/home/kestrun\n";
        answers[QStringLiteral("df")] = captured("df.txt");
        answers[QStringLiteral("cat /proc/net/dev")] = captured("proc_net_dev.txt");
        answers[QStringLiteral("top -b -n 1")] = captured("top.txt");
        answers[ServerMonitor::tasksCommand] = captured("tasks.txt");
        answers[ServerMonitor::cpuCommand] = "1.9%\n";
        answers[QStringLiteral("free -m")] = captured("free.txt");
    }
};

QByteArray netDev(qint64 loReceived, qint64 ethReceived)
{
    return QStringLiteral("Inter-|   Receive |  Transmit\n"
                          " face |bytes packets errs drop fifo frame compressed multicast|bytes\n"
                          "    lo: %1 1 0 0 0 0 0 0 %1 1 0 0 0 0 0 0\n"
                          "  eth0: %2 1 0 0 0 0 0 0 77 1 0 0 0 0 0 0\n")
        .arg(loReceived)
        .arg(ethReceived)
        .toUtf8();
}

const QString kTitle = QStringLiteral("server(1)");

} // namespace

class TestServerMonitor : public QObject
{
    Q_OBJECT
private slots:
    void fullCycleFillsEveryKey()
    {
        FakeServer server;
        server.answerLikeDebian();
        TermInfoMap info;
        QSignalSpy refreshed(&info, &TermInfoMap::changed);
        ServerMonitor monitor(kTitle, &info, server.runner(), [] { return true; });
        QCoro::waitFor(monitor.getSystemInfo());

        const QVariantMap entry = info.entry(kTitle);
        QCOMPARE(entry.value("fileTranTaskString").toString(), QStringLiteral("-"));
        QCOMPARE(entry.value("BigFiles").toList().size(), 0);
        QCOMPARE(entry.value("currentDirectory").toString(), QStringLiteral("/home/kestrun"));
        const QVariantList disks = entry.value("disks").toList();
        QCOMPARE(disks.size(), 4);
        QCOMPARE(disks.first().value<DiskUsage>().mountedOn, QStringLiteral("/"));
        const QVariantMap eth = entry.value("eth").toMap();
        QCOMPARE(eth.value("defaultInterface").toStringList(),
                 (QStringList{"lo", "ifb0", "ifb1", "eth0"}));
        QCOMPARE(eth.value("selectDefaultInterface").toInt(), 0);
        const QVariantMap net = entry.value("net").toMap();
        QCOMPARE(net.value("initialReceived").toLongLong(), 26545);
        QCOMPARE(net.value("receivedRate").toLongLong(), 0);
        QCOMPARE(entry.value("columns").toStringList().size(), 12);
        const QVariantMap parsed = entry.value("parsedData").toMap();
        QCOMPARE(parsed.value("Tasks").toMap().value("Total").toLongLong(), 102);
        QCOMPARE(parsed.value("Tasks").toMap().value("Zombie").toLongLong(), 0);
        QCOMPARE(parsed.value("CPU").toMap().value("AllCpu").toDouble(), 1.9);
        QCOMPARE(parsed.value("CPU").toMap().value("User Time").toDouble(), 71.4);
        QCOMPARE(parsed.value("Memory").toMap().value("Total").toString(), QStringLiteral("24105"));
        QCOMPARE(parsed.value("Memory").toMap().value("Buff/Cache").toString(),
                 QStringLiteral("807"));
        QVERIFY(parsed.value("init").toBool());
        QVERIFY(refreshed.count() >= 8);
        QCOMPARE(server.ran.count(QStringLiteral("pwd")), 1);
        QCOMPARE(server.ran.size(), 7);

        // Later cycles do not ask for the login folder again.
        QCoro::waitFor(monitor.getSystemInfo());
        QCOMPARE(server.ran.count(QStringLiteral("pwd")), 1);
        QCOMPARE(server.ran.size(), 13);
    }

    void ratesAreDifferencesOfSamples()
    {
        FakeServer server;
        server.answerLikeDebian();
        TermInfoMap info;
        ServerMonitor monitor(kTitle, &info, server.runner(), [] { return true; });
        server.answers[QStringLiteral("cat /proc/net/dev")] = netDev(500, 1000);
        QCoro::waitFor(monitor.getSystemInfo());

        // Choose eth0 as the user would in the interface picker.
        QVariantMap eth = info.value(kTitle, "eth").toMap();
        QCOMPARE(eth.value("defaultInterface").toStringList(), (QStringList{"lo", "eth0"}));
        eth.insert("selectDefaultInterface", 1);
        info.setValue(kTitle, "eth", eth);

        server.answers[QStringLiteral("cat /proc/net/dev")] = netDev(600, 1000);
        QCoro::waitFor(monitor.getSystemInfo());
        server.answers[QStringLiteral("cat /proc/net/dev")] = netDev(700, 5096);
        QCoro::waitFor(monitor.getSystemInfo());
        const QVariantMap net = info.value(kTitle, "net").toMap();
        QCOMPARE(net.value("receivedRate").toLongLong(), 4096);
        QCOMPARE(net.value("initialReceived").toLongLong(), 5096);
        QCOMPARE(net.value("transmittedRate").toLongLong(), 0);
    }

    void failingStepEndsTheCycle_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QByteArray>("output"); // empty: the channel fails
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("df channel fails")
            << QStringLiteral("df") << QByteArray() << QStringList{"currentDirectory"}
            << QStringList{"disks", "eth", "parsedData"};
        QTest::newRow("df not UTF-8") << QStringLiteral("df") << QByteArray("\xff\xfe bad\n")
                                      << QStringList{"BigFiles"} << QStringList{"disks"};
        QTest::newRow("cpu command prints no number")
            << ServerMonitor::cpuCommand << QByteArray("\n") << QStringList{"disks", "columns"}
            << QStringList{};
    }

    void failingStepEndsTheCycle()
    {
        QFETCH(QString, failing);
        QFETCH(QByteArray, output);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        FakeServer server;
        server.answerLikeDebian();
        if (output.isEmpty())
            server.answers.remove(failing);
        else
            server.answers[failing] = output;
        TermInfoMap info;
        ServerMonitor monitor(kTitle, &info, server.runner(), [] { return true; });
        QCoro::waitFor(monitor.getSystemInfo());
        for (const QString &key : present)
            QVERIFY2(info.hasValue(kTitle, key), qPrintable(key));
        for (const QString &key : absent)
            QVERIFY2(!info.hasValue(kTitle, key), qPrintable(key));
        QVERIFY(!info.value(kTitle, "parsedData").toMap().value("init").toBool());
        QVERIFY(!server.ran.contains(QStringLiteral("free -m")));
    }

    void missingInterfaceLineKeepsRates()
    {
        FakeServer server;
        server.answerLikeDebian();
        TermInfoMap info;
        ServerMonitor monitor(kTitle, &info, server.runner(), [] { return true; });
        QCoro::waitFor(monitor.getSystemInfo());
        const QVariant before = info.value(kTitle, "net");
        // The interface vanished from the counters; names stay as first read.
        server.answers[QStringLiteral("cat /proc/net/dev")] = "  ifb0: 1 0 0 0 0 0 0 0 2 0\n";
        QCoro::waitFor(monitor.getSystemInfo());
        QCOMPARE(info.value(kTitle, "net"), before);
        QVERIFY(info.value(kTitle, "parsedData").toMap().value("init").toBool());
    }

    void neverConnectedCreatesNoEntry()
    {
        FakeServer server;
        server.answerLikeDebian();
        TermInfoMap info;
        ServerMonitor monitor(kTitle, &info, server.runner(), [] { return false; });
        QCoro::waitFor(monitor.getSystemInfo());
        QVERIFY(!info.contains(kTitle));
        QVERIFY(server.ran.isEmpty());
    }

    void stepStillRunningIsNotStartedAgain()
    {
        FakeServer server;
        server.answerLikeDebian();
        server.slowMs[QStringLiteral("df")] = 300;
        TermInfoMap info;
        ServerMonitor monitor(kTitle, &info, server.runner(), [] { return true; });
        auto first = monitor.getSystemInfo();
        QTRY_COMPARE(server.ran.count(QStringLiteral("df")), 1);
        // The next cycle comes while the first one's df is still out.
        auto second = monitor.getSystemInfo();
        QCoro::waitFor(second);
        QCoro::waitFor(first);
        QCOMPARE(server.ran.count(QStringLiteral("df")), 1);
        QCOMPARE(server.ran.count(QStringLiteral("cat /proc/net/dev")), 1);
        QVERIFY(info.value(kTitle, "parsedData").toMap().value("init").toBool());
        // Once it is back, the step runs again.
        QCoro::waitFor(monitor.getSystemInfo());
        QCOMPARE(server.ran.count(QStringLiteral("df")), 2);
    }

    void stoppedMonitorWritesNothing_data()
    {
        QTest::addColumn<bool>("bigFiles");
        QTest::newRow("monitor cycle") << false;
        QTest::newRow("big-file search") << true;
    }

    void stoppedMonitorWritesNothing()
    {
        QFETCH(bool, bigFiles);
        FakeServer server;
        server.answerLikeDebian();
        server.delayMs = 20;
        TermInfoMap info;
        info.ensureEntry(kTitle); // the tab is open
        ServerMonitor monitor(kTitle, &info, server.runner(), [] { return true; });
        auto task = bigFiles ? monitor.getBigFile() : monitor.getSystemInfo();
        QTRY_COMPARE(server.ran.size(), 1);
        // The tab closes while the first command is out.
        monitor.stop();
        info.remove(kTitle);
        QCoro::waitFor(task);
        QVERIFY(!info.contains(kTitle));
        QCOMPARE(server.ran.size(), 1);
        // Nor does a later cycle bring the entry back.
        QCoro::waitFor(monitor.getSystemInfo());
        QVERIFY(!info.contains(kTitle));
    }

    void monitorDeletedMidCycle()
    {
        // Closing a tab while a command is in flight must not touch freed memory.
        FakeServer server;
        server.answerLikeDebian();
        server.delayMs = 20;
        TermInfoMap info;
        auto *monitor = new ServerMonitor(kTitle, &info, server.runner(), [] { return true; });
        auto task = monitor->getSystemInfo();
        QTest::qWait(30);
        delete monitor;
        QTest::qWait(200);
        QVERIFY(server.ran.size() < 7);
        QVERIFY(!info.value(kTitle, "parsedData").toMap().value("init").toBool());
    }
};

QTEST_GUILESS_MAIN(TestServerMonitor)
#include "tst_server_monitor.moc"
