/*
 * Runs the server binary as a child process. start() launches it on a port the system picks, then
 * polls its error log until the listening line gives that port, the process ends or 30 seconds
 * pass. stop() asks the process to exit and kills it after 10 seconds, while kill() ends it at
 * once. admin() runs a separate one-off process and leaves the one from start() alone.
 */
#include "server_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

ServerProcess::~ServerProcess()
{
    stop();
}

bool ServerProcess::start(const std::string &databaseUri, const QStringList &arguments,
                          const QStringList &environment, QString *why)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRUN_SERVER_DATA_DIR", m_dir.filePath("data"));
    // Applied after the data directory, so a pair can replace it. The first '=' splits: "A=b=c"
    // sets A to "b=c".
    for (const QString &pair : environment)
        env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    m_process.setProcessEnvironment(env);
    // The file is truncated for each start, so a restart cannot take the port from the previous
    // run's line.
    m_process.setStandardErrorFile(m_dir.filePath("server.log"));
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(KESTRUN_SERVER_BINARY, QStringList{"--listen", "127.0.0.1:0", "--db",
                                                       QString::fromStdString(databaseUri)} +
                                               arguments);
    if (!m_process.waitForStarted(10000)) {
        *why = "kestrun-server did not start: " + m_process.errorString();
        return false;
    }
    static const QRegularExpression listening("listening on 127\\.0\\.0\\.1:(\\d+)");
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        const auto match = listening.match(QString::fromUtf8(log()));
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            return true;
        }
        // This wait also paces the loop: up to 20 ms pass before the log is read again.
        if (m_process.waitForFinished(20)) {
            *why = "kestrun-server ended at start: " + QString::fromUtf8(log());
            return false;
        }
    }
    *why = "kestrun-server does not listen: " + QString::fromUtf8(log());
    return false;
}

void ServerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void ServerProcess::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(10000);
}

QByteArray ServerProcess::log() const
{
    QFile file(m_dir.filePath("server.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int ServerProcess::admin(const std::string &databaseUri, const QStringList &command,
                         const QByteArray &input, QByteArray *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(KESTRUN_SERVER_BINARY,
                  QStringList{"--db", QString::fromStdString(databaseUri)} + command);
    if (!process.waitForStarted(10000))
        return -1;
    process.write(input);
    // Gives the command end-of-input, so one that reads to the end does not block.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = process.readAll();
    // After a crash the exit code means nothing, so the result is -1, as for a failed start or a
    // timeout.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
