#include "session/monitor_parser.h"

#include <QHash>
#include <QRegularExpression>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

namespace {

const QRegularExpression &diskRow()
{
    // `\s+` also matches a line end, so a device name alone on its line joins the figures on the
    // next one. The title row has no run of plain numbers and is passed over.
    static const QRegularExpression re(
        QStringLiteral(R"((\S+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+%)\s+(\S+))"));
    return re;
}

const QRegularExpression &interfaceName()
{
    // The greedy group runs to the last colon of its word, so `eth0:1: 5` gives `eth0:1`.
    static const QRegularExpression re(QStringLiteral(R"((\S+):)"),
                                       QRegularExpression::MultilineOption);
    return re;
}

const QRegularExpression &topHeader()
{
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+)"
                       R"((\S+)\s+(\S+)\s+(\S+))"),
        QRegularExpression::MultilineOption);
    return re;
}

const QRegularExpression &processLine()
{
    // The first column must be digits, which tells a process row from the title row. The last
    // group takes the rest of the line, so a command with blanks stays one column.
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*(\d+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+)"
                       R"((\S+)\s+(\S+)\s+(\S+)\s+(.+))"),
        QRegularExpression::MultilineOption);
    return re;
}

const QRegularExpression &cpuLine()
{
    // top pads each share to a fixed width, so "100.0" leaves no blank
    // between it and the separator before it.
    static const QRegularExpression re(QStringLiteral(
        R"(%Cpu\(s\):\s*([\d.]+)\s+us,\s*([\d.]+)\s+sy,\s*([\d.]+)\s+ni,\s*([\d.]+)\s+id,\s*)"
        R"(([\d.]+)\s+wa,\s*([\d.]+)\s+hi,\s*([\d.]+)\s+si,\s*([\d.]+)\s+st)"));
    return re;
}

const QRegularExpression &tasksLine()
{
    // The zombie part is optional because its count can be printed as nothing; the match then ends
    // after the sleeping count and group 4 is empty.
    static const QRegularExpression re(QStringLiteral(
        R"(Total:\s+(\d+)\s+Running:\s+(\d+)\s+Sleeping:\s+(\d+)(?:\s+Zombie:\s+(\d+))?)"));
    return re;
}

const QRegularExpression &memoryLine()
{
    // Six whole numbers in a row pick out the `Mem:` row of `free`: the title row has no numbers
    // and the `Swap:` row has three.
    static const QRegularExpression re(
        QStringLiteral(R"(\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+))"));
    return re;
}

const QRegularExpression &bigFileRow()
{
    // Group 2 is the decimal part inside the size, so the path is group 3: `1.5G /var/big` gives
    // `1.5G`, `.5` and `/var/big`.
    static const QRegularExpression re(QStringLiteral(R"((\d+(\.\d+)?[GMK])\s*([^\n]+))"));
    return re;
}

double numberOrZero(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0;
}

// A group that took no part in a match is empty text, which is no number and so counts as 0;
// parseTasks relies on this for the zombie count.
qint64 integerOrZero(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

QList<DiskUsage> MonitorParser::parseDiskUsage(const QString &text)
{
    QList<DiskUsage> rows;
    auto it = diskRow().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        rows.append(DiskUsage{m.captured(1), m.captured(2).toLongLong(), m.captured(3).toLongLong(),
                              m.captured(4).toLongLong(), m.captured(5), m.captured(6)});
    }
    // The comparison holds only for a root row against another row. Rows of the same sort are
    // equal to it, so the stable sort leaves them in place: /boot, /, /home becomes /, /boot,
    // /home.
    std::stable_sort(rows.begin(), rows.end(), [](const DiskUsage &a, const DiskUsage &b) {
        const bool aRoot = a.mountedOn == QLatin1String("/");
        const bool bRoot = b.mountedOn == QLatin1String("/");
        return aRoot && !bRoot;
    });
    return rows;
}

