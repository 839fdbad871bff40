#pragma once

#include "ssh/ssh_channel.h"
#include "ssh/ssh_exec_limits.h"
#include "ssh/ssh_exec_result.h"
#include "ssh/ssh_result.h"

#include <QTimer>

// Runs one command on its own channel and collects its standard output;
// standard error is dropped. Many may run at once on one connection. A command
// that outgrows its output limit or its time is cut off: the channel closes
// and the run fails.
class SshExecChannel : public SshChannel
{
    Q_OBJECT

public:
    explicit SshExecChannel(SshConnection *connection);

    // Resolves once the command ended and the channel closed.
    QCoro::Task<SshResult<SshExecResult>> run(QString command, SshExecLimits limits = {});

private:
    QByteArray m_output;
    qsizetype m_maxOutput = 0;
    bool m_tooLarge = false;
    bool m_timedOut = false;
    QTimer m_deadline;
};
