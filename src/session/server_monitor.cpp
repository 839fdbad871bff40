#include "session/server_monitor.h"

#include "core/logging.h"
#include "core/shell_quote.h"
#include "session/monitor_parser.h"
#include "session/term_info_map.h"

#include <QStringDecoder>
#include <QVariantMap>
#include <algorithm>

const QString ServerMonitor::tasksCommand = QStringLiteral(
    R"(ps -eo state | awk "/^R/ {running++} /^S/ {sleeping++} /^Z/ {zombie++} END {print \"Total: \" NR-1, \"Running: \" running, \"Sleeping: \" sleeping, \"Zombie: \" zombie}")");

const QString ServerMonitor::cpuCommand = QStringLiteral(
    "      top -bn1 | grep \"Cpu(s)\" | sed \"s/.*, *\\([0-9.]*\\)%* id.*/\\1/\" | awk '{print "
    "100 - $1\"%\"}'\n      ");

namespace {
SshExecLimits &configuredStepLimits()
{
    static SshExecLimits limits;
    return limits;
}
} // namespace

void ServerMonitor::setStepLimits(SshExecLimits limits)
{
    configuredStepLimits() = limits;
}

SshExecLimits ServerMonitor::stepLimits()
{
    return configuredStepLimits();
}

SshExecLimits ServerMonitor::bigFileLimits()
{
    SshExecLimits limits = configuredStepLimits();
    limits.timeout = std::max(limits.timeout, std::chrono::milliseconds(std::chrono::minutes(2)));
    return limits;
}

ServerMonitor::ServerMonitor(QString title, TermInfoMap *termInfo, CommandRunner runner,
                             std::function<bool()> connected, QObject *parent)
    : QObject(parent)
    , m_title(std::move(title))
    , m_termInfo(termInfo)
    , m_runner(std::move(runner))
    , m_connected(std::move(connected))
{}

QString ServerMonitor::bigFileCommand(const QString &directory)
{
    return QStringLiteral("find ") + shellQuote(directory) +
           QStringLiteral(" -type f -exec du -h {} + | sort -rh | head -n 10");
}

QCoro::Task<std::optional<QString>> ServerMonitor::run(QString command, Decoding decoding,
                                                       SshExecLimits limits, QString step)
{
    if (step.isEmpty())
        step = command;
    if (m_stopped)
        co_return std::nullopt;
    if (m_runningSteps.contains(step)) {
        qCInfo(lcMonitor) << "a monitor step is still running from the previous cycle";
        co_return std::nullopt;
    }
    m_runningSteps.insert(step);
    QPointer<ServerMonitor> self(this);
    const std::optional<QByteArray> output = co_await m_runner(command, limits);
    if (!self)
        co_return std::nullopt;
    m_runningSteps.remove(step);
    if (m_stopped || !output)
        co_return std::nullopt;
    if (decoding == Decoding::Lenient)
        co_return QString::fromUtf8(*output);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*output);
    if (decoder.hasError()) {
        qCInfo(lcMonitor) << "malformed UTF-8 in the output of a monitor command";
        co_return std::nullopt;
    }
    co_return text;
}

