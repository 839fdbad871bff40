/*
 * Works out where a SOCKS4, SOCKS4a or SOCKS5 client wants to connect, from bytes that may arrive
 * in pieces of any size. Each call to feed appends to one buffer, and parse runs the parser of the
 * current phase until a host and port are known, the opening is refused, or more bytes are needed.
 * Parsers remove only complete messages from the front of the buffer, so an unfinished one is
 * parsed again from its start on the next call. Answers due during the negotiation are appended to
 * the caller's reply; the final verdict on the connection comes separately from successReply or
 * failureReply.
 */
#include "ssh/socks_handshake.h"

#include <QHostAddress>

namespace {

constexpr char kSocks5 = 0x05;
constexpr char kSocks4 = 0x04;
constexpr char kConnect = 0x01;
constexpr char kNoAuth = 0x00;
constexpr char kNoAcceptableMethod = char(0xFF);
// SOCKS5 replies.
constexpr char kSucceeded = 0x00;
constexpr char kGeneralFailure = 0x01;
constexpr char kHostUnreachable = 0x04;
constexpr char kCommandNotSupported = 0x07;
constexpr char kAddressTypeNotSupported = 0x08;
// SOCKS4 replies.
constexpr char kGranted = 0x5A;
constexpr char kRejected = 0x5B;
constexpr qsizetype kMaxSocks4Field = 255;

// Goes through quint8 because a plain char may be signed, and a byte of 0x80 or more would then
// smear sign bits over the result. Bytes 01 BB give 443.
quint16 bigEndian16(const char *p)
{
    return quint16((quint8(p[0]) << 8) | quint8(p[1]));
}

// Lengths are passed explicitly because the literals contain NUL bytes, which would otherwise end
// them early. The result is 10 bytes: version, code, reserved, address type 1 (IPv4), four address
// bytes and two port bytes.
QByteArray socks5Reply(char code)
{
    // The bound address means nothing through a tunnel: zeros, as OpenSSH sends.
    return QByteArray("\x05", 1) + code + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
}

QByteArray socks4Reply(char code)
{
    return QByteArray("\x00", 1) + code + QByteArray(6, '\0');
}

} // namespace

// A non-empty m_error is what later tells a failed Done phase from a successful one, so why must
// not be empty. An empty answer closes the handshake without sending the client anything.
SocksHandshake::Step SocksHandshake::fail(const QString &why, QByteArray *reply, QByteArray answer)
{
    m_error = why;
    m_phase = Phase::Done;
    reply->append(answer);
    return Step::Failed;
}

SocksHandshake::Step SocksHandshake::feed(const QByteArray &bytes, QByteArray *reply)
{
    // Once the outcome is settled it is only repeated: bytes passed in now are neither buffered
    // nor parsed.
    if (m_phase == Phase::Done)
        return m_error.isEmpty() ? Step::Connect : Step::Failed;
    m_buffer.append(bytes);
    const Step step = parse(reply);
    // What follows a complete request is the client's data and may be any
    // size; an opening that is still incomplete may not.
    if (step == Step::NeedMore && m_consumed + m_buffer.size() > kMaxOpening)
        return fail(QStringLiteral("the SOCKS opening is too long"), reply, {});
    return step;
}

SocksHandshake::Step SocksHandshake::parse(QByteArray *reply)
{
    for (;;) {
        const Phase before = m_phase;
        const qsizetype size = m_buffer.size();
        Step step = Step::NeedMore;
        switch (m_phase) {
        case Phase::Start:
            if (m_buffer.isEmpty())
                return Step::NeedMore;
            if (m_buffer[0] == kSocks4) {
                m_version = 4;
                m_phase = Phase::Socks4;
            } else if (m_buffer[0] == kSocks5) {
                m_version = 5;
                m_phase = Phase::Greeting;
            } else {
                return fail(QStringLiteral("not a SOCKS4 or SOCKS5 client"), reply, {});
            }
            // The version byte stays in the buffer, so the offsets in the SOCKS4 and greeting
            // parsers count from it.
            continue;
        case Phase::Socks4:
            step = parseSocks4(reply);
            break;
        case Phase::Greeting:
            step = parseGreeting(reply);
            break;
        case Phase::Request:
            step = parseRequest(reply);
            break;
        case Phase::Done:
            return m_error.isEmpty() ? Step::Connect : Step::Failed;
        }
        if (step != Step::NeedMore)
            return step;
        // NeedMore is also what an accepted greeting returns, but there the phase has moved on, so
        // the loop goes round again and handles a request that came in the same read. Only a pass
        // that changed neither phase nor buffer is really short of input.
        if (m_phase == before && m_buffer.size() == size)
            return Step::NeedMore;
    }
}

