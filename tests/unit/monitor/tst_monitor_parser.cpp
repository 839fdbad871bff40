#include "core/shell_quote.h"
#include "session/monitor_parser.h"
#include "session/server_monitor.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

namespace {

// Output captured from real commands on a Debian 12 machine.
QString captured(const char *name)
{
    // MONITOR_DATA_DIR must be defined by the build as a string literal, because it is joined to
    // "/" at compile time.
    QFile file(QStringLiteral(MONITOR_DATA_DIR "/") + QLatin1String(name));
    // Aborts the whole run. Returning an empty string would be misleading, since empty text is a
    // valid input for several parsers here. It also works in data functions, which call this
    // before any check has run.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing captured output %s", name);
    return QString::fromUtf8(file.readAll());
}

// Returns standard output only. Standard error and the exit status are dropped, so a command that
// fails shows up in the caller's comparison as missing or short text.
QString runHere(const QString &command)
{
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class TestMonitorParser : public QObject
{
    Q_OBJECT
private slots:
    void diskUsageOfCapturedDf()
    {
        const QList<DiskUsage> rows = MonitorParser::parseDiskUsage(captured("df.txt"));
        QCOMPARE(rows.size(), 4);
        // The percentage is carried over as df's own text and cannot be recomputed from Blocks:
        // 17211276 / 264212084 would be about 6.5%. df divides by used plus available, 17211276 /
        // 100337188 = 17.2%, and rounds up to 18%.
        QCOMPARE(rows[0], (DiskUsage{"/dev/vda", 264212084, 17211276, 83125912, "18%", "/"}));
        QCOMPARE(rows[1].device, QStringLiteral("devtmpfs"));
        QCOMPARE(rows[1].mountedOn, QStringLiteral("/dev"));
        QCOMPARE(rows[2].mountedOn, QStringLiteral("/dev/shm"));
        QCOMPARE(rows[3].mountedOn, QStringLiteral("/sys/fs/cgroup"));
        QCOMPARE(rows[0].toString(),
                 QStringLiteral("Device: /dev/vda, Blocks: 264212084, Used: 17211276, "
                                "Available: 83125912, Use%: 18%, Mounted On: /"));
    }

    void diskUsage_data()
    {
        QTest::addColumn<QString>("df");
        QTest::addColumn<QStringList>("mounts");
        // The root file system moves to the front even when df lists it later; the remaining rows
        // follow it.
        QTest::newRow("tmpfs before root")
            << QStringLiteral("Filesystem 1K-blocks Used Available Use% Mounted on\n"
                              "tmpfs 100 0 100 0% /run\n"
                              "/dev/sda1 1000 370 630 37% /\n")
            << QStringList{"/", "/run"};
        // Some df versions break the line after a long device name. The name and the figures on
        // the next line must then become one row, and that row must still be recognised as root.
        QTest::newRow("wrapped long device name")
            << QStringLiteral("Filesystem 1K-blocks Used Available Use% Mounted on\n"
                              "/dev/mapper/very--long--volume--group-root\n"
                              "                  1000 370 630 37% /\n"
                              "tmpfs 100 0 100 0% /run\n")
            << QStringList{"/", "/run"};
        // There is no header here, and the first line still counts as a row. The header therefore
        // has to be recognised by its content, not skipped by position.
        QTest::newRow("no root row keeps order")
            << QStringLiteral("a 1 1 0 100% /b\nc 2 1 1 50% /d\n") << QStringList{"/b", "/d"};
        QTest::newRow("header only") << QStringLiteral("Filesystem 1K-blocks Used Available "
                                                       "Use% Mounted on\n")
                                     << QStringList{};
    }

    // Compares mount points only, which is enough to show which rows were found and in what order.
    void diskUsage()
    {
        QFETCH(QString, df);
        QFETCH(QStringList, mounts);
        QStringList got;
        for (const DiskUsage &row : MonitorParser::parseDiskUsage(df))
            got << row.mountedOn;
        QCOMPARE(got, mounts);
    }

    void diskUsageOfThisMachine()
    {
        // Whatever this machine mounts, live df output parses and "/" leads.
        const QString df = runHere(QStringLiteral("df"));
        const QList<DiskUsage> rows = MonitorParser::parseDiskUsage(df);
        QVERIFY(!rows.isEmpty());
        QCOMPARE(rows.first().mountedOn, QStringLiteral("/"));
    }

    void interfaces()
    {
        const QString dev = captured("proc_net_dev.txt");
        QCOMPARE(MonitorParser::interfaceNames(dev), (QStringList{"lo", "ifb0", "ifb1", "eth0"}));
        // The counters come back as an optional, so it is tested before it is dereferenced. An
        // interface that is not listed, such as wlan0 below, gives no value instead of zeros.
        const auto lo = MonitorParser::interfaceCounters(dev, QStringLiteral("lo"));
        QVERIFY(lo);
        QCOMPARE(lo->received, 26545);
        QCOMPARE(lo->transmitted, 26545);
        const auto eth0 = MonitorParser::interfaceCounters(dev, QStringLiteral("eth0"));
        QVERIFY(eth0);
        QCOMPARE(eth0->received, 123037279);
        QCOMPARE(eth0->transmitted, 165390);
        QVERIFY(!MonitorParser::interfaceCounters(dev, QStringLiteral("wlan0")));
    }

    void crafted_interface_names_match_literally_data()
    {
        QTest::addColumn<QString>("name");
        // Read as a regular expression, br.1 would also match brX1, the other interface in the
        // test's input.
        QTest::newRow("dot") << QStringLiteral("br.1");
        // Read as a regular expression, this name and the next would miss their own line: the
        // brackets and plus signs would become operators, and \d would ask for a digit.
        QTest::newRow("pattern characters") << QStringLiteral("x(a+)+$");
        QTest::newRow("backslash") << QStringLiteral("a\\d");
    }

    void crafted_interface_names_match_literally()
    {
        QFETCH(QString, name);
        // brX1 comes first with different figures, so a loose match would return 5 and 6 instead
        // of 7 and 8. Received is the first figure after the colon and transmitted the ninth,
        // behind the eight receive columns of /proc/net/dev.
        const QString dev =
            QStringLiteral("  brX1: 5 0 0 0 0 0 0 0 6 0\n  %1: 7 0 0 0 0 0 0 0 8 0\n").arg(name);
        const auto counters = MonitorParser::interfaceCounters(dev, name);
        QVERIFY(counters);
        QCOMPARE(counters->received, 7);
        QCOMPARE(counters->transmitted, 8);
        // A name full of pattern syntax never matches another line.
        QVERIFY(!MonitorParser::interfaceCounters(QStringLiteral("  brX1: 5 0 0 0 0 0 0 0 6 0\n"),
                                                  name));
    }

    void topOfCapturedOutput()
    {
        const QString top = captured("top.txt");
        const auto columns = MonitorParser::firstProcessLine(top);
        QVERIFY(columns);
        // The columns follow top's header, PID USER PR NI VIRT RES SHR S %CPU %MEM TIME+ COMMAND,
        // so index 8 is the CPU share and index 11 the command.
        QCOMPARE(columns->size(), 12);
        QCOMPARE(columns->at(0), QStringLiteral("10016"));
        QCOMPARE(columns->at(1), QStringLiteral("root"));
        QCOMPARE(columns->at(8), QStringLiteral("47.1"));
        QCOMPARE(columns->at(11), QStringLiteral("cc1plus"));
        const MonitorParser::CpuTimes cpu = MonitorParser::cpuTimes(top);
        QCOMPARE(cpu.user, 71.4);
        QCOMPARE(cpu.system, 28.6);
        QCOMPARE(cpu.idle, 0.0);
    }

    void topOfThisMachine()
    {
        const QString top = runHere(QStringLiteral("top -b -n 1"));
        const auto columns = MonitorParser::firstProcessLine(top);
        QVERIFY(columns);
        bool pid = false;
        // Only the conversion flag matters. Had the header been taken for a process, "PID" would
        // fail to convert.
        columns->at(0).toInt(&pid);
        QVERIFY(pid);
    }

    void cpuLineFigures()
    {
        const QString line = QStringLiteral("%Cpu(s):  1.2 us,  0.5 sy,  0.0 ni, 98.1 id,  0.0 wa, "
                                            " 0.0 hi,  0.2 si,  0.0 st\n");
        const MonitorParser::CpuTimes cpu = MonitorParser::cpuTimes(line);
        QCOMPARE(cpu.user, 1.2);
        QCOMPARE(cpu.system, 0.5);
        QCOMPARE(cpu.idle, 98.1);
        // Text without a CPU line gives zeros, unlike firstProcessLine(), which reports a missing
        // table as no value.
        const MonitorParser::CpuTimes none = MonitorParser::cpuTimes(QStringLiteral("no cpu"));
        QCOMPARE(none.user, 0.0);
        QCOMPARE(none.idle, 0.0);
    }

    // The idle share and the whole load of one frame must agree, whatever
    // width top gave the figures.
    void cpuFiguresOfOneFrameAgree_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("user");
        QTest::addColumn<double>("idle");
        QTest::newRow("padded") << QStringLiteral("%Cpu(s):  1.2 us,  0.5 sy,  0.0 ni, 98.1 id,  "
                                                  "0.0 wa,  0.0 hi,  0.2 si,  0.0 st\n")
                                << 1.2 << 98.1;
        QTest::newRow("fully idle")
            << QStringLiteral("%Cpu(s):  0.0 us,  0.0 sy,  0.0 ni,100.0 id,  0.0 wa,  0.0 hi,  "
                              "0.0 si,  0.0 st\n")
            << 0.0 << 100.0;
        QTest::newRow("fully busy")
            << QStringLiteral("%Cpu(s):100.0 us,  0.0 sy,  0.0 ni,  0.0 id,  0.0 wa,  0.0 hi,  "
                              "0.0 si,  0.0 st\n")
            << 100.0 << 0.0;
    }

    void cpuFiguresOfOneFrameAgree()
    {
        QFETCH(QString, line);
        QFETCH(double, user);
        QFETCH(double, idle);
        const MonitorParser::CpuTimes cpu = MonitorParser::cpuTimes(line);
        QCOMPARE(cpu.user, user);
        QCOMPARE(cpu.idle, idle);
        const std::optional<double> allCpu =
            MonitorParser::parseAllCpu(MonitorParser::cpuCommandOutput(line));
        QVERIFY(allCpu);
        QCOMPARE(*allCpu, 100.0 - cpu.idle);
    }

    void lastTopFrame_data()
    {
        QTest::addColumn<QString>("top");
        QTest::addColumn<QString>("last");
        QTest::newRow("one frame")
            << QStringLiteral("top - 1\n%Cpu(s): a\n") << QStringLiteral("top - 1\n%Cpu(s): a\n");
        QTest::newRow("two frames")
            << QStringLiteral("top - 1\n%Cpu(s): a\n\ntop - 2\n%Cpu(s): b\n")
            << QStringLiteral("top - 2\n%Cpu(s): b\n");
        QTest::newRow("no header")
            << QStringLiteral("%Cpu(s): a\n") << QStringLiteral("%Cpu(s): a\n");
    }

    void lastTopFrame()
    {
        QFETCH(QString, top);
        QFETCH(QString, last);
        QCOMPARE(MonitorParser::lastTopFrame(top), last);
    }

    void topWithoutProcessTable()
    {
        // top can print an error in place of its table. That must give no value, so callers have
        // to test the result before they index into it.
        QVERIFY(!MonitorParser::firstProcessLine(QStringLiteral("top: failed tty get\n")));
        QVERIFY(!MonitorParser::firstProcessLine(QString()));
    }

    void tasks_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QList<qint64>>("counts");
        QTest::newRow("all figures") << QStringLiteral("Total: 120 Running: 2 Sleeping: 110 "
                                                       "Zombie: 3\n")
                                     << QList<qint64>{120, 2, 110, 3};
        // A label without a number counts as 0 and must not disturb the other three figures.
        QTest::newRow("zombie without number")
            << captured("tasks.txt") << QList<qint64>{102, 5, 58, 0};
        // An error message from the remote shell reads as four zeros; there is no separate failure
        // result.
        QTest::newRow("no match") << QStringLiteral("awk: not found") << QList<qint64>{0, 0, 0, 0};
    }

