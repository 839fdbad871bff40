/*
 * Opens a session channel and prepares it step by step: pseudo-terminal, variables, agent and X11
 * forwarding, then the shell or command. Each request is awaited before the next is sent, and the
 * one that starts the program comes last so that the others are settled by then. A failed
 * pseudo-terminal or start request ends open() with its error, while refused variables are
 * collected and failed forwarding is signalled on the connection. resize() later updates the same
 * stored terminal settings.
 */
#include "ssh/ssh_shell_channel.h"

#include "core/logging.h"
#include "ssh/ssh_connection.h"

#include <libssh/libssh.h>

SshShellChannel::SshShellChannel(SshConnection *connection)
    : SshChannel(connection)
{}

QCoro::Task<SshError> SshShellChannel::open(SshPtyRequest pty, QString command,
                                            Environment environment)
{
    // Arguments of co_await calls are kept in named variables: GCC 12
    // destroys some temporaries of a co_await expression twice.
    m_pty = pty;
    SshError error = co_await openSession();
    if (error) {
        co_return error;
    }
    // The request lambdas capture their byte arrays by value, so the pointers given to libssh stay
    // valid for as long as the request may run.
    const QByteArray term = pty.term.toLatin1();
    const int cols = pty.cols;
    const int rows = pty.rows;
    // libssh 0.10 sends zero pixel sizes; character sizes are what terminals use.
    std::function<int(ssh_channel_struct *)> ptyRequest = [term, cols,
                                                           rows](ssh_channel_struct *ch) {
        return ssh_channel_request_pty_size(ch, term.constData(), cols, rows);
    };
    QString what = QStringLiteral("the pseudo-terminal");
    error = co_await runRequest(std::move(ptyRequest), what);
    if (error) {
        co_return error;
    }
    // Starts empty so that the list describes this call alone.
    m_refusedEnvironment.clear();
    // The caller's variables go first, then those of the pty request; a name in both is requested
    // twice, and if refused twice is listed twice.
    Environment variables = environment;
    for (const auto &variable : pty.environment)
        variables.append({variable.first, variable.second});
    for (const auto &[name, value] : variables) {
        std::function<int(ssh_channel_struct *)> envRequest = [name,
                                                               value](ssh_channel_struct *ch) {
            return ssh_channel_request_env(ch, name.constData(), value.constData());
        };
        what = QStringLiteral("the variable %1").arg(QString::fromLatin1(name));
        // Kind Channel is what counts as a refusal here. An error of another kind ends open()
        // before the shell is asked for.
        error = co_await runRequest(std::move(envRequest), what);
        // A refused variable is the server's choice; the shell starts without it.
        if (error && error.kind() != SshError::Kind::Channel) {
            co_return error;
        }
        if (error)
            m_refusedEnvironment.append(name);
    }
    // Refused forwarding leaves the shell as it is, as with OpenSSH: the
    // connection tells whoever asked.
    const SshShellForwarding forwarding =
        connection() ? connection()->shellForwarding() : SshShellForwarding();
    // Without a connection the defaults apply, which have both kinds of forwarding off, so neither
    // request is made.
    if (forwarding.agent) {
        std::function<int(ssh_channel_struct *)> agentRequest = [](ssh_channel_struct *ch) {
            return ssh_channel_request_auth_agent(ch);
        };
        what = QStringLiteral("agent forwarding");
        const SshError refused = co_await runRequest(std::move(agentRequest), what);
        // The connection is looked up again because it may have gone away while the request was
        // awaited.
        if (refused && connection())
            emit connection()->forwardingRefused(what, refused.message());
    }
    if (forwarding.x11) {
        const QByteArray protocol = forwarding.x11Protocol;
        const QByteArray cookie = forwarding.x11FakeCookieHex;
        const int screen = forwarding.x11Screen;
        std::function<int(ssh_channel_struct *)> x11Request = [protocol, cookie,
                                                               screen](ssh_channel_struct *ch) {
            // The 0 is libssh's single-connection flag: the server may forward more than one X11
            // connection.
            return ssh_channel_request_x11(ch, 0, protocol.constData(), cookie.constData(), screen);
        };
        what = QStringLiteral("X11 forwarding");
        const SshError refused = co_await runRequest(std::move(x11Request), what);
        if (refused && connection())
            emit connection()->forwardingRefused(what, refused.message());
    }
    // Forwarding errors do not end open(), so a channel lost during those requests is caught here,
    // before the shell is requested on it.
    if (!handle())
        co_return SshError(SshError::Kind::Socket, QStringLiteral("Connection closed"));
    // The choice is made on the encoded command: "" requests a shell, "uptime" an exec of that
    // line.
    const QByteArray line = command.toUtf8();
    std::function<int(ssh_channel_struct *)> shellRequest = [line](ssh_channel_struct *ch) {
        return line.isEmpty() ? ssh_channel_request_shell(ch)
                              : ssh_channel_request_exec(ch, line.constData());
    };
    what = line.isEmpty() ? QStringLiteral("the shell") : QStringLiteral("the command");
    error = co_await runRequest(std::move(shellRequest), what);
    co_return error;
}

void SshShellChannel::resize(int cols, int rows, int pixelWidth, int pixelHeight)
{
    // Stored before the check below, so cols() and rows() give the latest size even when the
    // channel is not open and nothing can be sent.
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
