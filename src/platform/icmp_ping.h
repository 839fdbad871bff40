#pragma once

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <optional>

class QSocketNotifier;
class QTimer;

// The outcome of one ICMP echo: a round-trip time, or the reason there is none.
struct PingResult
{
    std::optional<qint64> roundTripMicros;
    QString error; // empty when a reply arrived
    // The time is that of a TCP connect to the host's SSH port, taken
    // because ICMP got no answer (see HostPing).
    bool viaTcp = false;

    bool ok() const { return roundTripMicros.has_value(); }
    // Whole milliseconds (rounded down), or -1 without a reply.
    int milliseconds() const { return ok() ? int(*roundTripMicros / 1000) : -1; }
};

// One ICMP echo request to an IPv4 address (TTL 255), answered by the first
// matching reply or ended by the time-out. Everything waits on the event loop:
// the name lookup is Qt's asynchronous one and the socket is watched by a
// notifier. On Linux an unprivileged ICMP datagram socket is used where the
// system allows it (net.ipv4.ping_group_range), a raw socket otherwise.
Q_DECLARE_METATYPE(PingResult)

class IcmpPing : public QObject
{
    Q_OBJECT
public:
    explicit IcmpPing(QObject *parent = nullptr);
    ~IcmpPing() override;

    // Starts the ping; finished() is always emitted exactly once, and never
    // from within start().
    void start(const QString &host, int timeoutMs = 2000);

    // The convenience form: resolves, pings and yields the result.
    static QCoro::Task<PingResult> ping(QString host, int timeoutMs = 2000);

signals:
    void finished(const PingResult &result);

private:
    void sendTo(quint32 address);
    void onReadable();
    void finish(PingResult result);
    void closeSocket();

    int m_fd = -1;
    bool m_raw = false;
    bool m_done = false;
    quint16 m_ident = 0;
    quint16 m_sequence = 0;
    quint32 m_target = 0;
    qint64 m_sentAtNs = 0;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_timeout = nullptr;
};
