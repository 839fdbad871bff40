#pragma once

#include "session/monitor_loop.h"
#include "ssh/ssh_exec_limits.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <chrono>
#include <functional>
#include <optional>

class QTimer;
class TermInfo;

// Samples a connected server every interval (its own timer): each cycle fetches the output of the
// monitor's commands, reads the figures and writes them into the session's TermInfo step by step;
// each write is one whole value.
//
// The outputs come from one long-lived loop on the server (MonitorLoop) once
// useLoop() gave it a connection; there cycles follow each other, and a
// timer tick while one is still out is skipped. Otherwise, and on a server
// the loop cannot run on, each command runs on a command channel of its own
// and cycles are not serialised against each other. A step whose command from
// the previous cycle is still running is not started again (the cycle ends
// there), so a server that never answers costs one channel per step, not one
// more every cycle.
class ServerMonitor : public QObject
{
    Q_OBJECT
public:
    // Runs one command on its own channel within the limits and yields its
    // standard output, or nothing when the channel or the command failed.
    using CommandRunner = std::function<QCoro::Task<std::optional<QByteArray>>(
        QString command, SshExecLimits limits)>;

    // The commands, exactly as they are sent.
    static const QString tasksCommand;
    static const QString cpuCommand;

    ServerMonitor(TermInfo *termInfo, CommandRunner runner, std::function<bool()> connected,
                  QObject *parent = nullptr);
    ~ServerMonitor() override;

    // The pause between cycles (2 s unless set), read by each start().
    static void setInterval(std::chrono::milliseconds interval);
    static std::chrono::milliseconds interval();

    // One cycle now, then one every interval; a second call starts the
    // count again (a reconnect), it never adds a timer.
    void start();
    QTimer *timer() const { return m_timer; }

    // The limits of each cycle step (4 MiB, 10 s unless set) and of the
    // big-file search, which walks the whole login folder (4 MiB, 2 min).
    static void setStepLimits(SshExecLimits limits);
    static SshExecLimits stepLimits();
    static SshExecLimits bigFileLimits();

    // The folder a command channel starts in (the user's login folder), as
    // the first "pwd" reported it; empty until then.
    QString loginDirectory() const { return m_loginDirectory; }

    // Fetches the cycles' outputs through one long-lived loop on the
    // connection that `connection` yields at each cycle.
    void useLoop(MonitorLoop::ConnectionSource connection);
    MonitorLoop *loop() const { return m_loop; }
    // The value the session's shell carries in its environment
    // (MonitorLoop::shellMarkerVariable()), so each cycle reads that
    // shell's folder (shellDirectoryRead).
    void setShellMarker(const QByteArray &marker);

    // Reads the shell's folder now, outside the cycle (after a command line
    // was confirmed). False when the loop could not take the request (busy,
    // not running): the caller may try again a little later.
    QCoro::Task<bool> probeShellDirectory();

    // One monitor cycle; returns at the first failing step.
    QCoro::Task<> getSystemInfo();

    // The session's tab closed: no more cycles start, cycles and searches
    // still running end at their next step and write nothing more; the
    // loop's channel ends.
    void stop();
    bool isStopped() const { return m_stopped; }

    // Replaces "BigFiles" with the ten biggest files under the login folder.
    QCoro::Task<> getBigFile();

    // The big-file search command for a folder, the folder quoted for the shell.
    static QString bigFileCommand(const QString &directory);

signals:
    // The folder of the session shell's foreground job, as the server's
    // /proc has it; read each cycle once the loop found the shell.
    void shellDirectoryRead(const QString &path);

private:
    enum class Decoding
    {
        Strict,
        Lenient
    };
    // Steps are told apart by their command; `step` names one that shares
    // its command with another (the big-file search's "pwd").
    QCoro::Task<std::optional<QString>> run(QString command, Decoding decoding,
                                            SshExecLimits limits = stepLimits(),
                                            QString step = QString());
    // A step's output: from the loop's cycle when there is one (under the
    // loop's name for the command), otherwise from a channel of its own.
    QCoro::Task<std::optional<QString>> fetch(QString command, Decoding decoding,
                                              std::optional<quint64> loopCycle, QString name);
    static std::optional<QString> decode(const QByteArray &output, Decoding decoding);
    void startCycle();
    void reportShellDirectory(const std::optional<QByteArray> &output);
    void storeNetworkSample(const QString &procNetDev, const QString &name);

    // Whether a cycle or search that awaited may write on.
    bool mayWrite() const;

    QPointer<TermInfo> m_termInfo;
    QPointer<MonitorLoop> m_loop;
    QTimer *m_timer;
    CommandRunner m_runner;
    std::function<bool()> m_connected;
    QSet<QString> m_runningSteps;
    bool m_firstCycleStarted = false;
    bool m_stopped = false;
    QString m_loginDirectory;
    QByteArray m_shellMarker;
};
