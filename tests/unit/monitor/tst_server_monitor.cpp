#include "session/disk_usage.h"
#include "session/server_monitor.h"
#include "session/term_info.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// Reads a whole captured output into memory. A file that cannot be opened aborts the test program
// through qFatal, because an empty result would look like a parser problem in some later check.
QByteArray captured(const char *name)
{
    // MONITOR_DATA_DIR has to expand to a string literal, since it is joined with "/" at compile
    // time.
    QFile file(QStringLiteral(MONITOR_DATA_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing captured output %s", name);
    return file.readAll();
}

// Answers each command with a canned output; a missing answer is a failed
// command channel. Records what was run.
struct FakeServer
{
    // Keyed by the exact command text; a command that differs by one space counts as unanswered.
    QHash<QString, QByteArray> answers;
    // In the order asked, repeats included, so count() tells how often a step was started.
    QStringList ran;
    // Used for commands without an entry in slowMs; with 0 an answer completes without suspending.
    int delayMs = 0;
    // Commands that take longer than the others.
    QHash<QString, int> slowMs;

    // The runner itself is no coroutine: a monitor may be deleted (and its
    // runner with it) while an answer is still pending.
    ServerMonitor::CommandRunner runner()
    {
        // The lambda keeps a plain pointer to this object, so the FakeServer must outlive the
        // monitor and every pending answer. The tests declare it before the monitor for that
        // reason.
        return [this](QString command, SshExecLimits) { return answer(std::move(command)); };
    }

    // The command is taken by value so that it lives in the coroutine frame; a reference could
    // dangle once the coroutine has suspended on the timer.
    QCoro::Task<std::optional<QByteArray>> answer(QString command)
    {
        // Recorded before the wait, so a test can see that a command is out while its answer is
        // still pending.
        ran << command;
        // An entry in slowMs replaces the general delay: with df set to 300 and delayMs at 0, df
        // alone suspends.
        const int delay = slowMs.value(command, delayMs);
        if (delay > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(delay);
            co_await timer;
        }
        // The table is looked up after the wait, so a change made while the command is out still
        // decides its answer.
        if (!answers.contains(command))
            co_return std::nullopt;
        co_return answers.value(command);
    }

    // Gives an answer to each of the seven commands of a first cycle. Tests that want a failure or
    // other figures change single entries afterwards.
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

// Builds a counter table with two interfaces. lo shows the same number as received and
// transmitted, while eth0 transmits a constant 77, so its transmit rate must come out as 0.
QByteArray netDev(qint64 loReceived, qint64 ethReceived)
{
    // The first arg() replaces both places of %1, the second fills %2.
    return QStringLiteral("Inter-|   Receive |  Transmit\n"
                          " face |bytes packets errs drop fifo frame compressed multicast|bytes\n"
                          "    lo: %1 1 0 0 0 0 0 0 %1 1 0 0 0 0 0 0\n"
                          "  eth0: %2 1 0 0 0 0 0 0 77 1 0 0 0 0 0 0\n")
        .arg(loReceived)
        .arg(ethReceived)
        .toUtf8();
}

// Which values of a session's state a cycle has filled, as bits.
enum Filled
{
    // The bits follow the order in which a cycle fills the values, so a cycle that stops early
    // leaves an unbroken run of low bits.
    CurrentDirectory = 1 << 0,
    Disks = 1 << 1,
    Eth = 1 << 2,
    Net = 1 << 3,
    Columns = 1 << 4,
    Tasks = 1 << 5,
    Cpu = 1 << 6,
    Memory = 1 << 7,
    Init = 1 << 8,
};

// Turns the state into one number that QCOMPARE can check at once, for values that must be there
// and values that must not.
int filled(const TermInfo &info)
{
    const ParsedData parsed = info.parsedData();
    // Texts and lists count when they are not empty, the optional values when they are present; a
    // CPU load of 0 would therefore still set its bit.
    return (info.currentDirectory().isEmpty() ? 0 : CurrentDirectory) |
           (info.disks().isEmpty() ? 0 : Disks) | (info.eth() ? Eth : 0) | (info.net() ? Net : 0) |
           (info.columns().isEmpty() ? 0 : Columns) | (parsed.tasks ? Tasks : 0) |
           (parsed.cpu ? Cpu : 0) | (parsed.memory ? Memory : 0) | (parsed.init ? Init : 0);
}

} // namespace

class TestServerMonitor : public QObject
{
    Q_OBJECT
private slots:
    void fullCycleFillsEveryValue()
    {
        FakeServer server;
        server.answerLikeDebian();
        TermInfo info;
        // Attached before the first cycle so that the signals of its early steps are counted too.
        QSignalSpy refreshed(&info, &TermInfo::changed);
        // The last argument tells the monitor whether there is a connection;
        // neverConnectedCreatesNoEntry passes the opposite answer.
        ServerMonitor monitor(&info, server.runner(), [] { return true; });
        QCoro::waitFor(monitor.getSystemInfo());

        QVERIFY(info.present());
        QCOMPARE(info.fileTranTaskString(), QStringLiteral("-"));
        QCOMPARE(info.bigFiles().size(), 0);
        QCOMPARE(info.currentDirectory(), QStringLiteral("/home/kestrun"));
        QCOMPARE(info.disks().size(), 4);
        QCOMPARE(info.disks().first().mountedOn, QStringLiteral("/"));
        QVERIFY(info.eth());
        QCOMPARE(info.eth()->names, (QStringList{"lo", "ifb0", "ifb1", "eth0"}));
        // The first name, lo, is selected until the user picks another, so the traffic figures
        // below belong to lo.
        QCOMPARE(info.eth()->selected, 0);
        QVERIFY(info.net());
        QCOMPARE(info.net()->initialReceived, 26545);
        // The first sample has no earlier one to be subtracted from, so the rate is 0 and not the
        // whole counter.
        QCOMPARE(info.net()->receivedRate, 0);
        QCOMPARE(info.columns().size(), 12);
        const ParsedData parsed = info.parsedData();
        QVERIFY(parsed.tasks && parsed.cpu && parsed.memory);
        QCOMPARE(parsed.tasks->total, 102);
        QCOMPARE(parsed.tasks->zombie, 0);
        // This is the "1.9%" answered to cpuCommand, with the percent sign removed.
        QCOMPARE(parsed.cpu->allCpu, 1.9);
        QCOMPARE(parsed.cpu->userTime, 71.4);
        QCOMPARE(parsed.memory->total, QStringLiteral("24105"));
        QCOMPARE(parsed.memory->buffCache, QStringLiteral("807"));
        QVERIFY(parsed.init);
        // The views follow step by step, not once per cycle.
        QVERIFY(refreshed.count() >= 8);
        QCOMPARE(server.ran.count(QStringLiteral("pwd")), 1);
        QCOMPARE(server.ran.size(), 7);

        // Later cycles do not ask for the login folder again.
        QCoro::waitFor(monitor.getSystemInfo());
        QCOMPARE(server.ran.count(QStringLiteral("pwd")), 1);
        // 7 commands of the first cycle plus 6 of the second, which leaves out pwd.
        QCOMPARE(server.ran.size(), 13);
    }

    void ratesAreDifferencesOfSamples()
    {
        FakeServer server;
        server.answerLikeDebian();
        TermInfo info;
        ServerMonitor monitor(&info, server.runner(), [] { return true; });
        // Replaces the captured table, so this has to come after answerLikeDebian().
        server.answers[QStringLiteral("cat /proc/net/dev")] = netDev(500, 1000);
        QCoro::waitFor(monitor.getSystemInfo());

        // Choose eth0 as the user would in the interface picker.
        QVERIFY(info.eth());
        QCOMPARE(info.eth()->names, (QStringList{"lo", "eth0"}));
        // Index 1 in the names just checked is eth0.
        info.selectInterface(1);

        // This cycle gives eth0 a sample of 1000 after the switch from lo, so that the next
        // difference compares eth0 with itself.
        server.answers[QStringLiteral("cat /proc/net/dev")] = netDev(600, 1000);
        QCoro::waitFor(monitor.getSystemInfo());
        server.answers[QStringLiteral("cat /proc/net/dev")] = netDev(700, 5096);
        QCoro::waitFor(monitor.getSystemInfo());
        QVERIFY(info.net());
        // 5096 - 1000 = 4096. lo grew by only 100 in the same step, so this also shows that the
        // chosen interface is the one measured.
        QCOMPARE(info.net()->receivedRate, 4096);
        // Despite its name the field holds the latest sample, which is the base for the next
        // difference.
        QCOMPARE(info.net()->initialReceived, 5096);
        QCOMPARE(info.net()->transmittedRate, 0);
    }

    // A rate needs two forward readings of the same interface's counters.
    // Each sample: the interface chosen before it, lo's and eth0's counters.
    void rateNeedsTwoReadingsOfOneInterface_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QList<qint64>>("lo");
        QTest::addColumn<QList<qint64>>("eth");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<qint64>("rate");
        QTest::newRow("first reading")
            << QList<int>{0} << QList<qint64>{500} << QList<qint64>{9000} << true << qint64(0);
        QTest::newRow("second reading") << QList<int>{0, 0} << QList<qint64>{500, 600}
                                        << QList<qint64>{9000, 9000} << false << qint64(100);
        QTest::newRow("just switched") << QList<int>{0, 1} << QList<qint64>{500, 600}
                                       << QList<qint64>{9000, 9100} << true << qint64(0);
        QTest::newRow("switched back down") << QList<int>{0, 1} << QList<qint64>{90000, 90000}
                                            << QList<qint64>{1000, 1000} << true << qint64(0);
        QTest::newRow("after the switch")
            << QList<int>{0, 1, 1} << QList<qint64>{500, 600, 700}
            << QList<qint64>{9000, 9100, 9400} << false << qint64(300);
        QTest::newRow("counter went back") << QList<int>{0, 0} << QList<qint64>{4294967000, 200}
                                           << QList<qint64>{1, 1} << true << qint64(0);
        QTest::newRow("after the wrap")
            << QList<int>{0, 0, 0} << QList<qint64>{4294967000, 200, 700} << QList<qint64>{1, 1, 1}
            << false << qint64(500);
    }

    void rateNeedsTwoReadingsOfOneInterface()
    {
        QFETCH(QList<int>, selected);
        QFETCH(QList<qint64>, lo);
        QFETCH(QList<qint64>, eth);
        QFETCH(bool, pending);
        QFETCH(qint64, rate);
        FakeServer server;
        server.answerLikeDebian();
        TermInfo info;
        ServerMonitor monitor(&info, server.runner(), [] { return true; });
        for (qsizetype i = 0; i < selected.size(); ++i) {
            if (info.eth())
                info.selectInterface(selected[i]);
            server.answers[QStringLiteral("cat /proc/net/dev")] = netDev(lo[i], eth[i]);
            QCoro::waitFor(monitor.getSystemInfo());
        }
        QVERIFY(info.net());
        QCOMPARE(info.net()->ratesPending, pending);
        QCOMPARE(info.net()->receivedRate, rate);
        QVERIFY(info.net()->transmittedRate >= 0);
    }

    // Each row breaks one command and lists the values that the steps before it have filled. The
    // rows follow the order of the cycle.
    void failingStepEndsTheCycle_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QByteArray>("output"); // empty: the channel fails
        QTest::addColumn<int>("expected");      // Filled bits
        QTest::newRow("df channel fails")
            << QStringLiteral("df") << QByteArray() << int(CurrentDirectory);
        // The bytes 0xff and 0xfe cannot occur in UTF-8, so a command that did answer still ends
        // the cycle when its output is not text.
        QTest::newRow("df not UTF-8")
            << QStringLiteral("df") << QByteArray("\xff\xfe bad\n") << int(CurrentDirectory);
        QTest::newRow("proc/net/dev channel fails")
            << QStringLiteral("cat /proc/net/dev") << QByteArray() << int(CurrentDirectory | Disks);
        QTest::newRow("tasks channel fails") << ServerMonitor::tasksCommand << QByteArray()
                                             << int(CurrentDirectory | Disks | Eth | Net | Columns);
        // A lone newline is not empty, so the test stores it as an answer instead of removing the
        // command.
        QTest::newRow("cpu command prints no number")
            << ServerMonitor::cpuCommand << QByteArray("\n")
            << int(CurrentDirectory | Disks | Eth | Net | Columns | Tasks);
        QTest::newRow("free channel fails")
            << QStringLiteral("free -m") << QByteArray()
            << int(CurrentDirectory | Disks | Eth | Net | Columns | Tasks | Cpu);
    }

    void failingStepEndsTheCycle()
    {
        QFETCH(QString, failing);
        QFETCH(QByteArray, output);
        QFETCH(int, expected);
        FakeServer server;
        server.answerLikeDebian();
        // An empty output marks a failing channel, so a row cannot describe a command that
        // succeeds and prints nothing.
        if (output.isEmpty())
            server.answers.remove(failing);
        else
            server.answers[failing] = output;
        TermInfo info;
        ServerMonitor monitor(&info, server.runner(), [] { return true; });
        QCoro::waitFor(monitor.getSystemInfo());
        // The entry exists even when the cycle ended at its second command.
        QVERIFY(info.present());
        // Exact equality also catches a later step that ran in spite of the failure.
        QCOMPARE(filled(info), expected);
    }

    void missingInterfaceLineKeepsRates()
    {
        FakeServer server;
        server.answerLikeDebian();
        TermInfo info;
        ServerMonitor monitor(&info, server.runner(), [] { return true; });
        QCoro::waitFor(monitor.getSystemInfo());
        // Kept as a value, so the second cycle cannot change what it is compared with.
        const std::optional<NetTraffic> before = info.net();
        QVERIFY(before);
        // The interface vanished from the counters; names stay as first read.
        server.answers[QStringLiteral("cat /proc/net/dev")] = "  ifb0: 1 0 0 0 0 0 0 0 2 0\n";
        QCoro::waitFor(monitor.getSystemInfo());
        // lo is selected but has no line in the new table, so the old figures stay instead of
        // falling to 0.
        QCOMPARE(info.net(), before);
        QCOMPARE(info.eth()->names, (QStringList{"lo", "ifb0", "ifb1", "eth0"}));
        QVERIFY(info.parsedData().init);
    }

    void neverConnectedCreatesNoEntry()
    {
        FakeServer server;
        server.answerLikeDebian();
        TermInfo info;
        // Created before the monitor, so even one stray signal would be counted.
        QSignalSpy changed(&info, &TermInfo::changed);
        ServerMonitor monitor(&info, server.runner(), [] { return false; });
        QCoro::waitFor(monitor.getSystemInfo());
        QVERIFY(!info.present());
        QCOMPARE(changed.count(), 0);
        QVERIFY(server.ran.isEmpty());
    }

    void stepStillRunningIsNotStartedAgain()
    {
        FakeServer server;
        server.answerLikeDebian();
        // Long enough for a second cycle to start while df is pending; the other commands answer
        // at once.
        server.slowMs[QStringLiteral("df")] = 300;
        TermInfo info;
        ServerMonitor monitor(&info, server.runner(), [] { return true; });
        // A QCoro task starts running when it is called, not when it is awaited, so the cycle is
        // under way from here on.
        auto first = monitor.getSystemInfo();
        // Spins the event loop until df has been asked, which is the moment the second cycle has
        // to hit.
        QTRY_COMPARE(server.ran.count(QStringLiteral("df")), 1);
        // The next cycle comes while the first one's df is still out.
        auto second = monitor.getSystemInfo();
        QCoro::waitFor(second);
        QCoro::waitFor(first);
        QCOMPARE(server.ran.count(QStringLiteral("df")), 1);
        // Of two cycles only one went on past df, so the steps behind it were not doubled either.
        QCOMPARE(server.ran.count(QStringLiteral("cat /proc/net/dev")), 1);
        QVERIFY(info.parsedData().init);
        // Once it is back, the step runs again.
        QCoro::waitFor(monitor.getSystemInfo());
        QCOMPARE(server.ran.count(QStringLiteral("df")), 2);
    }

    void bigFileSearchReplacesTheList()
    {
        FakeServer server;
        server.answerLikeDebian();
        // The command contains the folder. No cycle has run yet, so the search itself has to learn
        // /home/kestrun for this key to match.
        server.answers[ServerMonitor::bigFileCommand(QStringLiteral("/home/kestrun"))] =
            "2.1G\t/home/kestrun/disk.img\n512M\t/home/kestrun/b c.tar\n";
        TermInfo info;
        ServerMonitor monitor(&info, server.runner(), [] { return true; });
        QCoro::waitFor(monitor.getBigFile());
        // Size and path are split at the tab, so the space in "b c.tar" stays part of the path.
        QCOMPARE(info.bigFiles(), (QList<BigFile>{{"2.1G", "/home/kestrun/disk.img"},
                                                  {"512M", "/home/kestrun/b c.tar"}}));
    }

    // Combines both kinds of work with both ways of closing, since stopping the monitor and
    // closing the state each have to hold on their own.
    void closedStateStaysEmpty_data()
    {
        QTest::addColumn<bool>("bigFiles");
        QTest::addColumn<bool>("stopMonitor");
        QTest::newRow("monitor cycle, monitor stopped") << false << true;
        QTest::newRow("big-file search, monitor stopped") << true << true;
        // Even a monitor nobody stopped cannot write into a closed state.
        QTest::newRow("monitor cycle, only the state closed") << false << false;
        QTest::newRow("big-file search, only the state closed") << true << false;
    }

    void closedStateStaysEmpty()
    {
        QFETCH(bool, bigFiles);
        QFETCH(bool, stopMonitor);
        FakeServer server;
        server.answerLikeDebian();
        server.answers[ServerMonitor::bigFileCommand(QStringLiteral("/home/kestrun"))] =
            "2.1G\t/home/kestrun/disk.img\n";
        // Keeps every command out for 20 ms, which leaves time to close the tab before the answer
        // comes.
        server.delayMs = 20;
        TermInfo info;
        ServerMonitor monitor(&info, server.runner(), [] { return true; });
        QCoro::waitFor(monitor.getSystemInfo()); // the tab is open and filled
        QVERIFY(info.parsedData().init);
        // Later counts are relative to this, as the first cycle has already run its own commands.
        const qsizetype ranBefore = server.ran.size();

        auto task = bigFiles ? monitor.getBigFile() : monitor.getSystemInfo();
        // Returns once exactly one new command is out, so the close below falls between its
        // question and its answer.
        QTRY_COMPARE(server.ran.size(), ranBefore + 1);
        // The tab closes while a command is out.
        if (stopMonitor)
            monitor.stop();
        info.close();
        // Created after close(), so a signal sent by closing itself is not counted; from here on
        // there must be none.
        QSignalSpy changed(&info, &TermInfo::changed);
        QCoro::waitFor(task);
        // Nor does a later cycle bring anything back.
        QCoro::waitFor(monitor.getSystemInfo());
        QCoro::waitFor(monitor.getBigFile());
        QCOMPARE(changed.count(), 0);
        QVERIFY(!info.present());
        QCOMPARE(filled(info), 0);
        QVERIFY(info.bigFiles().isEmpty());
        // An open state shows "-" here, so an empty text proves that the entry was not created
        // again.
        QVERIFY(info.fileTranTaskString().isEmpty());
        // A stopped monitor asks nothing further, even in the two later calls. With only the state
        // closed the number of commands is left open.
        if (stopMonitor)
            QCOMPARE(server.ran.size(), ranBefore + 1);
    }

    void monitorDeletedMidCycle()
    {
        // Closing a tab while a command is in flight must not touch freed memory.
        FakeServer server;
        server.answerLikeDebian();
        server.delayMs = 20;
        TermInfo info;
        auto *monitor = new ServerMonitor(&info, server.runner(), [] { return true; });
        auto task = monitor->getSystemInfo();
        // With 20 ms for each command this ends in the middle of the cycle, with an answer
        // pending.
        QTest::qWait(30);
        delete monitor;
        // Gives the pending timer time to fire after the monitor is gone, which is when a resumed
        // coroutine could touch freed memory.
        QTest::qWait(200);
        // A whole first cycle asks 7 commands; fewer show that it did not carry on after the
        // delete.
        QVERIFY(server.ran.size() < 7);
        QVERIFY(!info.parsedData().init);
    }
};

// The guiless main creates a QCoreApplication, which supplies the event loop for the timers
// without needing a display.
QTEST_GUILESS_MAIN(TestServerMonitor)
#include "tst_server_monitor.moc"
