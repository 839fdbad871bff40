#include "session/monitor_loop.h"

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
    // Waiting cycles see m_closing and end; their owner is going too.
    m_changes.wakeAll();
}

void MonitorLoop::setShellCommand(const QString &command)
{
    shellCommand() = command;
}

QByteArray MonitorLoop::script(const QByteArray &token)
{
    // One brace group, so sh has read all of it before the loop takes over
    // the channel's input for its requests. Every command gets /dev/null as
    // input and loses its standard error, as on a channel of its own.
    // Each process started costs the server more than the command's own
    // work, so the loop starts four per cycle: "pwd" and /proc/net/dev are
    // read by sh itself, and the task counts come from `top`'s table.
    QByteArray s = "{\n"
                   "exec 3<&0 </dev/null 2>/dev/null\n"
                   "m=" +
                   token +
                   "\n"
                   "b() { printf '%s B %s\\n' \"$m\" \"$1\"; }\n"
                   "e() { printf '\\n%s E %s %s\\n' \"$m\" \"$1\" \"$2\"; }\n"
                   "printf '%s H\\n' \"$m\"\n"
                   "while read -r x <&3; do\n"
                   "b pwd; pwd; e pwd $?\n"
                   "b df; df; e df $?\n"
                   "b net; s=1; if [ -r /proc/net/dev ]; then\n"
                   "while IFS= read -r l; do printf '%s\\n' \"$l\"; done </proc/net/dev; s=$?; fi\n"
                   "e net $s\n"
                   "b top; top -b -n 1; e top $?\n"
                   "b free; free -m; e free $?\n"
                   "printf '%s C\\n' \"$m\"\n"
                   "done\n"
                   "}\n";
    return s;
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
        m_connection = connection;
        m_state = State::Idle;
        m_backOff = kFirstBackOff;
        m_retryAt = QDeadlineTimer();
        m_channelsStarted = 0;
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
    const quint64 ticket = ++m_requested;
    m_cycleRunning = true;
    m_outputs.clear();
    m_progress.start(m_limits.timeout + kProgressSlack);
    m_channel->write(QByteArrayLiteral("\n"));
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
    m_cycleRunning = false;
    wakeLater();
}

void MonitorLoop::wakeLater()
{
    // Waiters resume from the event loop, never inside the channel's read.
    QMetaObject::invokeMethod(
        this, [this] { m_changes.wakeAll(); }, Qt::QueuedConnection);
}
