/*
 * Runs one remote command from channel opening to exit status as a single coroutine. Output
 * arrives through a signal while the coroutine waits, and a deadline timer runs beside it. Either
 * limit sets its flag and abandons the channel, which ends the wait; the coroutine then reads the
 * flags to tell a cut-off from a normal end.
 */
#include "ssh/ssh_exec_channel.h"

#include "core/logging.h"
#include "ssh/ssh_connection.h"

#include <libssh/libssh.h>

SshExecChannel::SshExecChannel(SshConnection *connection)
    : SshChannel(connection)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        abandon();
    });
    connect(this, &SshChannel::dataReceived, this, [this](const QByteArray &data) {
        // Chunks that still arrive after the cut-off must not refill the cleared buffer.
        if (m_tooLarge)
            return;
        m_output.append(data);
        // The limit is inclusive: with 4194304, exactly that many bytes pass and one more cuts the
        // command off.
        if (m_output.size() > m_maxOutput) {
            m_tooLarge = true;
            m_output.clear();
            abandon();
        }
    });
}

QCoro::Task<SshResult<SshExecResult>> SshExecChannel::run(QString command, SshExecLimits limits)
{
    // The connection may be destroyed while this coroutine is suspended; the guarded pointer then
    // reads null.
    QPointer<SshConnection> connection = this->connection();
    m_maxOutput = limits.maxOutput;
    // One timer spans opening, request and run together, so a slow open leaves the command less
    // time.
    m_deadline.start(limits.timeout);
    // Which limit cut the command off, if one did; checked after every wait
    // because cutting off ends the waits below with a closed channel.
    const auto limitError = [&]() -> SshError {
        if (m_tooLarge) {
            qCWarning(lcSsh) << "a command printed more than" << m_maxOutput
                             << "bytes and was cut off";
            return SshError(
                SshError::Kind::Channel,
                QStringLiteral("The command printed more than %1 bytes").arg(m_maxOutput));
        }
        if (m_timedOut) {
            qCWarning(lcSsh) << "a command ran longer than" << limits.timeout.count()
                             << "ms and was cut off";
            // Dividing as double keeps fractions: 2500 ms reads as 2.5 s, not 2.
            return SshError(SshError::Kind::Channel,
                            QStringLiteral("The command did not finish within %1 s")
                                .arg(double(limits.timeout.count()) / 1000.0));
        }
        return SshError();
    };

    SshError error = co_await openSession();
    if (SshError limit = limitError())
        co_return limit;
    if (error) {
        co_return error;
    }
    const QByteArray line = command.toUtf8();
    std::function<int(ssh_channel_struct *)> request = [line](ssh_channel_struct *ch) {
        return ssh_channel_request_exec(ch, line.constData());
    };
    const QString what = QStringLiteral("the command");
    error = co_await runRequest(std::move(request), what);
    if (SshError limit = limitError())
        co_return limit;
    if (error) {
        co_return error;
    }
    // Nothing is ever typed into a command run this way.
    sendEof();
    // A wake-up means only that something moved on the connection, so the channel is tested again
    // each time.
    while (isOpen()) {
        if (!connection) {
            co_return SshError(SshError::Kind::Socket, QStringLiteral("Connection closed"));
        }
        co_await connection->waitForActivity();
    }
    m_deadline.stop();
    if (SshError limit = limitError())
        co_return limit;
    // A status received before the connection closed still counts as a result. On a live
    // connection a missing status is returned as a negative number, not as an error.
    if (connection && connection->state() == SshConnection::State::Closed && exitStatus() < 0) {
        co_return SshError(SshError::Kind::Socket,
                           QStringLiteral("Connection closed while the command ran"));
    }
    co_return SshExecResult{m_output, exitStatus()};
}