QStringList MonitorParser::interfaceNames(const QString &procNetDev)
{
    QStringList names;
    auto it = interfaceName().globalMatch(procNetDev);
    while (it.hasNext())
        names.append(it.next().captured(1));
    return names;
}

std::optional<MonitorParser::InterfaceCounters>
MonitorParser::interfaceCounters(const QString &procNetDev, const QString &name)
{
    // Interface names come from the server: escape them so a crafted name can
    // neither break the pattern nor make it slow.
    const QRegularExpression re(QRegularExpression::escape(name) +
                                QStringLiteral(R"(:\s*(\d+)\s+\d+\s+\d+\s+\d+\s+\d+\s+\d+\s+)"
                                               R"(\d+\s+\d+\s+(\d+))"));
    const QRegularExpressionMatch m = re.match(procNetDev);
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern captures the first and the ninth number after the colon, as eight receive
    // columns come before the transmitted bytes.
    return InterfaceCounters{m.captured(1).toLongLong(), m.captured(2).toLongLong()};
}

std::optional<QStringList> MonitorParser::firstProcessLine(const QString &top)
{
    if (!topHeader().match(top).hasMatch())
        return std::nullopt;
    const QRegularExpressionMatch m = processLine().match(top);
    if (!m.hasMatch())
        return std::nullopt;
    QStringList columns;
    // Group 0 is the whole match, so column n of the list, counted from 0, is group n + 1.
    for (int group = 1; group <= 12; ++group)
        columns.append(m.captured(group));
    return columns;
}

QString MonitorParser::lastTopFrame(const QString &top)
{
    const qsizetype header = top.lastIndexOf(QLatin1String("\ntop - "));
    return header < 0 ? top : top.sliced(header + 1);
}

MonitorParser::CpuTimes MonitorParser::cpuTimes(const QString &top)
{
    const QRegularExpressionMatch m = cpuLine().match(top);
    if (!m.hasMatch())
        return {};
    // Group 3 is the `ni` figure, which is left out; idle is group 4.
    return {numberOrZero(m.captured(1)), numberOrZero(m.captured(2)), numberOrZero(m.captured(4))};
}

MonitorParser::TaskCounts MonitorParser::parseTasks(const QString &text)
{
    const QRegularExpressionMatch m = tasksLine().match(text);
    if (!m.hasMatch())
        return {};
    return {integerOrZero(m.captured(1)), integerOrZero(m.captured(2)),
            integerOrZero(m.captured(3)), integerOrZero(m.captured(4))};
}

// Three processes in states R, S and S give `Total: 3 Running: 1 Sleeping: 3` and an empty zombie
// count, because sleeping starts at 1.
QString MonitorParser::tasksCommandOutput(const QString &top)
{
    // ps prints a header line, so awk's NR-1 is the number of processes; the
    // header is "S", which awk's /^S/ counts as one more sleeping process.
    qint64 processes = 0;
    qint64 running = 0;
    qint64 sleeping = 1;
    qint64 zombie = 0;
    const QStringList lines = top.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Short summary lines end here. Longer ones and the title row have enough words but fail
        // the next test, as their first word is no number.
        if (fields.size() < 12)
            continue;
        bool pid = false;
        fields[0].toLongLong(&pid);
        if (!pid)
            continue;
        ++processes;
        const QString &state = fields[7];
        running += state.startsWith(QLatin1Char('R'));
        sleeping += state.startsWith(QLatin1Char('S'));
        zombie += state.startsWith(QLatin1Char('Z'));
    }
    // awk prints a counter that never counted as nothing at all.
    const auto counter = [](qint64 n) { return n ? QString::number(n) : QString(); };
    // The total fills %1 on its own, then the three texts go in together as %2 to %4.
    return QStringLiteral("Total: %1 Running: %2 Sleeping: %3 Zombie: %4\n")
        .arg(processes)
        .arg(counter(running), counter(sleeping), counter(zombie));
}

