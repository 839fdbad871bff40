#pragma once

#include "ssh/ssh_channel.h"
#include "ssh/ssh_pty_request.h"

// An interactive shell with a pseudo-terminal.
class SshShellChannel : public SshChannel
{
    Q_OBJECT

public:
    explicit SshShellChannel(SshConnection *connection);

    QCoro::Task<SshError> open(SshPtyRequest pty);
    // Tells the server the terminal's new size (a window-change request).
    void resize(int cols, int rows, int pixelWidth = 0, int pixelHeight = 0);

    int cols() const { return m_pty.cols; }
    int rows() const { return m_pty.rows; }

private:
    SshPtyRequest m_pty;
};
