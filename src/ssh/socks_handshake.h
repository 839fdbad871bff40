#pragma once

#include <QByteArray>
#include <QString>

// The server side of a SOCKS4, SOCKS4a or SOCKS5 client's opening, as far as
// a dynamic forward needs it: no authentication, CONNECT only, and a domain
// name kept as text (the SSH server resolves it, so the name never leaks to
// this machine's resolver). Pure bytes in, bytes out; nothing is trusted:
// every length is checked and the whole opening is bounded.
class SocksHandshake
{
public:
    enum class Step
    {
        NeedMore, // feed more bytes (after sending what *reply holds)
        Connect,  // target() is known; answer with successReply()/failureReply()
        Failed,   // send *reply (possibly empty) and close
    };

    // The longest opening accepted (SOCKS4a: 8 + user + name; SOCKS5:
    // greeting + request with a 255-byte name).
    static constexpr qsizetype kMaxOpening = 1024;

    // Consumes bytes from the client; what must be sent back now is
    // appended to *reply.
    Step feed(const QByteArray &bytes, QByteArray *reply);

    int version() const { return m_version; }
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    // Bytes the client sent after its request (for the target already).
    QByteArray leftover() const { return m_buffer; }
    QString error() const { return m_error; }

    QByteArray successReply() const;
    // The reply for a target the server could not reach.
    QByteArray failureReply() const;

private:
    Step fail(const QString &why, QByteArray *reply, QByteArray answer);
    Step parse(QByteArray *reply);
    Step parseSocks4(QByteArray *reply);
    Step parseGreeting(QByteArray *reply);
    Step parseRequest(QByteArray *reply);

    enum class Phase
    {
        Start,
        Socks4,
        Greeting,
        Request,
        Done
    } m_phase = Phase::Start;
    QByteArray m_buffer;
    qsizetype m_consumed = 0;
    int m_version = 0;
    QString m_host;
    quint16 m_port = 0;
    QString m_error;
};