// An idle figure of 98.1 gives `1.9%`: the difference is not exactly 1.9 in binary, and the six
// significant digits hide that. A line the substitution does not match keeps its text, its first
// word reads as 0, and the result is `100%`.
QString MonitorParser::cpuCommandOutput(const QString &top)
{
    // sed's substitution, applied to each line grep lets through.
    static const QRegularExpression idle(QStringLiteral("^.*, *([0-9.]*)%* id.*$"));
    // The numeric prefix awk reads from a field; a field without one is 0.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?"));
    QString out;
    const QStringList lines = top.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (!line.contains(QStringLiteral("Cpu(s)")))
            continue;
        QString edited = line;
        if (const QRegularExpressionMatch m = idle.match(line); m.hasMatch())
            edited = m.captured(1);
        const QString field =
            edited.split(QRegularExpression(QStringLiteral("[ \\t]+")), Qt::SkipEmptyParts)
                .value(0);
        const QRegularExpressionMatch n = number.match(field);
        const double value = 100.0 - (n.hasMatch() ? n.captured(0).toDouble() : 0.0);
        // awk turns a whole number into an integer text, others with "%.6g".
        if (value == std::trunc(value) && std::abs(value) < 1e15)
            out += QString::number(qint64(value));
        else
            out += QString::asprintf("%.6g", value);
        out += QStringLiteral("%\n");
    }
    return out;
}

std::optional<double> MonitorParser::parseAllCpu(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    // Just the last character is cut off, so output of two lines such as `1.9%` and `2.0%` is no
    // number and gives nothing.
    const double value = trimmed.chopped(1).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<QString> MonitorParser::freeCommandOutput(const QString &meminfo)
{
    QHash<QString, qint64> kib;
    const QStringList lines = meminfo.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        const QStringList value =
            line.sliced(colon + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool ok = false;
        // The first word after the colon is the figure and the unit behind it is ignored. A line
        // without a number is not stored, and a missing name later reads as 0.
        const qint64 n = value.isEmpty() ? 0 : value.first().toLongLong(&ok);
        if (ok && n >= 0)
            kib.insert(line.first(colon), n);
    }
    if (!kib.contains(QStringLiteral("MemTotal")))
        return std::nullopt;
    const auto field = [&kib](const char *name) { return kib.value(QLatin1String(name)); };
    const qint64 total = field("MemTotal");
    const qint64 free = field("MemFree");
    // Kernels before 3.14 have no estimate of their own; free is the floor of it.
    const qint64 available =
        kib.contains(QStringLiteral("MemAvailable")) ? field("MemAvailable") : free;
    // An available figure above the total would make this negative, so free memory is then
    // subtracted instead.
    qint64 used = total - available;
    if (used < 0)
        used = total - free;
    const qint64 cache = field("Buffers") + field("Cached") + field("SReclaimable");
    const qint64 swapTotal = field("SwapTotal");
    const qint64 swapUsed = swapTotal - field("SwapFree");
    // The label takes 8 places and each figure 12, so the figures end under the titles. They come
    // in as KiB: 2047 is printed as 1.
    const auto row = [](const char *label, std::initializer_list<qint64> figures) {
        QString text = QString::fromLatin1(label).leftJustified(8);
        for (const qint64 figure : figures)
            text += QString::number(figure / 1024).rightJustified(12);
        return text + QLatin1Char('\n');
    };
    return QStringLiteral("               total        used        free      shared  buff/cache   "
                          "available\n") +
           row("Mem:", {total, used, free, field("Shmem"), cache, available}) +
           row("Swap:", {swapTotal, swapUsed, field("SwapFree")});
}

MonitorParser::MemoryFigures MonitorParser::parseMemory(const QString &text)
{
    const QRegularExpressionMatch m = memoryLine().match(text);
    if (!m.hasMatch())
        return {};
    // Groups 3 and 4, free and shared, are left out.
    return {m.captured(1), m.captured(2), m.captured(5), m.captured(6)};
}

QList<BigFile> MonitorParser::parseBigFiles(const QString &text)
{
    QList<BigFile> rows;
    auto it = bigFileRow().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        rows.append(BigFile{m.captured(1), m.captured(3)});
    }
    return rows;
}
