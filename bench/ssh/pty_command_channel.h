#pragma once

#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_pty_request.h"

// One command run on a channel with a pseudo-terminal, as `ssh -tt HOST CMD`
// does: the server runs it through the user's shell without a login, and its
// output passes the pty's line discipline. The shell benchmark compares the
// two clients on exactly this.
class PtyCommandChannel : public SshChannel
{
    Q_OBJECT

public:
    explicit PtyCommandChannel(SshConnection *connection);

    // Opens the channel, asks for the pty and starts the command.
    QCoro::Task<SshError> start(QString command, SshPtyRequest pty = {});
};
