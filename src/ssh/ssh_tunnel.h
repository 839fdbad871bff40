#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

class QSocketNotifier;
class SshChannel;

// Joins a local stream socket to an SSH channel: what the socket's peer
// writes goes into the channel, what the channel delivers comes out at the
// peer. The socket is one end of a socket pair (another SSH connection runs
// over the channel as it would over TCP: a jump host) or a connection of its
// own (a forwarded port's client, the local agent, the X server). Neither
// side is read faster than the other side takes it, so each direction holds
// at most about kMaxBuffered bytes, and the end of either side ends the
// other. Everything runs from socket notifiers and the channel's signals on
// the event loop.
class SshTunnel : public QObject
{
    Q_OBJECT
public:
    // Takes the channel over: it is closed when the tunnel ends.
    explicit SshTunnel(SshChannel *channel, QObject *parent = nullptr);
    ~SshTunnel() override;

    // Creates the socket pair and returns the other end (close-on-exec,
    // now owned by the caller), or -1 with the reason in *error.
    int start(QString *error);
    // Joins the connected, non-blocking stream socket fd instead (the tunnel
    // owns it from now on, even when it fails).
    bool attach(int fd, QString *error);
    // Bytes for the socket ahead of what the channel delivers (a rewritten
    // first message that was read off the channel before the tunnel began).
    void sendToSocket(const QByteArray &data) { onChannelData(data); }
    bool isFinished() const { return m_finished; }
    // What the channel delivered that the socket has not taken yet.
    qint64 bytesToSocket() const { return m_toSocket.size() - m_toSocketPos; }
    // What the socket delivered that the channel has not sent yet.
    qint64 bytesToChannel() const;
    // Totals so far: what the channel delivered to the socket, and what the
    // socket handed to the channel.
    quint64 totalToSocket() const { return m_totalToSocket; }
    quint64 totalToChannel() const { return m_totalToChannel; }

    // How much may wait on either side before the other is no longer read.
    static constexpr qsizetype kMaxBuffered = 256 * 1024;

signals:
    // Either side ended; the tunnel's socket and channel are closed.
    void finished();
    // Bytes moved (to the socket: true); for counters that show progress.
    void transferred(qint64 bytes, bool toSocket);

private:
    void readSocket();
    void writeSocket();
    void onChannelData(const QByteArray &data);
    void onChannelWritten();
    void onChannelEnd();
    void finishWhenDone();
    void finish();
    void closeSocket();

    QPointer<SshChannel> m_channel;
    int m_fd = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    // Channel bytes the socket has not taken yet; m_toSocketPos of them left.
    QByteArray m_toSocket;
    qsizetype m_toSocketPos = 0;
    bool m_channelEnded = false;
    bool m_socketEnded = false;
    bool m_finished = false;
    quint64 m_totalToSocket = 0;
    quint64 m_totalToChannel = 0;
};
