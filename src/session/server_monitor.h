#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class TermInfoMap;

// Samples a connected server: each cycle runs the monitor's commands over
// command channels of the session's SSH connection, reads the figures and
// writes them into the session's termInfo entry step by step. Cycles are not
// serialised against each other; each write is one whole value.
class ServerMonitor : public QObject
{
    Q_OBJECT
public:
    // Runs one command on its own channel and yields its standard output, or
    // nothing when the channel or the command failed.
    using CommandRunner = std::function<QCoro::Task<std::optional<QByteArray>>(QString command)>;

    // The commands, exactly as they are sent.
    static const QString tasksCommand;
    static const QString cpuCommand;

    ServerMonitor(QString title, TermInfoMap *termInfo, CommandRunner runner,
                  std::function<bool()> connected, QObject *parent = nullptr);

    // The tab title may change when a session is renamed.
    void setTitle(const QString &title) { m_title = title; }
    QString title() const { return m_title; }

    // The folder a command channel starts in (the user's login folder), as
    // the first "pwd" reported it; empty until then.
    QString loginDirectory() const { return m_loginDirectory; }

    // One monitor cycle; returns at the first failing step.
    QCoro::Task<> getSystemInfo();

    // Replaces "BigFiles" with the ten biggest files under the login folder.
    QCoro::Task<> getBigFile();

    // The big-file search command for a folder, the folder quoted for the shell.
    static QString bigFileCommand(const QString &directory);

private:
    enum class Decoding
    {
        Strict,
        Lenient
    };
    QCoro::Task<std::optional<QString>> run(QString command, Decoding decoding);
    void storeNetworkSample(const QString &procNetDev);

    QString m_title;
    QPointer<TermInfoMap> m_termInfo;
    CommandRunner m_runner;
    std::function<bool()> m_connected;
    bool m_firstCycleStarted = false;
    QString m_loginDirectory;
};