SocksHandshake::Step SocksHandshake::parseSocks4(QByteArray *reply)
{
    // VN CD DSTPORT(2) DSTIP(4) USERID NUL [HOSTNAME NUL]
    if (m_buffer.size() < 8)
        return Step::NeedMore;
    if (m_buffer[1] != kConnect)
        return fail(QStringLiteral("only CONNECT is supported"), reply, socks4Reply(kRejected));
    const quint16 port = bigEndian16(m_buffer.constData() + 2);
    const auto *ip = reinterpret_cast<const quint8 *>(m_buffer.constData() + 4);
    // The user name starts after the 8 fixed bytes and is skipped, not kept; only its terminator
    // matters, as it shows where the request or the host name continues.
    const qsizetype userEnd = m_buffer.indexOf('\0', 8);
    if (userEnd < 0) {
        if (m_buffer.size() - 8 > kMaxSocks4Field)
            return fail(QStringLiteral("the SOCKS4 user name is too long"), reply,
                        socks4Reply(kRejected));
        return Step::NeedMore;
    }
    qsizetype end = userEnd + 1;
    // 0.0.0.x with x != 0: SOCKS4a, the name follows.
    const bool named = ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] != 0;
    // For example 04 01 00 50 00 00 00 01 00 61 00 has port 80, an empty user name ending at index
    // 8 and the host "a" at index 9; end becomes 11, the whole request.
    if (named) {
        const qsizetype nameEnd = m_buffer.indexOf('\0', end);
        if (nameEnd < 0) {
            if (m_buffer.size() - end > kMaxSocks4Field)
                return fail(QStringLiteral("the SOCKS4a host name is too long"), reply,
                            socks4Reply(kRejected));
            return Step::NeedMore;
        }
        m_host = QString::fromLatin1(m_buffer.constData() + end, nameEnd - end);
        end = nameEnd + 1;
        if (m_host.isEmpty() || m_host.size() > kMaxSocks4Field)
            return fail(QStringLiteral("bad SOCKS4a host name"), reply, socks4Reply(kRejected));
    } else {
        m_host =
            QHostAddress(quint32((ip[0] << 24) | (ip[1] << 16) | (ip[2] << 8) | ip[3])).toString();
    }
    if (port == 0)
        return fail(QStringLiteral("port 0 asked for"), reply, socks4Reply(kRejected));
    m_port = port;
    m_buffer.remove(0, end);
    m_consumed += end;
    m_phase = Phase::Done;
    return Step::Connect;
}

SocksHandshake::Step SocksHandshake::parseGreeting(QByteArray *reply)
{
    // VER NMETHODS METHODS...
    if (m_buffer.size() < 2)
        return Step::NeedMore;
    // The count is one unsigned byte, 0 to 255. With 0 the offered list is empty and the greeting
    // is refused below.
    const qsizetype methods = quint8(m_buffer[1]);
    if (m_buffer.size() < 2 + methods)
        return Step::NeedMore;
    const QByteArray offered = m_buffer.mid(2, methods);
    m_buffer.remove(0, 2 + methods);
    m_consumed += 2 + methods;
    if (!offered.contains(kNoAuth))
        return fail(QStringLiteral("the client does not offer SOCKS5 without authentication"),
                    reply, QByteArray("\x05", 1) + kNoAcceptableMethod);
    // Appended before the request is looked at, so if the same call also refuses the request, the
    // client still receives the two answers in protocol order.
    reply->append(kSocks5);
    reply->append(kNoAuth);
    m_phase = Phase::Request;
    return Step::NeedMore;
}

// Five bytes are enough to reach the length byte of a host name, and no valid request is shorter.
// The checks before the full length is known let a bad command or address type be refused early.
SocksHandshake::Step SocksHandshake::parseRequest(QByteArray *reply)
{
    // VER CMD RSV ATYP DST.ADDR DST.PORT(2)
    if (m_buffer.size() < 5)
        return Step::NeedMore;
    if (m_buffer[0] != kSocks5)
        return fail(QStringLiteral("bad SOCKS5 request version"), reply,
                    socks5Reply(kGeneralFailure));
    if (m_buffer[1] != kConnect)
        return fail(QStringLiteral("only CONNECT is supported"), reply,
                    socks5Reply(kCommandNotSupported));
    const char type = m_buffer[3];
    qsizetype addressLength = 0;
    qsizetype addressStart = 4;
    if (type == 0x01) {
        addressLength = 4;
    } else if (type == 0x04) {
        addressLength = 16;
    } else if (type == 0x03) {
        addressLength = quint8(m_buffer[4]);
        addressStart = 5;
        if (addressLength == 0)
            return fail(QStringLiteral("empty SOCKS5 host name"), reply,
                        socks5Reply(kGeneralFailure));
    } else {
        return fail(QStringLiteral("unknown SOCKS5 address type"), reply,
                    socks5Reply(kAddressTypeNotSupported));
    }
    // The 2 is the port. A 4-byte host name gives 5 + 4 + 2 = 11 bytes, an IPv4 address 4 + 4 + 2
    // = 10.
    const qsizetype end = addressStart + addressLength + 2;
    if (m_buffer.size() < end)
        return Step::NeedMore;
    // Points into m_buffer, so host and port must both be read before the request is removed
    // below.
    const char *address = m_buffer.constData() + addressStart;
    if (type == 0x01) {
        const auto *ip = reinterpret_cast<const quint8 *>(address);
        m_host =
            QHostAddress(quint32((ip[0] << 24) | (ip[1] << 16) | (ip[2] << 8) | ip[3])).toString();
    } else if (type == 0x04) {
        m_host = QHostAddress(reinterpret_cast<const quint8 *>(address)).toString();
    } else {
        m_host = QString::fromLatin1(address, addressLength);
        // The name is length-prefixed, so unlike a SOCKS4a name it can carry a NUL inside.
        if (m_host.contains(QChar(0)))
            return fail(QStringLiteral("bad SOCKS5 host name"), reply,
                        socks5Reply(kGeneralFailure));
    }
    const quint16 port = bigEndian16(address + addressLength);
    if (port == 0)
        return fail(QStringLiteral("port 0 asked for"), reply, socks5Reply(kGeneralFailure));
    m_port = port;
    m_buffer.remove(0, end);
    m_consumed += end;
    m_phase = Phase::Done;
    return Step::Connect;
}

// Not appended by feed: Step::Connect only says that the target is known. The reply format follows
// m_version, which is set from the client's first byte.
QByteArray SocksHandshake::successReply() const
{
    return m_version == 4 ? socks4Reply(kGranted) : socks5Reply(kSucceeded);
}

QByteArray SocksHandshake::failureReply() const
{
    return m_version == 4 ? socks4Reply(kRejected) : socks5Reply(kHostUnreachable);
}
