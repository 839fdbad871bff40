/*
 * Runs one command under a pseudo-terminal in three awaited steps: open the session, request the
 * terminal, start the command. The first error ends the sequence and is returned.
 */
#include "pty_command_channel.h"

#include <libssh/libssh.h>

PtyCommandChannel::PtyCommandChannel(SshConnection *connection)
    : SshChannel(connection)
{}

QCoro::Task<SshError> PtyCommandChannel::start(QString command, SshPtyRequest pty)
{
    SshError error = co_await openSession();
    if (error) {
        co_return error;
    }
    // Arguments of co_await calls stay in named variables (GCC 12 destroys
    // some temporaries of a co_await expression twice).
    const QByteArray term = pty.term.toLatin1();
    const int cols = pty.cols;
    const int rows = pty.rows;
    // The lambda owns a copy of the terminal name, so the pointer given to libssh is valid
    // whenever the request runs.
    std::function<int(ssh_channel_struct *)> ptyRequest = [term, cols,
                                                           rows](ssh_channel_struct *ch) {
        return ssh_channel_request_pty_size(ch, term.constData(), cols, rows);
    };
    QString what = QStringLiteral("the pseudo-terminal");
    // The terminal must be granted before the exec request, or the command would start without
    // one.
    error = co_await runRequest(std::move(ptyRequest), what);
    if (error) {
        co_return error;
    }
    const QByteArray line = command.toUtf8();
    std::function<int(ssh_channel_struct *)> execRequest = [line](ssh_channel_struct *ch) {
        return ssh_channel_request_exec(ch, line.constData());
    };
    what = QStringLiteral("the command");
    error = co_await runRequest(std::move(execRequest), what);
    co_return error;
}
