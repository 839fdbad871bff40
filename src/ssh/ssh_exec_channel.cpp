#include "ssh/ssh_exec_channel.h"

#include "core/logging.h"
#include "ssh/ssh_connection.h"

#include <libssh/libssh.h>

SshExecChannel::SshExecChannel(SshConnection *connection)
    : SshChannel(connection)
{
    connect(this, &SshChannel::dataReceived, this,
            [this](const QByteArray &data) { m_output.append(data); });
}

QCoro::Task<SshResult<SshExecResult>> SshExecChannel::run(QString command)
{
    QPointer<SshConnection> connection = this->connection();
    SshError error = co_await openSession();
    if (error) {
        co_return error;
    }
    const QByteArray line = command.toUtf8();
    std::function<int(ssh_channel_struct *)> request = [line](ssh_channel_struct *ch) {
        return ssh_channel_request_exec(ch, line.constData());
    };
    const QString what = QStringLiteral("the command");
    error = co_await runRequest(std::move(request), what);
    if (error) {
        co_return error;
    }
    // Nothing is ever typed into a command run this way.
    sendEof();
    while (isOpen()) {
        if (!connection) {
            co_return SshError(SshError::Kind::Socket, QStringLiteral("Connection closed"));
        }
        co_await connection->waitForActivity();
    }
    if (connection && connection->state() == SshConnection::State::Closed && exitStatus() < 0) {
        co_return SshError(SshError::Kind::Socket,
                           QStringLiteral("Connection closed while the command ran"));
    }
    co_return SshExecResult{m_output, exitStatus()};
}
