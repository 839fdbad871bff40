#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

class QSocketNotifier;
class SshChannel;

// Joins one end of a local socket pair to an SSH channel, so that another
// SSH connection runs over the channel as it would over TCP: what the other
// end writes goes into the channel, what the channel delivers comes out at
// the other end. Neither side is read faster than the other side takes it,
// and the end of either side ends the other. Everything runs from socket
// notifiers and the channel's signals on the event loop.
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
    bool isFinished() const { return m_finished; }
    // What the channel delivered that the socket has not taken yet.
    qint64 bytesToSocket() const { return m_toSocket.size() - m_toSocketPos; }
    // What the socket delivered that the channel has not sent yet.
    qint64 bytesToChannel() const;

signals:
    // Either side ended; the tunnel's socket and channel are closed.
    void finished();

private:
    void readSocket();
    void writeSocket();
    void onChannelData(const QByteArray &data);
    void onChannelWritten();
    void onChannelEnd();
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
};
