#pragma once

#include "ssh/ssh_error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>

class SshConnection;
struct ssh_channel_struct;

// One SSH channel on a connection. Output arrives as dataReceived chunks
// while the connection pumps; writes are queued and handed to libssh only as
// far as the peer's window allows, so nothing is lost under back-pressure.
// The connection owns its channels (QObject parent); deleting a channel
// closes it.
class SshChannel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)

public:
    explicit SshChannel(SshConnection *connection);
    ~SshChannel() override;

    SshConnection *connection() const { return m_connection; }
    bool isOpen() const { return m_open; }
    bool isEof() const { return m_eofEmitted; }
    // The remote command's exit status once the channel closed; -1 when the
    // server sent none.
    int exitStatus() const { return m_exitStatus; }
    qint64 bytesToWrite() const { return m_pendingBytes; }

    // How far ahead the server may send before we read: libssh keeps a fixed
    // window of about 1.25 MB, which stalls a bulk download on every refill.
    // Zero keeps libssh's own; a bulk channel (SFTP) asks for a few MiB.
    void setReceiveWindow(quint32 bytes);
    quint32 receiveWindow() const { return m_receiveWindow; }

    // Queues the bytes; they leave as the window opens. Returns false when the
    // channel is not open.
    bool write(const QByteArray &data);
    // End of our input, sent once everything queued has left.
    void sendEof();
    void close();

    // Opens a session channel and starts the named subsystem.
    QCoro::Task<SshError> openSubsystem(const QString &name);
    // Opens a direct-tcpip channel: the server connects to host:port and
    // the channel carries that TCP stream.
    QCoro::Task<SshError> openForward(const QString &host, quint16 port);

    // While paused nothing more is read from the channel: what the server
    // sends waits in libssh's window, so a slow consumer holds the sender back.
    void setReadPaused(bool paused);
    bool isReadPaused() const { return m_readPaused; }

signals:
    void dataReceived(const QByteArray &data);
    void bytesWritten(qint64 bytes);
    void eofReceived();
    void closed();
    void openChanged(bool open);

protected:
    QCoro::Task<SshError> openSession();
    // Creates the channel and repeats open until the server has answered.
    QCoro::Task<SshError> openWith(std::function<int(ssh_channel_struct *)> open, QString refusal);
    // Repeats a non-blocking channel request until libssh has the answer.
    QCoro::Task<SshError> runRequest(std::function<int(ssh_channel_struct *)> request,
                                     QString what);
    ssh_channel_struct *handle() const { return m_channel; }
    void setOpen(bool open);
    // Gives the channel up at once, whatever state it is in: libssh closes
    // it, waiting operations on it end, and it counts as closed.
    void abandon();

private:
    friend class SshConnection;
    // A channel the server opened towards us (a remote forward's
    // connection, an X11 or agent channel), already accepted by libssh.
    SshChannel(SshConnection *connection, ssh_channel_struct *accepted);
    // Called by the connection's pump: writes what the window allows, reads
    // what arrived, reports end and close. Returns whether anything moved.
    bool poll();
    // The connection is going away and frees the libssh channel itself.
    void detach();
    bool flushPending();
    void finish();

    QPointer<SshConnection> m_connection;
    ssh_channel_struct *m_channel = nullptr;
    // Queued writes as they were handed in (shared, not copied), and how far
    // the front one has gone out.
    std::deque<QByteArray> m_pending;
    qsizetype m_pendingPos = 0;
    qint64 m_pendingBytes = 0;
    bool m_open = false;
    bool m_eofRequested = false;
    bool m_eofSent = false;
    bool m_eofEmitted = false;
    bool m_finished = false;
    int m_exitStatus = -1;
    quint32 m_receiveWindow = 0;
    bool m_readPaused = false;
    // Read since the window was last topped up to m_receiveWindow.
    quint64 m_readSinceGrow = 0;
};
