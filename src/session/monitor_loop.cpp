#include "session/monitor_loop.h"

#include "async/start_owned.h"
#include "core/logging.h"
#include "ssh/ssh_command_channel.h"
#include "ssh/ssh_connection.h"

#include <QRandomGenerator>
#include <algorithm>

namespace {
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kFirstBackOff = 2s;
constexpr std::chrono::milliseconds kLongestBackOff = 60s;
// Beyond the time a command may take on the server, for its output to travel.
constexpr std::chrono::milliseconds kProgressSlack = 5s;

QString &shellCommand()
{
    static QString command = QStringLiteral("exec sh");
    return command;
}

// Wide lines, so a narrow COLUMNS in the server's environment cannot cut
// columns off the process table; stderr goes, so a top that cannot do this
// just ends.
const QString kTopCommand = QStringLiteral("exec top -b -d 2 -w 512 </dev/null 2>/dev/null");

QString &topCommand()
{
    static QString command = kTopCommand;
    return command;
}

QByteArray newToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return "kst" + QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}
} // namespace

MonitorLoop::MonitorLoop(ConnectionSource connection, SshExecLimits limits, QObject *parent)
    : QObject(parent)
    , m_connectionSource(std::move(connection))
    , m_limits(limits)
    , m_backOff(kFirstBackOff)
    , m_topBackOff(kFirstBackOff)
{
    m_progress.setSingleShot(true);
    connect(&m_progress, &QTimer::timeout, this, [this] {
        if (m_state == State::Starting) {
            // sh came up in time on every server that has one.
            qCInfo(lcMonitor) << "the monitor loop did not start; commands run one by one";
            dropChannel();
            m_state = State::Unsupported;
            wakeLater();
            return;
        }
        fail("the monitor loop made no progress");
    });
}

MonitorLoop::~MonitorLoop()
{
    m_closing = true;
    dropChannel();
    dropTop();
    // Waiting cycles see m_closing and end; their owner is going too.
    m_changes.wakeAll();
}

void MonitorLoop::setShellCommand(const QString &command)
{
    shellCommand() = command;
}

void MonitorLoop::setTopCommand(const QString &command)
{
    topCommand() = command.isEmpty() ? kTopCommand : command;
}

