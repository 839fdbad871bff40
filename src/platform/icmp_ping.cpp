/*
 * Sends one IPv4 echo request and turns whatever comes first, a matching reply, a failure or the
 * timer, into a single finished() signal. start() arms the timer and finds the address, sendTo()
 * opens the socket and sends, and onReadable() sifts what arrives; each of these ends the ping
 * through finish(). There m_done is set and never cleared, so later events are ignored and an
 * object serves one ping.
 */
#include "platform/icmp_ping.h"

#include "platform/loopback_guard.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcPing, "kestrun.ping")

namespace {

constexpr int kPayloadSize = 32;

// Only differences between two readings mean anything; changes to the wall clock do not affect
// them.
qint64 monotonicNs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.nsecsElapsed();
}

#ifdef Q_OS_UNIX
quint16 internetChecksum(const unsigned char *data, size_t length)
{
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += quint32(data[i]) << 8 | data[i + 1];
    if (length & 1)
        sum += quint32(data[length - 1]) << 8;
    // Folds the carries back in: the words 0x0800 and 0xFFFF add up to 0x107FF, which folds to
    // 0x0800, so the result is 0xF7FF.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum);
}
#endif

} // namespace

IcmpPing::IcmpPing(QObject *parent)
    : QObject(parent)
{
    m_timeout = new QTimer(this);
    m_timeout->setSingleShot(true);
    connect(m_timeout, &QTimer::timeout, this, [this] {
        finish({std::nullopt, QStringLiteral("timed out")});
    });
}

IcmpPing::~IcmpPing()
{
    closeSocket();
}

void IcmpPing::start(const QString &host, int timeoutMs)
{
    // Started before the name lookup, so timeoutMs covers the lookup and the echo together.
    m_timeout->start(timeoutMs);
    QHostAddress literal;
    if (literal.setAddress(host)) {
        if (literal.protocol() != QAbstractSocket::IPv4Protocol) {
            QTimer::singleShot(0, this, [this] {
                finish({std::nullopt, QStringLiteral("not an IPv4 address")});
            });
            return;
        }
        const quint32 address = literal.toIPv4Address();
        // Queued rather than called, because sendTo() can finish at once and ping() connects to
        // finished() only after start() has returned.
        QTimer::singleShot(0, this, [this, address] { sendTo(address); });
        return;
    }
    if (QString refused = LoopbackGuard::refusalBeforeLookup(host); !refused.isEmpty()) {
        QTimer::singleShot(0, this, [this, refused] { finish({std::nullopt, refused}); });
        return;
    }
    // Only the first IPv4 address is tried; a name with IPv6 addresses alone ends in the error
    // below.
    QHostInfo::lookupHost(host, this, [this](const QHostInfo &info) {
        for (const QHostAddress &address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                sendTo(address.toIPv4Address());
                return;
            }
        }
        finish({std::nullopt, info.error() != QHostInfo::NoError
                                  ? info.errorString()
                                  : QStringLiteral("no IPv4 address")});
    });
}