QCoro::Task<> ServerMonitor::getSystemInfo()
{
    if (!m_connected || !m_connected())
        co_return;
    QPointer<ServerMonitor> self(this);
    // A cycle stops at its first failing step: what it wrote stays, the rest
    // keeps its previous values. An entry that vanished mid-cycle belongs to
    // a closed tab; writing on would bring it back with stale figures.
    auto alive = [&] { return self && !m_stopped && m_termInfo && m_termInfo->contains(m_title); };
    if (m_stopped || !m_termInfo)
        co_return;
    TermInfoMap *info = m_termInfo;
    info->ensureEntry(m_title);
    if (!m_firstCycleStarted) {
        m_firstCycleStarted = true;
        info->setValue(m_title, QStringLiteral("fileTranTaskString"), QStringLiteral("-"));
    }
    if (!info->hasValue(m_title, QStringLiteral("BigFiles")))
        info->setValue(m_title, QStringLiteral("BigFiles"), QVariantList());
    if (!info->hasValue(m_title, QStringLiteral("currentDirectory"))) {
        const auto pwd = co_await run(QStringLiteral("pwd"), Decoding::Strict);
        if (!alive() || !pwd)
            co_return;
        info = m_termInfo;
        m_loginDirectory = pwd->trimmed();
        info->setValue(m_title, QStringLiteral("currentDirectory"), m_loginDirectory);
    }
    info->refresh(m_title);

    const auto df = co_await run(QStringLiteral("df"), Decoding::Strict);
    if (!alive() || !df)
        co_return;
    info = m_termInfo;
    QVariantList disks;
    for (const DiskUsage &row : MonitorParser::parseDiskUsage(*df))
        disks.append(QVariant::fromValue(row));
    info->setValue(m_title, QStringLiteral("disks"), disks);
    info->refresh(m_title);

    const auto netDev = co_await run(QStringLiteral("cat /proc/net/dev"), Decoding::Lenient);
    if (!alive() || !netDev)
        co_return;
    info = m_termInfo;
    if (!info->hasValue(m_title, QStringLiteral("eth"))) {
        info->setValue(m_title, QStringLiteral("eth"),
                       QVariantMap{{QStringLiteral("defaultInterface"),
                                    MonitorParser::interfaceNames(*netDev)},
                                   {QStringLiteral("selectDefaultInterface"), 0}});
    }
    info->refresh(m_title);
    const QVariantMap eth = info->value(m_title, QStringLiteral("eth")).toMap();
    const QStringList names = eth.value(QStringLiteral("defaultInterface")).toStringList();
    const int selected = eth.value(QStringLiteral("selectDefaultInterface")).toInt();
    if (selected < 0 || selected >= names.size()) {
        qCInfo(lcMonitor) << "no network interface to sample";
        co_return;
    }
    storeNetworkSample(*netDev);
    info->refresh(m_title);

    const auto top = co_await run(QStringLiteral("top -b -n 1"), Decoding::Lenient);
    if (!alive() || !top)
        co_return;
    info = m_termInfo;
    if (const auto columns = MonitorParser::firstProcessLine(*top))
        info->setValue(m_title, QStringLiteral("columns"), *columns);
    else
        qCInfo(lcMonitor).noquote() << QStringLiteral("匹配错误");
    const MonitorParser::CpuTimes cpuTimes = MonitorParser::cpuTimes(*top);
    if (!info->hasValue(m_title, QStringLiteral("parsedData")))
        info->setValue(m_title, QStringLiteral("parsedData"), QVariantMap());
    info->refresh(m_title);

    auto updateParsed = [&](const QString &key, const QVariant &value) {
        QVariantMap parsed = m_termInfo->value(m_title, QStringLiteral("parsedData")).toMap();
        parsed.insert(key, value);
        m_termInfo->setValue(m_title, QStringLiteral("parsedData"), parsed);
        m_termInfo->refresh(m_title);
    };

    const auto tasks = co_await run(tasksCommand, Decoding::Strict);
    if (!alive() || !tasks)
        co_return;
    const MonitorParser::TaskCounts counts = MonitorParser::parseTasks(*tasks);
    updateParsed(QStringLiteral("Tasks"), QVariantMap{{QStringLiteral("Total"), counts.total},
                                                      {QStringLiteral("Running"), counts.running},
                                                      {QStringLiteral("Sleeping"), counts.sleeping},
                                                      {QStringLiteral("Zombie"), counts.zombie}});

    const auto cpu = co_await run(cpuCommand, Decoding::Strict);
    if (!alive() || !cpu)
        co_return;
    const std::optional<double> allCpu = MonitorParser::parseAllCpu(*cpu);
    if (!allCpu)
        co_return;
    updateParsed(QStringLiteral("CPU"),
                 QVariantMap{{QStringLiteral("User Time"), cpuTimes.user},
                             {QStringLiteral("System Time"), cpuTimes.system},
                             {QStringLiteral("Idle Time"), cpuTimes.idle},
                             {QStringLiteral("AllCpu"), *allCpu}});

    const auto free = co_await run(QStringLiteral("free -m"), Decoding::Strict);
    if (!alive() || !free)
        co_return;
    const MonitorParser::MemoryFigures memory = MonitorParser::parseMemory(*free);
    updateParsed(QStringLiteral("Memory"),
                 QVariantMap{{QStringLiteral("Total"), memory.total},
                             {QStringLiteral("Used"), memory.used},
                             {QStringLiteral("Buff/Cache"), memory.buffCache},
                             {QStringLiteral("Available"), memory.available}});

    updateParsed(QStringLiteral("init"), true);
}

void ServerMonitor::storeNetworkSample(const QString &procNetDev)
{
    const QVariantMap eth = m_termInfo->value(m_title, QStringLiteral("eth")).toMap();
    const QStringList names = eth.value(QStringLiteral("defaultInterface")).toStringList();
    const QString name = names.value(eth.value(QStringLiteral("selectDefaultInterface")).toInt());
    const auto counters = MonitorParser::interfaceCounters(procNetDev, name);
    if (!counters) {
        qCInfo(lcMonitor) << "No match found for enp1s0f0 data";
        return;
    }
    QVariantMap net;
    if (m_termInfo->hasValue(m_title, QStringLiteral("net"))) {
        const QVariantMap previous = m_termInfo->value(m_title, QStringLiteral("net")).toMap();
        net.insert(QStringLiteral("receivedRate"),
                   counters->received -
                       previous.value(QStringLiteral("initialReceived")).toLongLong());
        net.insert(QStringLiteral("transmittedRate"),
                   counters->transmitted -
                       previous.value(QStringLiteral("initialTransmitted")).toLongLong());
    } else {
        net.insert(QStringLiteral("receivedRate"), qint64(0));
        net.insert(QStringLiteral("transmittedRate"), qint64(0));
    }
    net.insert(QStringLiteral("initialReceived"), counters->received);
    net.insert(QStringLiteral("initialTransmitted"), counters->transmitted);
    m_termInfo->setValue(m_title, QStringLiteral("net"), net);
}

QCoro::Task<> ServerMonitor::getBigFile()
{
    QPointer<ServerMonitor> self(this);
    // Written only into the entry of a tab that is still open.
    auto alive = [&] { return self && !m_stopped && m_termInfo && m_termInfo->contains(m_title); };
    const auto pwd = co_await run(QStringLiteral("pwd"), Decoding::Strict, stepLimits(),
                                  QStringLiteral("big files: pwd"));
    if (!alive() || !pwd)
        co_return;
    m_loginDirectory = pwd->trimmed();
    const auto found =
        co_await run(bigFileCommand(m_loginDirectory), Decoding::Lenient, bigFileLimits());
    if (!alive() || !found)
        co_return;
    m_termInfo->setValue(m_title, QStringLiteral("BigFiles"), MonitorParser::parseBigFiles(*found));
    m_termInfo->refresh(m_title);
}