QByteArray MonitorLoop::script(const QByteArray &token)
{
    // One brace group, so sh has read all of it before the loop takes over
    // the channel's input for its requests. Every command gets /dev/null as
    // input and loses its standard error, as on a channel of its own.
    // Each process started costs the server more than the command's own
    // work, so the loop starts as few as it can: "pwd", /proc/net/dev and
    // /proc/meminfo are read by sh itself, the task counts come from `top`'s
    // table, and a request line "t" leaves `top` out (its frame comes from
    // the top stream).
    //
    // A request line's second word is the value the session's shell carries
    // in its environment (shellMarkerVariable()). "cwd" prints the folder of
    // that shell's foreground job, read from /proc: the shell is found once
    // (grep over the environments of the user's processes, or, when the
    // server refused the variable, the one process with a terminal among the
    // children of our own sshd, which serves the shell's channel too) and
    // kept by pid and start time, so a cycle costs a few reads in sh itself.
    // A foreground job whose folder cannot be read (another user's, after
    // `su`) prints nothing: the folder is unknown, not the shell's.
    // A request "c" runs only that step.
    QByteArray s =
        "{\n"
        "exec 3<&0 </dev/null 2>/dev/null\n"
        "m=" +
        token +
        "\n"
        "b() { printf '%s B %s\\n' \"$m\" \"$1\"; }\n"
        "e() { printf '\\n%s E %s %s\\n' \"$m\" \"$1\" \"$2\"; }\n"
        "h=$PWD; q=; qs=; qk=; z=0\n"
        // The fields of /proc/$1/stat after the command name.
        "st() { l=; read -r l </proc/$1/stat || return 1; l=${l##*) }; }\n"
        "fs() {\n"
        "q=; c=; n=0\n"
        "if [ -n \"$k\" ]; then\n"
        "for f in $(grep -lsF \"" +
        shellMarkerVariable() +
        "=$k\" /proc/[0-9]*/environ); do\n"
        "p=${f#/proc/}; c=\"$c ${p%/environ} \"; done\n"
        "for p in $c; do st $p || continue; set -- $l\n"
        "case $c in *\" $2 \"*) continue ;; esac\n"
        "if [ \"$2\" = \"$PPID\" ]; then q=$p; qs=${20}; n=1; break; fi\n"
        "q=$p; qs=${20}; n=$((n+1)); done\n"
        "fi\n"
        "if [ -z \"$c\" ]; then\n"
        "for p in /proc/[0-9]*; do p=${p#/proc/}; st $p || continue; set -- $l\n"
        "[ \"$2\" = \"$PPID\" ] && [ \"$5\" != 0 ] || continue\n"
        "q=$p; qs=${20}; n=$((n+1)); done\n"
        "fi\n"
        "[ $n = 1 ] || q=\n"
        "qk=$k; [ -n \"$q\" ]\n"
        "}\n"
        "w() {\n"
        "[ -r /proc/self/stat ] || return 1\n"
        "if [ -n \"$q\" ]; then st $q && set -- $l && [ \"${20}\" = \"$qs\" ] || q=; fi\n"
        "[ \"$qk\" = \"$k\" ] || { q=; z=0; }\n"
        // A shell not found is looked for again every tenth request.
        "if [ -z \"$q\" ]; then\n"
        "[ $z -gt 0 ] && { z=$((z-1)); return 1; }\n"
        "fs || { z=9; return 1; }\n"
        "fi\n"
        "st $q || return 1; set -- $l\n"
        "g=$q\n"
        "if [ \"$6\" -gt 0 ] 2>/dev/null && [ \"$6\" != \"$3\" ]; then g=$6; fi\n"
        "cd -P /proc/$g/cwd && pwd -P\n"
        "cd \"$h\"\n"
        "return 0\n"
        "}\n"
        "printf '%s H\\n' \"$m\"\n"
        "while read -r x k <&3; do\n"
        "case $x in c) b cwd; w; e cwd $?; printf '%s C\\n' \"$m\"; continue ;; esac\n"
        "b pwd; pwd; e pwd $?\n"
        "b cwd; w; e cwd $?\n"
        "b df; df; e df $?\n"
        "b net; s=1; if [ -r /proc/net/dev ]; then\n"
        "while IFS= read -r l; do printf '%s\\n' \"$l\"; done </proc/net/dev; s=$?; fi\n"
        "e net $s\n"
        "case $x in t) ;; *) b top; top -b -n 2 -d 1; e top $? ;; esac\n"
        "b mem; s=1; if [ -r /proc/meminfo ]; then\n"
        "while IFS= read -r l; do printf '%s\\n' \"$l\"; done </proc/meminfo; s=$?; fi\n"
        "e mem $s\n"
        "printf '%s C\\n' \"$m\"\n"
        "done\n"
        "}\n";
    return s;
}

QByteArray MonitorLoop::shellMarkerVariable()
{
    // Debian's and Ubuntu's sshd accept LC_* from every client out of the
    // box, and the C library ignores a category it does not know.
    return QByteArrayLiteral("LC_KESTRUN_SHELL");
}

void MonitorLoop::setShellMarker(const QByteArray &marker)
{
    // It goes into a request line and a grep pattern: letters and digits only.
    QByteArray clean;
    for (char c : marker)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            clean += c;
    m_marker = clean;
}

QByteArray MonitorLoop::requestLine(char kind) const
{
    QByteArray line(1, kind);
    if (!m_marker.isEmpty())
        line += ' ' + m_marker;
    return line + '\n';
}

QCoro::Task<std::optional<quint64>> MonitorLoop::beginCycle()
{
    QPointer<MonitorLoop> self(this);
    if (m_closing || isBusy())
        co_return std::nullopt;
    SshConnection *connection = m_connectionSource ? m_connectionSource() : nullptr;
    if (!connection)
        co_return std::nullopt;
    if (connection != m_connection) {
        // A new connection (a reconnect) gets a new loop and a fresh verdict.
        dropChannel();
        dropTop();
        m_connection = connection;
        m_state = State::Idle;
        m_backOff = kFirstBackOff;
        m_retryAt = QDeadlineTimer();
        m_channelsStarted = 0;
        m_topState = TopState::Off;
        m_topBackOff = kFirstBackOff;
        m_topRetryAt = QDeadlineTimer();
        m_topStreamsStarted = 0;
    }
    if (m_state == State::Unsupported)
        co_return std::nullopt;
    if (m_state == State::Idle) {
        if (!m_retryAt.hasExpired())
            co_return std::nullopt;
        const bool started = co_await start(connection);
        if (!self || m_closing || !started || !m_channel)
            co_return std::nullopt;
    }
    startTopIfDue();
    const quint64 ticket = ++m_requested;
    m_cycleRunning = true;
    m_outputs.clear();
    const std::optional<QByteArray> frame = freshTopFrame();
    m_cycleTopStreamed = frame.has_value();
    // A cycle's own top prints two frames, and the second one counts.
    m_cycleTopSettled = !frame || m_topReader->framesCompleted() >= 2;
    if (frame)
        m_outputs.insert(QStringLiteral("top"), *frame);
    m_progress.start(m_limits.timeout + kProgressSlack);
    m_channel->write(requestLine(frame ? 't' : '-'));
    co_return ticket;
}

