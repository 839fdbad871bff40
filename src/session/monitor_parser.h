#pragma once

#include "session/disk_usage.h"
#include "session/monitor_figures.h"

#include <QList>
#include <QStringList>
#include <optional>

// Reads the output of the monitor's commands (df, /proc/net/dev, top, ps,
// free, find | du) into figures. Pure functions over text, so each is tested
// on captured output without a server.
class MonitorParser
{
public:
    struct InterfaceCounters
    {
        qint64 received = 0;
        qint64 transmitted = 0;
    };

    struct CpuTimes
    {
        double user = 0;
        double system = 0;
        double idle = 0;
    };

    using TaskCounts = ::TaskCounts;
    using MemoryFigures = ::MemoryFigures;

    // Every data row of `df`, the row mounted on "/" first, the others in
    // df's order. A row wrapped after a long device name still counts.
    static QList<DiskUsage> parseDiskUsage(const QString &text);

    // The interface names of /proc/net/dev, in order of appearance.
    static QStringList interfaceNames(const QString &procNetDev);

    // The received and transmitted byte counters of one interface. The name
    // is matched literally, whatever characters it holds.
    static std::optional<InterfaceCounters> interfaceCounters(const QString &procNetDev,
                                                              const QString &name);

    // The first process line of `top -b -n 1` as its 12 columns (PID … COMMAND),
    // or nothing when the header or the process table is missing.
    static std::optional<QStringList> firstProcessLine(const QString &top);

    // The last frame of a `top` that printed several (from its last "top - "
    // header line on); the whole text when it has no header.
    static QString lastTopFrame(const QString &top);

    // us, sy and id of top's "%Cpu(s):" line; each 0 when missing.
    static CpuTimes cpuTimes(const QString &top);

    // What the tasks command (ps -eo state | awk) prints, counted from the
    // state column of `top`'s process table instead of from `ps`.
    static QString tasksCommandOutput(const QString &top);

    // The figures the tasks command prints; missing ones are 0.
    static TaskCounts parseTasks(const QString &text);

    // What the CPU command (top | grep | sed | awk) prints when its `top`
    // printed this, so one `top` run serves both figures.
    static QString cpuCommandOutput(const QString &top);

    // The CPU command's "1.9%" as 1.9; nothing when the output is no number.
    static std::optional<double> parseAllCpu(const QString &text);

    // What `free -m` prints, rebuilt from the /proc/meminfo it reads: used
    // is total minus available, buff/cache is Buffers, Cached and
    // SReclaimable, and each figure is whole MiB, cut off rather than
    // rounded. Nothing when MemTotal is missing.
    static std::optional<QString> freeCommandOutput(const QString &meminfo);

    // total, used, buff/cache and available of `free -m`, "-" when missing.
    static MemoryFigures parseMemory(const QString &text);

    // The rows of `du -h … | sort -rh | head`.
    static QList<BigFile> parseBigFiles(const QString &text);
};
