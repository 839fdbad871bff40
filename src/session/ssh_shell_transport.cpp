/*
 * Forwards a terminal's writes, size changes and queue queries to an SSH shell channel, and passes
 * the channel's output and closing back as the transport's own signals.
 */
#include "session/ssh_shell_transport.h"

#include "ssh/ssh_connection.h"
#include "ssh/ssh_shell_channel.h"

SshShellTransport::SshShellTransport(SshShellChannel *channel, QObject *parent)
    : ShellTransport(parent)
    , m_channel(channel)
{
    connect(channel, &SshChannel::dataReceived, this, &ShellTransport::output);
    // When the channel object is already gone, the exit status is reported as -1.
    connect(channel, &SshChannel::closed, this,
            [this] { emit closed(m_channel ? m_channel->exitStatus() : -1); });
}

void SshShellTransport::write(const QByteArray &bytes)
{
    if (m_channel)
        m_channel->write(bytes);
}

void SshShellTransport::resize(int cols, int rows, int pixelWidth, int pixelHeight)
{
    if (m_channel)
        m_channel->resize(cols, rows, pixelWidth, pixelHeight);
}

qint64 SshShellTransport::bytesToWrite() const
{
    return m_channel ? m_channel->bytesToWrite() : 0;
}