QCoro::Task<std::optional<quint64>> MonitorLoop::beginShellFolderProbe()
{
    if (m_closing || isBusy() || m_state != State::Running || !m_channel)
        co_return std::nullopt;
    SshConnection *connection = m_connectionSource ? m_connectionSource() : nullptr;
    if (!connection || connection != m_connection)
        co_return std::nullopt;
    const quint64 ticket = ++m_requested;
    m_cycleRunning = true;
    m_outputs.clear();
    m_progress.start(m_limits.timeout + kProgressSlack);
    m_channel->write(requestLine('c'));
    co_return ticket;
}

QCoro::Task<std::optional<QByteArray>> MonitorLoop::output(quint64 ticket, QString name)
{
    QPointer<MonitorLoop> self(this);
    while (self && !m_closing && ticket == m_requested && m_cycleRunning &&
           !m_outputs.contains(name))
        co_await m_changes.wait();
    if (!self || m_closing || ticket != m_requested)
        co_return std::nullopt;
    co_return m_outputs.value(name);
}

QCoro::Task<bool> MonitorLoop::start(SshConnection *client)
{
    QPointer<MonitorLoop> self(this);
    QPointer<SshConnection> connection(client);
    m_state = State::Starting;
    const QByteArray token = newToken();
    m_splitter = std::make_unique<MonitorStreamSplitter>(token, m_limits.maxOutput);
    auto *channel = new SshCommandChannel(connection);
    m_channel = channel;
    ++m_channelsStarted;
    connect(channel, &SshChannel::dataReceived, this, &MonitorLoop::onData);
    connect(channel, &SshChannel::closed, this, &MonitorLoop::onClosed);
    m_progress.start(m_limits.timeout);
    // The login shell only has to start sh, whatever shell it is; the script
    // then comes on sh's input, so no shell has to take it apart as an argument.
    const SshError error = co_await channel->start(shellCommand());
    if (!self || m_closing)
        co_return false;
    if (m_state != State::Starting || m_channel != channel)
        co_return m_state == State::Running;
    if (error) {
        qCInfo(lcMonitor) << "the monitor loop's channel did not open:" << error.message();
        dropChannel();
        // A connection that is going away is no verdict on the server.
        const bool gone = !connection || connection->state() == SshConnection::State::Closed;
        m_state = gone ? State::Idle : State::Unsupported;
        m_retryAt.setRemainingTime(m_backOff);
        co_return false;
    }
    channel->write(script(token));
    while (self && !m_closing && m_state == State::Starting)
        co_await m_changes.wait();
    co_return self && !m_closing && m_state == State::Running;
}

void MonitorLoop::onData(const QByteArray &data)
{
    if (!m_splitter)
        return;
    const QList<MonitorStreamSplitter::Event> events = m_splitter->feed(data);
    for (const MonitorStreamSplitter::Event &event : events) {
        switch (event.kind) {
        case MonitorStreamSplitter::Event::Kind::Hello:
            if (m_state == State::Starting) {
                m_progress.stop();
                m_state = State::Running;
                wakeLater();
            }
            break;
        case MonitorStreamSplitter::Event::Kind::Block:
            if (!m_cycleRunning)
                break;
            m_progress.start(m_limits.timeout + kProgressSlack);
            // A failing command's output counts, as on a channel of its own.
            m_outputs.insert(QString::fromLatin1(event.name), event.output);
            wakeLater();
            break;
        case MonitorStreamSplitter::Event::Kind::CycleEnd:
            if (m_cycleRunning) {
                m_backOff = kFirstBackOff;
                finishCycle();
            }
            break;
        case MonitorStreamSplitter::Event::Kind::Overflow:
            qCWarning(lcMonitor) << "a monitor command printed more than" << m_limits.maxOutput
                                 << "bytes:" << event.name;
            fail("a command's output was too large");
            return;
        }
    }
}

void MonitorLoop::onClosed()
{
    if (m_state == State::Starting) {
        qCInfo(lcMonitor) << "the server ended the monitor loop at once; commands run one by one";
        dropChannel();
        m_state = State::Unsupported;
        wakeLater();
        return;
    }
    fail("the monitor loop's channel closed");
}

