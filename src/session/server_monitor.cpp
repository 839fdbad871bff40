#include "session/server_monitor.h"

#include "async/start_owned.h"
#include "core/logging.h"
#include "core/shell_quote.h"
#include "session/monitor_parser.h"
#include "session/term_info.h"

#include <QStringDecoder>
#include <QTimer>
#include <algorithm>

// NR-1 leaves the heading that ps prints out of the total: 121 lines give "Total: 120". A counter
// awk never touched prints as an empty string, not as 0, so the parser must cope with a label that
// has no number.
const QString ServerMonitor::tasksCommand = QStringLiteral(
    R"(ps -eo state | awk "/^R/ {running++} /^S/ {sleeping++} /^Z/ {zombie++} END {print \"Total: \" NR-1, \"Running: \" running, \"Sleeping: \" sleeping, \"Zombie: \" zombie}")");

// sed keeps the number in front of "id", the idle share, and awk subtracts it from 100: a line
// with "93.5 id" yields "6.5%". The subtraction binds tighter than awk's joining of strings, so
// the percent sign is appended to the result.
const QString ServerMonitor::cpuCommand = QStringLiteral(
    "      top -bn1 | grep \"Cpu(s)\" | sed \"s/.*, *\\([0-9.]*\\)%* id.*/\\1/\" | awk '{print "
    "100 - $1\"%\"}'\n      ");

namespace {
SshExecLimits &configuredStepLimits()
{
    static SshExecLimits limits;
    return limits;
}

std::chrono::milliseconds &configuredInterval()
{
    static std::chrono::milliseconds interval = std::chrono::seconds(2);
    return interval;
}
} // namespace

void ServerMonitor::setInterval(std::chrono::milliseconds interval)
{
    configuredInterval() = interval;
}

std::chrono::milliseconds ServerMonitor::interval()
{
    return configuredInterval();
}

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
    // Only the timeout is raised, and never lowered: 10 s becomes 2 min, while a configured 5 min
    // stays. The other limits are those of a normal step.
    limits.timeout = std::max(limits.timeout, std::chrono::milliseconds(std::chrono::minutes(2)));
    return limits;
}

ServerMonitor::ServerMonitor(TermInfo *termInfo, CommandRunner runner,
                             std::function<bool()> connected, QObject *parent)
    : QObject(parent)
    , m_termInfo(termInfo)
    , m_timer(new QTimer(this))
    , m_runner(std::move(runner))
    , m_connected(std::move(connected))
{
    connect(m_timer, &QTimer::timeout, this, &ServerMonitor::startCycle);
}

void ServerMonitor::start()
{
    m_timer->stop();
    m_timer->setInterval(interval());
    startCycle();
    m_timer->start();
}

void ServerMonitor::startCycle()
{
    startOwned(this, getSystemInfo(), QStringLiteral("monitor cycle"));
}

void ServerMonitor::useLoop(MonitorLoop::ConnectionSource connection)
{
    delete m_loop;
    m_loop = new MonitorLoop(std::move(connection), stepLimits(), this);
    m_loop->setShellMarker(m_shellMarker);
}

void ServerMonitor::setShellMarker(const QByteArray &marker)
{
    m_shellMarker = marker;
    if (m_loop)
        m_loop->setShellMarker(marker);
}

QCoro::Task<bool> ServerMonitor::probeShellDirectory()
{
    QPointer<ServerMonitor> self(this);
    QPointer<MonitorLoop> loop = m_loop;
    if (!loop || m_stopped)
        co_return false;
    const std::optional<quint64> ticket = co_await loop->beginShellFolderProbe();
    if (!self || !loop || m_stopped || !ticket)
        co_return false;
    const std::optional<QByteArray> output = co_await loop->output(*ticket, QStringLiteral("cwd"));
    if (!self || m_stopped)
        co_return false;
    reportShellDirectory(output);
    co_return true;
}

void ServerMonitor::reportShellDirectory(const std::optional<QByteArray> &output)
{
    if (!output || output->isEmpty())
        return;
    QByteArray bytes = *output;
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    // One absolute path; anything else (a folder that went away, a name
    // that is not UTF-8) says nothing about the shell.
    const std::optional<QString> path = decode(bytes, Decoding::Strict);
    if (!path || !path->startsWith(QLatin1Char('/')) || path->contains(QLatin1Char('\n')) ||
        path->endsWith(QLatin1String(" (deleted)")))
        return;
    emit shellDirectoryRead(*path);
}

ServerMonitor::~ServerMonitor()
{
    // The loop wakes the cycles waiting on it as it goes, and they resume
    // into this monitor: it must still be whole then, not a QObject half
    // way through deleting its children.
    m_stopped = true;
    delete m_loop.data();
}

void ServerMonitor::stop()
{
    m_timer->stop();
    m_stopped = true;
    if (m_loop)
        m_loop->shutdown();
}

