#pragma once

#include "session/shell_transport.h"

#include <QPointer>

class SshShellChannel;

// A shell channel seen as a terminal's transport. The connection keeps
// owning its channel; once the channel is gone, writes and size changes go
// nowhere.
class SshShellTransport : public ShellTransport
{
    Q_OBJECT

public:
    explicit SshShellTransport(SshShellChannel *channel, QObject *parent = nullptr);

    SshShellChannel *channel() const { return m_channel; }

    void write(const QByteArray &bytes) override;
    void resize(int cols, int rows, int pixelWidth, int pixelHeight) override;
    qint64 bytesToWrite() const override;

private:
    QPointer<SshShellChannel> m_channel;
};
