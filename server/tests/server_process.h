#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

// The real kestrun-server program on a free loopback port (it binds port 0
// and logs the port it got), with its log in a file the test can read.
class ServerProcess
{
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // `environment` adds KESTRUN_SERVER_… settings; false with the log when
    // the server did not come up.
    bool start(const std::string &databaseUri, const QStringList &arguments,
               const QStringList &environment, QString *why);
    void stop();
    // SIGKILL: no orderly shutdown, as in a crash or an OOM kill.
    void kill();
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    int port() const { return m_port; }
    QByteArray log() const;

    // One admin command (`user add …`) against the database; returns the exit
    // code, with standard output and error in `output`.
    static int admin(const std::string &databaseUri, const QStringList &command,
                     const QByteArray &input, QByteArray *output = nullptr);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};