bool ServerMonitor::mayWrite() const
{
    // m_termInfo is a QPointer and reads as null once the TermInfo is destroyed, so it must be
    // tested before isClosed() is called on it.
    return !m_stopped && m_termInfo && !m_termInfo->isClosed();
}

QString ServerMonitor::bigFileCommand(const QString &directory)
{
    // find may split a long file list over several du runs; sort merges them again. Its -h option
    // compares the suffixed sizes by value, so 1.5G comes before 900M.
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
    // A repeated step is refused, not queued. The caller gets the same empty result as for a
    // failed command and ends its cycle there.
    if (m_runningSteps.contains(step)) {
        qCInfo(lcMonitor) << "a monitor step is still running from the previous cycle";
        co_return std::nullopt;
    }
    m_runningSteps.insert(step);
    QPointer<ServerMonitor> self(this);
    const std::optional<QByteArray> output = co_await m_runner(command, limits);
    // The set of running steps dies with the monitor, so nothing is left to remove in that case,
    // and no member may be touched.
    if (!self)
        co_return std::nullopt;
    // The name is released before the result is judged, so a step that failed can be tried again
    // in the next cycle.
    m_runningSteps.remove(step);
    if (m_stopped || !output)
        co_return std::nullopt;
    co_return decode(*output, decoding);
}

std::optional<QString> ServerMonitor::decode(const QByteArray &output, Decoding decoding)
{
    if (decoding == Decoding::Lenient)
        return QString::fromUtf8(output);
    // Stateless makes a sequence cut off at the end of the output count as an error instead of
    // being held back for a further call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy object; converting it to QString does the work. With auto here,
    // hasError() would be asked before anything was decoded.
    QString text = decoder.decode(output);
    if (decoder.hasError()) {
        qCInfo(lcMonitor) << "malformed UTF-8 in the output of a monitor command";
        return std::nullopt;
    }
    return text;
}

QCoro::Task<std::optional<QString>> ServerMonitor::fetch(QString command, Decoding decoding,
                                                         std::optional<quint64> loopCycle,
                                                         QString name)
{
    if (!loopCycle) {
        std::optional<QString> output = co_await run(std::move(command), decoding);
        co_return output;
    }
    QPointer<MonitorLoop> loop = m_loop;
    if (!loop || m_stopped)
        co_return std::nullopt;
    // The loop is this monitor's child: while it lives, so does the monitor.
    const std::optional<QByteArray> output = co_await loop->output(*loopCycle, name);
    // The order matters: m_stopped belongs to the monitor and may be read only once the loop, and
    // with it the monitor, is known to be alive.
    if (!loop || m_stopped || !output)
        co_return std::nullopt;
    co_return decode(*output, decoding);
}

