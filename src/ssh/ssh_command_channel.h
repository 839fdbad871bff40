#pragma once

#include "ssh/ssh_channel.h"

// A command on its own channel that keeps running: its standard output
// arrives as dataReceived while it runs and its standard input is the
// channel's write side. For long-lived helpers; a one-shot command with
// bounded output is SshExecChannel's job.
class SshCommandChannel : public SshChannel
{
    Q_OBJECT

public:
    explicit SshCommandChannel(SshConnection *connection);

    // Opens the channel and starts the command; resolves once it runs.
    QCoro::Task<SshError> start(QString command);

    // Gives the channel up at once, whatever state it is in.
    void stop() { abandon(); }
};