    void tasks()
    {
        QFETCH(QString, output);
        QFETCH(QList<qint64>, counts);
        const MonitorParser::TaskCounts got = MonitorParser::parseTasks(output);
        QCOMPARE((QList<qint64>{got.total, got.running, got.sleeping, got.zombie}), counts);
    }

    void allCpu_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        // Holds 0.0 as filler in the failing rows, because allCpu() compares the value only when
        // ok is true.
        QTest::newRow("percent") << QStringLiteral("1.9%\n") << true << 1.9;
        QTest::newRow("captured") << captured("cpu.txt") << true << 100.0;
        QTest::newRow("blank padded") << QStringLiteral("   12.5%  \n") << true << 12.5;
        // This row and the two below must give no value instead of 0, so that a failed reading can
        // be told apart from an idle machine.
        QTest::newRow("empty") << QString() << false << 0.0;
        QTest::newRow("percent only") << QStringLiteral("%") << false << 0.0;
        QTest::newRow("text") << QStringLiteral("n/a%") << false << 0.0;
    }

    void allCpu()
    {
        QFETCH(QString, output);
        QFETCH(bool, ok);
        QFETCH(double, value);
        const auto got = MonitorParser::parseAllCpu(output);
        QCOMPARE(got.has_value(), ok);
        if (ok)
            QCOMPARE(*got, value);
    }

    // One `top` serves both CPU figures: what the CPU command's grep, sed and
    // awk print for a `top` output must be what they print on the real tools.
    void cpuCommandOnTopOutput_data()
    {
        // There is no column for the expected text: the test gets it by running the real pipeline
        // on the same input. This also settles what the rows without a usable CPU line should
        // print.
        QTest::addColumn<QString>("top");
        QTest::newRow("captured") << captured("top.txt");
        QTest::newRow("busy") << QStringLiteral(
            "%Cpu(s): 50.0 us, 45.5 sy,  0.0 ni,  4.5 id,  0.0 wa,  0.0 hi,  0.0 si,  0.0 st\n");
        QTest::newRow("idle fraction") << QStringLiteral(
            "%Cpu(s):  1.2 us,  0.5 sy,  0.0 ni, 98.1 id,  0.2 wa,  0.0 hi,  0.0 si,  0.0 st\n");
        // At 100.0 the figure fills its whole width and no blank is left after the comma, so the
        // fields cannot be told apart by blanks alone.
        QTest::newRow("fully idle") << QStringLiteral(
            "%Cpu(s):  0.0 us,  0.0 sy,  0.0 ni,100.0 id,  0.0 wa,  0.0 hi,  0.0 si,  0.0 st\n");
        QTest::newRow("odd digits")
            << QStringLiteral("%Cpu(s):  3.3 us,  3.3 sy,  0.0 ni, 33.333 id,  0.0 wa\n");
        QTest::newRow("no idle field") << QStringLiteral("%Cpu(s):  3.3 us,  3.3 sy\n");
        // With more than one matching line, the rebuild has to treat each of them as the pipeline
        // does.
        QTest::newRow("two cpu lines") << QStringLiteral("%Cpu(s): 1.0 us, 97.0 id\n"
                                                         "%Cpu(s): 2.0 us, 96.5 id\n");
        QTest::newRow("no cpu line") << QStringLiteral("top - 10:00:00 up 1 day\n");
        QTest::newRow("empty") << QString();
    }

    void cpuCommandOnTopOutput()
    {
        QFETCH(QString, top);
        // The file is removed when this object goes out of scope, so it has to live until
        // runHere() has returned.
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(top.toUtf8());
        // Without this the bytes could still sit in the write buffer, and cat, a separate process,
        // would read a shorter file.
        file.flush();
        // The CPU command with its `top -bn1` replaced by the given output.
        QString command = ServerMonitor::cpuCommand.trimmed();
        // The search text must match the wording inside cpuCommand exactly. Otherwise nothing is
        // replaced and the shell measures the live machine instead of the given output.
        command.replace(QStringLiteral("top -bn1"), QStringLiteral("cat ") + file.fileName());
        QCOMPARE(MonitorParser::cpuCommandOutput(top), runHere(command));
    }

    // The task counts come from `top`'s state column: for the same processes
    // the text must be what the real awk program prints over `ps`'s column.
    void tasksCommandOnTopOutput_data()
    {
        // Each entry is the state letter of one process. The test writes the same letters into a
        // top table and into a ps column.
        QTest::addColumn<QStringList>("states");
        QTest::newRow("mixed") << QStringList{"S", "R", "S", "I", "D", "Z", "S", "T"};
        QTest::newRow("no zombie") << QStringList{"S", "R", "S"};
        QTest::newRow("only idle kernel threads") << QStringList{"I", "I"};
        QTest::newRow("nothing running") << QStringList{"S", "S", "Z", "Z"};
        QTest::newRow("no processes") << QStringList{};
    }

    void tasksCommandOnTopOutput()
    {
        QFETCH(QStringList, states);
        // The Tasks line is the same for every row and does not fit most of them: it says 8 total,
        // while "no zombie" has three processes. Figures copied from that line instead of counted
        // from the S column would therefore fail.
        QString top = QStringLiteral(
            "top - 10:00:00 up 1 day,  2 users,  load average: 0.00, 0.01, 0.05\n"
            "Tasks:   8 total,   1 running,   5 sleeping,   1 stopped,   1 zombie\n"
            "%Cpu(s):  1.2 us,  0.5 sy,  0.0 ni, 98.1 id,  0.2 wa,  0.0 hi,  0.0 si,  0.0 st\n"
            "MiB Mem :   7936.1 total,   1000.0 free,   2000.0 used,   4936.1 buff/cache\n"
            "MiB Swap:      0.0 total,      0.0 free,      0.0 used.   5600.0 avail Mem\n"
            "\n"
            "    PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND\n");
        // The real command sees this heading too, and it is the same letter as a sleeping process.
        // Leaving it out would give awk different input from what ps gives it.
        QString psColumn = QStringLiteral("S\n"); // ps's header
        int pid = 1;
        for (const QString &state : std::as_const(states)) {
            // arg() fills the lowest numbered marker first, so the pid goes to %1, right-aligned
            // to 7 places as in top, and the state to %2. The command has blanks in it, which
            // gives the line more than twelve words.
            top += QStringLiteral("%1 root      20   0  168000  12000   9000 %2   0.0   0.1   "
                                  "0:01.00 some command --flag\n")
                       .arg(pid++, 7)
                       .arg(state);
            psColumn += state + QLatin1Char('\n');
        }
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(psColumn.toUtf8());
        file.flush();
        QString command = ServerMonitor::tasksCommand;
        // As with the CPU command, the replaced text has to appear in tasksCommand word for word.
        command.replace(QStringLiteral("ps -eo state"), QStringLiteral("cat ") + file.fileName());
        QCOMPARE(MonitorParser::tasksCommandOutput(top), runHere(command));
    }

    // A snapshot of /proc/meminfo and what `free -m` printed from it.
    void freeCommandOutput_data()
    {
        // An empty expected text stands for no result at all; freeCommandOutput() turns it into a
        // check on has_value().
        QTest::addColumn<QString>("meminfo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("captured") << captured("meminfo.txt") << captured("free_of_meminfo.txt");
        // Rows are compared character by character, padding included. In the first row below, 4095
        // kB / 1024 is cut to 3, and buffers plus cache, 1024 + 2047 = 3071 kB, to 2. Available
        // counts as 0 when missing, and used is total minus available, 4095 - 0, hence 3 again.
        const QString header = QStringLiteral("               total        used        free      "
                                              "shared  buff/cache   available\n");
        // An old kernel has no MemAvailable; more available than total is a
        // kernel's accounting slip. Figures are cut off, never rounded up.
        QTest::newRow("no MemAvailable")
            << QStringLiteral("MemTotal: 4095 kB\nMemFree: 1023 kB\nBuffers: 1024 kB\n"
                              "Cached: 2047 kB\nSwapTotal: 2048 kB\nSwapFree: 1024 kB\n")
            << header +
                   QStringLiteral("Mem:               3           3           0           0     "
                                  "      2           0\n"
                                  "Swap:              2           1           1\n");
        // Total minus available would be negative, 10240 - 20480, so used falls back to total
        // minus free: 10240 - 2048 = 8192 kB, shown as 8. Available is still printed as reported,
        // 20. Missing swap lines give zeros.
        QTest::newRow("available above total")
            << QStringLiteral("MemTotal: 10240 kB\nMemFree: 2048 kB\nMemAvailable: 20480 kB\n"
                              "Shmem: 3072 kB\nSReclaimable: 1024 kB\n")
            << header +
                   QStringLiteral("Mem:              10           8           2           3     "
                                  "      1          20\n"
                                  "Swap:              0           0           0\n");
        // Without a total nothing can be rebuilt, so there is no value instead of a table of
        // zeros.
        QTest::newRow("no MemTotal") << QStringLiteral("MemFree: 1024 kB\n") << QString();
        QTest::newRow("no /proc") << QString() << QString();
    }

    void freeCommandOutput()
    {
        QFETCH(QString, meminfo);
        QFETCH(QString, expected);
        const std::optional<QString> free = MonitorParser::freeCommandOutput(meminfo);
        QCOMPARE(free.has_value(), !expected.isEmpty());
        if (free)
            QCOMPARE(*free, expected);
    }

    // `free -m` and the rebuild read the machine's memory moments apart:
    // only total is the same for certain. The rebuild is read just before
    // and just after `free`, and each figure of `free` must lie between the
    // two (give or take 16 MiB); on a busy machine memory can still swing
    // back and forth in between, so a mismatch is tried again, twice.
    void freeCommandOutputOfThisMachine()
    {
        const auto rebuild = [] {
            QFile meminfo(QStringLiteral("/proc/meminfo"));
            return meminfo.open(QIODevice::ReadOnly)
                       ? MonitorParser::freeCommandOutput(QString::fromLatin1(meminfo.readAll()))
                       : std::nullopt;
        };
        const auto rows = [](const QString &text) {
            QList<QStringList> rows;
            for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1))
                rows << line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            return rows;
        };
        QString mismatch;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::optional<QString> before = rebuild();
            const QString real = runHere(QStringLiteral("free -m"));
            const std::optional<QString> after = rebuild();
            QVERIFY(before && after);
            QCOMPARE(before->section(QLatin1Char('\n'), 0, 0),
                     real.section(QLatin1Char('\n'), 0, 0));
            QCOMPARE(before->count(QLatin1Char('\n')), real.count(QLatin1Char('\n')));
            const QList<QStringList> early = rows(*before);
            const QList<QStringList> late = rows(*after);
            const QList<QStringList> theirs = rows(real);
            QCOMPARE(early.size(), 2);
            QCOMPARE(late.size(), 2);
            QCOMPARE(theirs.size(), 2);
            mismatch.clear();
            for (int r = 0; r < 2; ++r) {
                QCOMPARE(early[r].size(), theirs[r].size());
                QCOMPARE(late[r].size(), theirs[r].size());
                QCOMPARE(early[r][0], theirs[r][0]);
                QCOMPARE(early[r][1], theirs[r][1]);
                for (int c = 2; c < theirs[r].size(); ++c) {
                    const qint64 a = early[r][c].toLongLong();
                    const qint64 b = late[r][c].toLongLong();
                    const qint64 v = theirs[r][c].toLongLong();
                    if (v < qMin(a, b) - 16 || v > qMax(a, b) + 16)
                        mismatch = early[r].join(u' ') + QStringLiteral(" / ") +
                                   late[r].join(u' ') + QStringLiteral(" vs ") +
                                   theirs[r].join(u' ');
                }
            }
            if (mismatch.isEmpty())
                break;
        }
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void memory()
    {
        const MonitorParser::MemoryFigures mem = MonitorParser::parseMemory(captured("free.txt"));
        // The figures stay text, which lets a missing one be shown as "-" instead of a misleading
        // 0.
        QCOMPARE(mem.total, QStringLiteral("24105"));
        QCOMPARE(mem.used, QStringLiteral("1045"));
        QCOMPARE(mem.buffCache, QStringLiteral("807"));
        QCOMPARE(mem.available, QStringLiteral("23059"));
        const MonitorParser::MemoryFigures none = MonitorParser::parseMemory(QStringLiteral("?"));
        QCOMPARE(none.total, QStringLiteral("-"));
        QCOMPARE(none.available, QStringLiteral("-"));
    }

    void bigFiles()
    {
        // A tab ends the size. Splitting at any blank would cut the second path off after "a".
        const QList<BigFile> rows = MonitorParser::parseBigFiles(
            QStringLiteral("2.1G\t/home/u/big.iso\n512M\t/home/u/a b.tar\n4.0K\t/home/u/x\n"));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].size, QStringLiteral("2.1G"));
        QCOMPARE(rows[0].path, QStringLiteral("/home/u/big.iso"));
        QCOMPARE(rows[1].path, QStringLiteral("/home/u/a b.tar"));
    }

    void shellQuoting_data()
    {
        QTest::addColumn<QString>("word");
        QTest::newRow("plain") << QStringLiteral("/home/user");
        QTest::newRow("blank") << QStringLiteral("/tmp/a b");
        // A single quote would end a single-quoted word early, so it needs treatment of its own.
        QTest::newRow("quote") << QStringLiteral("/tmp/it's");
        // Without quoting, the shell would run the text in this row and the next instead of
        // passing it on.
        QTest::newRow("command substitution") << QStringLiteral("/tmp/$(touch pwned)");
        QTest::newRow("backticks and semicolon") << QStringLiteral("/tmp/`id`;rm -rf x");
        QTest::newRow("newline") << QStringLiteral("/tmp/a\nb");
        QTest::newRow("empty") << QString();
    }

    void shellQuoting()
    {
        // The real shell must see exactly one literal word.
        QFETCH(QString, word);
        // printf repeats its format for each argument, so the bar marks where a word ends. If
        // "/tmp/a b" were split in two, the output would be "/tmp/a|b|" instead of "/tmp/a b|".
        const QString out = runHere(QStringLiteral("printf '%s|' ") + shellQuote(word));
        QCOMPARE(out, word + QLatin1Char('|'));
    }
};

QTEST_GUILESS_MAIN(TestMonitorParser)
#include "tst_monitor_parser.moc"
