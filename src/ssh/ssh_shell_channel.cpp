#include "ssh/ssh_shell_channel.h"

#include "core/logging.h"
#include "ssh/ssh_connection.h"

#include <libssh/libssh.h>

SshShellChannel::SshShellChannel(SshConnection *connection)
    : SshChannel(connection)
{}

QCoro::Task<SshError> SshShellChannel::open(SshPtyRequest pty)
{
    m_pty = pty;
    if (auto error = co_await openSession()) {
        co_return error;
    }
    const QByteArray term = pty.term.toLatin1();
    // libssh 0.10 sends zero pixel sizes; character sizes are what terminals use.
    if (auto error = co_await runRequest(
            [term, pty](ssh_channel_struct *ch) {
                return ssh_channel_request_pty_size(ch, term.constData(), pty.cols, pty.rows);
            },
            QStringLiteral("the pseudo-terminal"))) {
        co_return error;
    }
    co_return co_await runRequest(
        [](ssh_channel_struct *ch) { return ssh_channel_request_shell(ch); },
        QStringLiteral("the shell"));
}

void SshShellChannel::resize(int cols, int rows, int pixelWidth, int pixelHeight)
{
    m_pty.cols = cols;
    m_pty.rows = rows;
    m_pty.pixelWidth = pixelWidth;
    m_pty.pixelHeight = pixelHeight;
    if (!handle() || !isOpen()) {
        return;
    }
    // A window change asks for no reply, so this never waits.
    if (ssh_channel_change_pty_size(handle(), cols, rows) == SSH_ERROR) {
        qCWarning(lcSsh) << "window-size change failed";
    }
    if (connection()) {
        connection()->requestPump();
    }
}
