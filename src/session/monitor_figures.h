#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

// The figures one monitor cycle reads from a server, as the session keeps
// them (see TermInfo). Plain values: a cycle replaces each one whole.

// The network interfaces found in the first cycle's /proc/net/dev and the
// one being sampled (an index into names).
struct NetInterfaces
{
    QStringList names;
    int selected = 0;

    QString selectedName() const { return names.value(selected); }
    bool operator==(const NetInterfaces &) const = default;
};

// The sampled interface's byte counters at the last sample and the bytes
// moved since the sample before (about two seconds, not per second). A rate
// is only a figure once two readings of the same interface's counters went
// forward: the first reading, the first after another interface was chosen
// and one whose counter went back (a wrap or a reset) leave the rates 0 and
// ratesPending set.
struct NetTraffic
{
    qint64 initialReceived = 0;
    qint64 initialTransmitted = 0;
    qint64 receivedRate = 0;
    qint64 transmittedRate = 0;
    bool ratesPending = false;
    // The interface the counters were read from.
    QString interfaceName = {};

    bool operator==(const NetTraffic &) const = default;
};

// Process counts by state; a count the server did not print is 0.
struct TaskCounts
{
    qint64 total = 0;
    qint64 running = 0;
    qint64 sleeping = 0;
    qint64 zombie = 0;

    bool operator==(const TaskCounts &) const = default;
};

// CPU times of top's summary line (percent) and the whole load, 100 minus idle,
// all of one `top` frame. top measures a frame's shares since its previous
// frame, and its first frame over the instant since it started, which is no
// figure at all: such figures are kept but marked pending.
struct CpuFigures
{
    double userTime = 0;
    double systemTime = 0;
    double idleTime = 0;
    double allCpu = 0;
    bool pending = false;

    bool operator==(const CpuFigures &) const = default;
};

// `free -m` in MiB, as the server printed them; "-" when not found.
struct MemoryFigures
{
    QString total = QStringLiteral("-");
    QString used = QStringLiteral("-");
    QString buffCache = QStringLiteral("-");
    QString available = QStringLiteral("-");

    bool operator==(const MemoryFigures &) const = default;
};

// The figures a cycle fills step by step; init turns true once a cycle ran
// to its end and then stays so.
struct ParsedData
{
    std::optional<TaskCounts> tasks;
    std::optional<CpuFigures> cpu;
    std::optional<MemoryFigures> memory;
    bool init = false;

    bool operator==(const ParsedData &) const = default;
};

// One row of the big-file search: du's size text ("1.5G") and the path.
struct BigFile
{
    QString size;
    QString path;

    bool operator==(const BigFile &) const = default;
};

Q_DECLARE_METATYPE(NetInterfaces)
Q_DECLARE_METATYPE(NetTraffic)
Q_DECLARE_METATYPE(ParsedData)
Q_DECLARE_METATYPE(BigFile)
