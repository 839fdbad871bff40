/*
 * Opens a session channel and asks the server to run one command on it. The exec request needs an
 * open session, so a failed open returns its error and requests nothing.
 */
#include "ssh/ssh_command_channel.h"

#include "ssh/ssh_connection.h"

#include <libssh/libssh.h>

SshCommandChannel::SshCommandChannel(SshConnection *connection)
    : SshChannel(connection)
{}

QCoro::Task<SshError> SshCommandChannel::start(QString command)
{
    SshError error = co_await openSession();
    if (error)
        co_return error;
    const QByteArray line = command.toUtf8();
    std::function<int(ssh_channel_struct *)> request = [line](ssh_channel_struct *ch) {
        return ssh_channel_request_exec(ch, line.constData());
    };
    const QString what = QStringLiteral("the command");
    error = co_await runRequest(std::move(request), what);
    co_return error;
}