void IcmpPing::sendTo(quint32 address)
{
    // A lookup can answer after the timer has ended the ping; going on would open a socket that
    // finish() no longer closes.
    if (m_done)
        return;
    // Literal and looked-up addresses alike end here, before any socket.
    if (QString refused = LoopbackGuard::refusal(QHostAddress(address)); !refused.isEmpty()) {
        finish({std::nullopt, std::move(refused)});
        return;
    }
#ifdef Q_OS_UNIX
    m_target = address;
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (m_fd < 0) {
        // Datagram ICMP is off for our group; a raw socket works with
        // CAP_NET_RAW (root).
        m_fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        m_raw = m_fd >= 0;
    }
    if (m_fd < 0) {
        finish({std::nullopt, QStringLiteral("cannot open an ICMP socket: %1")
                                  .arg(QString::fromLocal8Bit(std::strerror(errno)))});
        return;
    }
    const int ttl = 255;
    ::setsockopt(m_fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);

    // The upper bound is excluded, so both values lie in 1 to 65534; being random, they make it
    // unlikely that another ping's reply is taken for this one.
    m_ident = quint16(QRandomGenerator::global()->bounded(1, 0xFFFF));
    m_sequence = quint16(QRandomGenerator::global()->bounded(1, 0xFFFF));
    unsigned char packet[8 + kPayloadSize] = {};
    packet[0] = ICMP_ECHO;
    packet[4] = m_ident >> 8;
    packet[5] = m_ident & 0xFF;
    packet[6] = m_sequence >> 8;
    packet[7] = m_sequence & 0xFF;
    for (int i = 0; i < kPayloadSize; ++i)
        packet[8 + i] = static_cast<unsigned char>('a' + i % 26);
    // Bytes 2 and 3, the checksum field, must still be zero while the sum is taken.
    const quint16 sum = internetChecksum(packet, sizeof packet);
    packet[2] = sum >> 8;
    packet[3] = sum & 0xFF;

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &IcmpPing::onReadable);
    // Read just before sending, so the socket setup does not count in the round trip.
    m_sentAtNs = monotonicNs();
    if (::sendto(m_fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) <
        0) {
        finish(
            {std::nullopt,
             QStringLiteral("send failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))});
    }
#else
    Q_UNUSED(address)
    // Windows goes through IcmpSendEcho2 with an event handle watched by a
    // QWinEventNotifier; not built here.
    finish({std::nullopt, QStringLiteral("ICMP ping is not available on this system")});
#endif
}

void IcmpPing::onReadable()
{
#ifdef Q_OS_UNIX
    unsigned char buffer[1500];
    // Reads until the queue is empty; a packet that is not our reply is skipped and the ping goes
    // on waiting.
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 0)
            return; // EAGAIN: wait for the next datagram
        const qint64 now = monotonicNs();
        const unsigned char *icmp = buffer;
        ssize_t length = n;
        if (m_raw) {
            // Raw sockets see the IP header and every ICMP packet of the host.
            if (length < 20)
                continue;
            // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
            const int headerLength = (buffer[0] & 0x0F) * 4;
            if (headerLength < 20 || length < headerLength + 8)
                continue;
            icmp += headerLength;
            length -= headerLength;
        }
        if (length < 8 || icmp[0] != ICMP_ECHOREPLY)
            continue;
        if (ntohl(from.sin_addr.s_addr) != m_target)
            continue;
        const quint16 sequence = quint16(icmp[6] << 8 | icmp[7]);
        // Datagram sockets rewrite the identifier; the kernel already routes
        // only our replies to us.
        const quint16 ident = quint16(icmp[4] << 8 | icmp[5]);
        if (sequence != m_sequence || (m_raw && ident != m_ident))
            continue;
        // Nanoseconds to microseconds, rounded down: 1234567 ns become 1234, which milliseconds()
        // gives as 1.
        finish({(now - m_sentAtNs) / 1000, QString()});
        return;
    }
#endif
}

void IcmpPing::finish(PingResult result)
{
    if (m_done)
        return;
    m_done = true;
    m_timeout->stop();
    closeSocket();
    if (!result.ok())
        qCInfo(lcPing) << "ping failed:" << result.error;
    emit finished(result);
}

void IcmpPing::closeSocket()
{
    if (m_notifier) {
        // finish() can run inside this notifier's own signal, by way of onReadable(), so it is
        // deleted later; it is switched off first because its descriptor is closed next.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
#ifdef Q_OS_UNIX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
    m_fd = -1;
}

QCoro::Task<PingResult> IcmpPing::ping(QString host, int timeoutMs)
{
    auto *pinger = new IcmpPing;
    pinger->start(host, timeoutMs);
    const PingResult result = co_await qCoro(pinger, &IcmpPing::finished);
    // The coroutine can resume while finish() is still emitting, so the object must not be deleted
    // directly.
    pinger->deleteLater();
    co_return result;
}
