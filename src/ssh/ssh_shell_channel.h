#pragma once

#include "ssh/ssh_channel.h"
#include "ssh/ssh_pty_request.h"

#include <QList>
#include <QPair>

// An interactive shell with a pseudo-terminal, or one command run with a
// pseudo-terminal (as `ssh -t HOST COMMAND` does): the server runs it through
// the user's shell without a login, and the channel closes when it ends.
class SshShellChannel : public SshChannel
{
    Q_OBJECT

public:
    explicit SshShellChannel(SshConnection *connection);

    // Variables asked for with "env" requests before the shell starts.
    using Environment = QList<QPair<QByteArray, QByteArray>>;

    // An empty command asks for the user's login shell. A server takes only
    // the variables its configuration accepts (OpenSSH: AcceptEnv); one it
    // refuses leaves the shell without it and is no error.
    QCoro::Task<SshError> open(SshPtyRequest pty, QString command = {},
                               Environment environment = {});
    // Tells the server the terminal's new size (a window-change request).
    void resize(int cols, int rows, int pixelWidth = 0, int pixelHeight = 0);

    int cols() const { return m_pty.cols; }
    int rows() const { return m_pty.rows; }
    // The names of the requested variables the server did not set.
    QList<QByteArray> refusedEnvironment() const { return m_refusedEnvironment; }

private:
    SshPtyRequest m_pty;
    QList<QByteArray> m_refusedEnvironment;
};