QCoro::Task<> ServerMonitor::getSystemInfo()
{
    if (!m_connected || !m_connected())
        co_return;
    if (!mayWrite())
        co_return;
    // A cycle stops at its first failing step: what it wrote stays, the rest
    // keeps its previous values. This member coroutine touches the monitor
    // after every await, so each await is followed by this guard.
    QPointer<ServerMonitor> self(this);
    auto alive = [&] { return self && mayWrite(); };
    TermInfo *info = m_termInfo;
    info->ensurePresent();
    if (!m_firstCycleStarted) {
        m_firstCycleStarted = true;
        info->setFileTranTaskString(QStringLiteral("-"));
    }
    std::optional<quint64> given;
    if (m_loop && !m_loop->isUnsupported()) {
        if (m_loop->isBusy()) {
            qCInfo(lcMonitor) << "the previous monitor cycle is still running";
            co_return;
        }
        given = co_await m_loop->beginCycle();
        if (!alive())
            co_return;
        // Without a cycle the loop is starting again later, or the server
        // cannot run it: then this and every later cycle go one by one.
        if (!given && (!m_loop || !m_loop->isUnsupported()))
            co_return;
    }
    if (m_loginDirectory.isEmpty()) {
        const auto pwd =
            co_await fetch(QStringLiteral("pwd"), Decoding::Strict, given, QStringLiteral("pwd"));
        if (!alive() || !pwd)
            co_return;
        m_loginDirectory = pwd->trimmed();
        // A folder the user (or a restored tab) went to meanwhile stays.
        if (m_termInfo->currentDirectory().isEmpty())
            m_termInfo->setCurrentDirectory(m_loginDirectory);
    }
    if (given && m_loop) {
        // A shell not found leaves the folder to the other ways of knowing it.
        const std::optional<QByteArray> cwd =
            co_await m_loop->output(*given, QStringLiteral("cwd"));
        if (!alive())
            co_return;
        reportShellDirectory(cwd);
    }

    const auto df =
        co_await fetch(QStringLiteral("df"), Decoding::Strict, given, QStringLiteral("df"));
    if (!alive() || !df)
        co_return;
    m_termInfo->setDisks(MonitorParser::parseDiskUsage(*df));

    const auto netDev = co_await fetch(QStringLiteral("cat /proc/net/dev"), Decoding::Lenient,
                                       given, QStringLiteral("net"));
    if (!alive() || !netDev)
        co_return;
    info = m_termInfo;
    // The interface list is taken once; the user's choice indexes into it.
    if (!info->eth())
        info->setEth(NetInterfaces{MonitorParser::interfaceNames(*netDev), 0});
    const NetInterfaces eth = *info->eth();
    if (eth.selected < 0 || eth.selected >= eth.names.size()) {
        qCInfo(lcMonitor) << "no network interface to sample";
        co_return;
    }
    storeNetworkSample(*netDev, eth.selectedName());

    auto top = co_await fetch(QStringLiteral("top -b -n 1"), Decoding::Lenient, given,
                              QStringLiteral("top"));
    if (!alive() || !top)
        co_return;
    // Every figure of the cycle comes from one frame, the one that measured
    // a whole delay.
    if (given)
        top = MonitorParser::lastTopFrame(*top);
    if (const auto columns = MonitorParser::firstProcessLine(*top))
        m_termInfo->setColumns(*columns);
    else
        qCInfo(lcMonitor).noquote() << QStringLiteral("匹配错误");
    const MonitorParser::CpuTimes cpuTimes = MonitorParser::cpuTimes(*top);

    // The loop runs `top` once: the tasks and CPU commands' figures are read
    // from the output their own `ps` and `top` would have given.
    std::optional<QString> tasks;
    if (given)
        tasks = MonitorParser::tasksCommandOutput(*top);
    else
        tasks = co_await run(tasksCommand, Decoding::Strict);
    if (!alive() || !tasks)
        co_return;
    m_termInfo->setTasks(MonitorParser::parseTasks(*tasks));

    std::optional<QString> cpu;
    if (given)
        cpu = MonitorParser::cpuCommandOutput(*top);
    else
        cpu = co_await run(cpuCommand, Decoding::Strict);
    if (!alive() || !cpu)
        co_return;
    const std::optional<double> allCpu = MonitorParser::parseAllCpu(*cpu);
    if (!allCpu)
        co_return;
    // A frame of a `top` that just started measured an instant, not a load:
    // the last real figures stay, and without any the figures are pending.
    const bool pending = given && m_loop && !m_loop->lastCycleTopSettled();
    const std::optional<CpuFigures> shown = m_termInfo->parsedData().cpu;
    if (!pending || !shown || shown->pending)
        m_termInfo->setCpu(
            CpuFigures{cpuTimes.user, cpuTimes.system, cpuTimes.idle, *allCpu, pending});

    // The loop reads /proc/meminfo, which is all `free` reads, and the text
    // `free -m` would print is rebuilt from it.
    std::optional<QString> free;
    if (given) {
        const auto meminfo =
            co_await fetch(QString(), Decoding::Strict, given, QStringLiteral("mem"));
        if (!alive() || !meminfo)
            co_return;
        free = MonitorParser::freeCommandOutput(*meminfo);
    } else {
        free = co_await run(QStringLiteral("free -m"), Decoding::Strict);
    }
    if (!alive() || !free)
        co_return;
    m_termInfo->setMemory(MonitorParser::parseMemory(*free));
    m_termInfo->setMonitorReady();
}

void ServerMonitor::storeNetworkSample(const QString &procNetDev, const QString &name)
{
    const auto counters = MonitorParser::interfaceCounters(procNetDev, name);
    if (!counters) {
        qCInfo(lcMonitor) << "No match found for enp1s0f0 data";
        return;
    }
    NetTraffic net;
    net.initialReceived = counters->received;
    net.initialTransmitted = counters->transmitted;
    net.interfaceName = name;
    net.ratesPending = true;
    // A rate is the step between two readings of one interface's counters;
    // after another interface was chosen, or a counter that went back (a
    // 32-bit wrap, a driver reset), this reading only starts the next rate.
    const std::optional<NetTraffic> previous = m_termInfo->net();
    if (previous && previous->interfaceName == name &&
        counters->received >= previous->initialReceived &&
        counters->transmitted >= previous->initialTransmitted) {
        net.receivedRate = counters->received - previous->initialReceived;
        net.transmittedRate = counters->transmitted - previous->initialTransmitted;
        net.ratesPending = false;
    }
    m_termInfo->setNet(net);
}

QCoro::Task<> ServerMonitor::getBigFile()
{
    QPointer<ServerMonitor> self(this);
    auto alive = [&] { return self && mayWrite(); };
    // The step has its own name so that a cycle's "pwd" still in flight does not turn the search
    // away, nor the reverse.
    const auto pwd = co_await run(QStringLiteral("pwd"), Decoding::Strict, stepLimits(),
                                  QStringLiteral("big files: pwd"));
    if (!alive() || !pwd)
        co_return;
    m_loginDirectory = pwd->trimmed();
    const auto found =
        co_await run(bigFileCommand(m_loginDirectory), Decoding::Lenient, bigFileLimits());
    if (!alive() || !found)
        co_return;
    m_termInfo->setBigFiles(MonitorParser::parseBigFiles(*found));
}
