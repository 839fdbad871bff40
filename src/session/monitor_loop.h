#pragma once

#include "async/wait_queue.h"
#include "session/monitor_stream_splitter.h"
#include "session/top_frame_reader.h"
#include "ssh/ssh_exec_limits.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class SshCommandChannel;
class SshConnection;
class SshError;

// The monitor's commands on one long-lived command channel: a small POSIX sh
// loop on the server runs them once per request and frames their output
// (MonitorStreamSplitter). Starting a session and a shell for every command
// costs the server far more than the commands themselves.
//
// Bounds: a block larger than the output limit ends the channel (which stops
// the command that floods it), and a cycle without progress for longer than
// the time limit ends it too (a command that hangs is left to end on its
// own, as with a channel of its own; `timeout` around each command would
// cost the server more than the commands). A channel that ended is started
// again after a back-off that doubles up to a minute, so a command that
// always hangs leaves at most one more waiting process a minute. A server whose command channel
// cannot run the loop (no sh) is marked unsupported and the monitor runs its commands one channel
// each instead.
//
// `top` is the dearest command of a cycle, and most of its cost is starting
// up, so once the loop runs a second command channel keeps one `top` running
// in batch mode (TopFrameReader); cycles then take its latest frame and the
// loop starts no `top` of its own. Until the first frame, on a server whose
// `top` cannot do that (no wide batch lines) and while a stream that stalled,
// flooded or ended waits to be started again, each cycle runs `top` itself.
class MonitorLoop : public QObject
{
    Q_OBJECT
public:
    using ConnectionSource = std::function<SshConnection *()>;

    MonitorLoop(ConnectionSource connection, SshExecLimits limits, QObject *parent = nullptr);
    ~MonitorLoop() override;

    // The command that starts the loop's shell ("exec sh" unless set).
    static void setShellCommand(const QString &command);

    // The line sh runs on the top stream's channel (top in batch mode with
    // wide lines, every 2 s, unless set; an empty command restores that).
    static void setTopCommand(const QString &command);

    // The script sh runs; `token` frames its output.
    static QByteArray script(const QByteArray &token);

    // The environment variable whose value tells the session's shell from
    // the user's other processes on the server.
    static QByteArray shellMarkerVariable();
    // That value for this session (letters and digits; others are dropped).
    // Sent with every request, so a new one counts from the next cycle on.
    void setShellMarker(const QByteArray &marker);
    QByteArray shellMarker() const { return m_marker; }

    // The loop cannot run on this connection's server.
    bool isUnsupported() const { return m_state == State::Unsupported; }
    // A cycle (or the start) is on its way.
    bool isBusy() const { return m_cycleRunning || m_state == State::Starting; }
    // How many channels the loop has started on the current connection.
    int channelsStarted() const { return m_channelsStarted; }
    // Frames of a running `top` arrive on the second channel.
    bool isTopStreaming() const { return m_topState == TopState::Streaming; }
    // The server's `top` cannot be kept running this way.
    bool isTopStreamUnsupported() const { return m_topState == TopState::Unsupported; }
    // How many top streams the loop has started on the current connection.
    int topStreamsStarted() const { return m_topStreamsStarted; }
    // The latest cycle took `top` from the stream rather than running it.
    bool lastCycleTopStreamed() const { return m_cycleTopStreamed; }
    // The latest cycle's `top` frame holds CPU shares over a whole delay:
    // a streamed frame after the stream's first, or the second of the two
    // frames a cycle's own `top` prints (its first measured only the
    // instant since it started).
    bool lastCycleTopSettled() const { return m_cycleTopSettled; }

    // Asks the loop for one cycle, starting it when needed. Yields the
    // cycle's ticket, or nothing when no cycle runs (busy, backing off,
    // unsupported, gone).
    QCoro::Task<std::optional<quint64>> beginCycle();
    // Asks the running loop for the shell's folder only (output "cwd"): the
    // quick look after a command line was confirmed. Nothing when the loop
    // is not running or busy.
    QCoro::Task<std::optional<quint64>> beginShellFolderProbe();

    // One command's output in the cycle of `ticket` ("pwd", "df", "net",
    // "top", "mem" for /proc/meminfo, "cwd" for the shell's folder), as soon as it is there: the
    // steps of a cycle go on while later commands still run. Nothing when the command failed or the
    // cycle ended without it.
    QCoro::Task<std::optional<QByteArray>> output(quint64 ticket, QString name);

    // Ends the channel for good; pending cycles end without outputs.
    void shutdown();

private:
    enum class State
    {
        Idle,
        Starting,
        Running,
        Unsupported
    };

    QCoro::Task<bool> start(SshConnection *connection);
    void onData(const QByteArray &data);
    void onClosed();
    // The channel is given up; a running cycle ends with what it has.
    void fail(const char *why);
    void finishCycle();
    void dropChannel();
    void wakeLater();
    QByteArray requestLine(char kind) const;

    enum class TopState
    {
        Off,
        Starting,
        Streaming,
        Unsupported
    };
    void startTopIfDue();
    void onTopStarted(SshCommandChannel *channel, const SshError &error);
    void onTopData(const QByteArray &data);
    void onTopClosed();
    // The stream is given up for now and started again after a back-off.
    void failTop(const char *why);
    void dropTop();
    // The latest frame, when the stream delivers them in time.
    std::optional<QByteArray> freshTopFrame();

    ConnectionSource m_connectionSource;
    SshExecLimits m_limits;
    QPointer<SshConnection> m_connection;
    QPointer<SshCommandChannel> m_channel;
    std::unique_ptr<MonitorStreamSplitter> m_splitter;
    State m_state = State::Idle;
    bool m_cycleRunning = false;
    bool m_closing = false;
    quint64 m_requested = 0;
    QByteArray m_marker;
    // The running (or last) cycle's outputs; a failed command has an empty
    // entry.
    QHash<QString, std::optional<QByteArray>> m_outputs;
    QTimer m_progress;
    QDeadlineTimer m_retryAt;
    std::chrono::milliseconds m_backOff;
    int m_channelsStarted = 0;
    WaitQueue m_changes;

    QPointer<SshCommandChannel> m_topChannel;
    std::unique_ptr<TopFrameReader> m_topReader;
    TopState m_topState = TopState::Off;
    QElapsedTimer m_topSince;
    QDeadlineTimer m_topRetryAt;
    std::chrono::milliseconds m_topBackOff;
    int m_topStreamsStarted = 0;
    bool m_cycleTopStreamed = false;
    bool m_cycleTopSettled = false;
};
