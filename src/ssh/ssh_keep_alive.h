#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

class SshConnection;

// Once the connection is logged in, asks the server for an answer every
// interval and tells whether it still answers: after kCountMax intervals
// without a byte from the server it counts as not responding until it sends
// something again.
class SshKeepAlive : public QObject
{
    Q_OBJECT

public:
    static constexpr int kCountMax = 3;

    explicit SshKeepAlive(SshConnection *connection);

    // 15 s unless set; zero turns them off. A running keep-alive starts over
    // with the new interval.
    void setInterval(std::chrono::milliseconds interval);
    // Counts afresh from now; nothing unless the connection is logged in.
    void start();
    void stop();
    bool serverResponding() const { return m_serverResponding; }

signals:
    void serverRespondingChanged(bool responding);

private:
    void tick();

    SshConnection *m_connection;
    QTimer m_timer;
    std::chrono::milliseconds m_interval = std::chrono::seconds(15);
    quint64 m_bytesIn = 0;
    int m_missed = 0;
    bool m_sent = false;
    bool m_serverResponding = true;
};
