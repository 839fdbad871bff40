#pragma once

#include "ssh/ssh_channel.h"
#include "ssh/ssh_exec_result.h"
#include "ssh/ssh_result.h"

// Runs one command on its own channel and collects its standard output;
// standard error is dropped. Many may run at once on one connection.
class SshExecChannel : public SshChannel
{
    Q_OBJECT

public:
    explicit SshExecChannel(SshConnection *connection);

    // Resolves once the command ended and the channel closed.
    QCoro::Task<SshResult<SshExecResult>> run(QString command);

private:
    QByteArray m_output;
};