void MonitorLoop::fail(const char *why)
{
    qCInfo(lcMonitor) << why << "- starting it again in" << m_backOff.count() << "ms";
    dropChannel();
    m_state = State::Idle;
    m_retryAt.setRemainingTime(m_backOff);
    m_backOff = std::min(m_backOff * 2, kLongestBackOff);
    if (m_cycleRunning)
        finishCycle();
}

void MonitorLoop::finishCycle()
{
    m_progress.stop();
    m_cycleRunning = false;
    wakeLater();
}

void MonitorLoop::dropChannel()
{
    m_progress.stop();
    m_splitter.reset();
    if (SshCommandChannel *channel = m_channel) {
        m_channel = nullptr;
        disconnect(channel, nullptr, this, nullptr);
        channel->stop();
        channel->deleteLater();
    }
}

void MonitorLoop::shutdown()
{
    m_closing = true;
    dropChannel();
    dropTop();
    m_cycleRunning = false;
    wakeLater();
}

void MonitorLoop::wakeLater()
{
    // Waiters resume from the event loop, never inside the channel's read.
    QMetaObject::invokeMethod(
        this, [this] { m_changes.wakeAll(); }, Qt::QueuedConnection);
}

void MonitorLoop::startTopIfDue()
{
    if (m_closing || !m_connection || m_topState != TopState::Off || !m_topRetryAt.hasExpired())
        return;
    m_topState = TopState::Starting;
    m_topSince.start();
    m_topReader = std::make_unique<TopFrameReader>(m_limits.maxOutput);
    auto *channel = new SshCommandChannel(m_connection);
    m_topChannel = channel;
    ++m_topStreamsStarted;
    connect(channel, &SshChannel::dataReceived, this, &MonitorLoop::onTopData);
    connect(channel, &SshChannel::closed, this, &MonitorLoop::onTopClosed);
    QPointer<SshCommandChannel> started(channel);
    startOwned(
        this, channel->start(shellCommand()),
        [this, started](SshError error) {
            if (started)
                onTopStarted(started, error);
        },
        QStringLiteral("monitor top stream"));
}

void MonitorLoop::onTopStarted(SshCommandChannel *channel, const SshError &error)
{
    if (channel != m_topChannel || m_topState != TopState::Starting)
        return;
    if (error) {
        failTop("the top stream's channel did not open");
        return;
    }
    channel->write(topCommand().toUtf8() + '\n');
}

void MonitorLoop::onTopData(const QByteArray &data)
{
    if (!m_topReader)
        return;
    const bool newFrame = m_topReader->feed(data);
    if (m_topReader->overflowed()) {
        qCWarning(lcMonitor) << "a top frame was larger than" << m_limits.maxOutput << "bytes";
        failTop("the top stream flooded");
        return;
    }
    if (newFrame) {
        m_topState = TopState::Streaming;
        m_topSince.restart();
        m_topBackOff = kFirstBackOff;
    }
}

void MonitorLoop::onTopClosed()
{
    if (m_topState == TopState::Starting) {
        // top ended before its first frame: it cannot run this way here.
        qCInfo(lcMonitor) << "the server's top cannot be kept running; cycles run it themselves";
        dropTop();
        m_topState = TopState::Unsupported;
        return;
    }
    failTop("the top stream ended");
}

void MonitorLoop::failTop(const char *why)
{
    qCInfo(lcMonitor) << why << "- starting it again in" << m_topBackOff.count() << "ms";
    dropTop();
    m_topRetryAt.setRemainingTime(m_topBackOff);
    m_topBackOff = std::min(m_topBackOff * 2, kLongestBackOff);
}

void MonitorLoop::dropTop()
{
    m_topState = TopState::Off;
    m_topReader.reset();
    if (SshCommandChannel *channel = m_topChannel) {
        m_topChannel = nullptr;
        disconnect(channel, nullptr, this, nullptr);
        channel->stop();
        channel->deleteLater();
    }
}

std::optional<QByteArray> MonitorLoop::freshTopFrame()
{
    // A frame every 2 s; one older than a command may take means top stalls.
    const qint64 limit = (m_limits.timeout + kProgressSlack).count();
    if (m_topState == TopState::Starting && m_topSince.hasExpired(limit))
        failTop("the top stream sent no frame");
    if (m_topState != TopState::Streaming)
        return std::nullopt;
    if (m_topSince.hasExpired(limit)) {
        failTop("the top stream stalled");
        return std::nullopt;
    }
    return m_topReader->latestFrame();
}
