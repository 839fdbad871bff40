/*
 * Turns SFTP requests into bytes and server packet bodies into SftpReply values. Encoding goes
 * through the append helpers, which add big-endian integers and length-prefixed strings to a
 * caller's buffer. Decoding walks a body with a Cursor whose failure flag sticks, so several reads
 * can be made in a row and checked once afterwards. The type byte picks the path in decode:
 * version fields directly, or a request id followed by the fields of that type. Attribute blocks
 * are parsed by one shared function, whether they stand alone or sit inside a name entry.
 */
#include "ssh/sftp_packet.h"

namespace {

// Bounded reader over untrusted bytes; any read past the end fails and stays
// failed.
class Cursor
{
public:
    // Keeps a view and no copy, so the bytes must outlive the cursor.
    explicit Cursor(QByteArrayView bytes)
        : m_bytes(bytes)
    {}

    bool ok() const { return m_ok; }
    qsizetype remaining() const { return m_bytes.size() - m_pos; }
    qsizetype position() const { return m_pos; }

    quint8 u8()
    {
        if (!need(1)) {
            return 0;
        }
        return quint8(m_bytes[m_pos++]);
    }

    quint32 u32()
    {
        if (!need(4)) {
            return 0;
        }
        // Read as unsigned, since a signed char above 0x7f would sign-extend and spoil the upper
        // bits. The bytes 00 00 01 02 give 258.
        const auto *p = reinterpret_cast<const uchar *>(m_bytes.data() + m_pos);
        m_pos += 4;
        return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    }

    quint64 u64()
    {
        // Two statements fix the order of the reads; inside one expression the compiler could
        // evaluate either half first.
        const quint64 high = u32();
        const quint64 low = u32();
        return (high << 32) | low;
    }

    // A negative maxLength leaves the remaining bytes as the only limit. Failure and a valid empty
    // string both return an empty array, so callers must look at ok() to tell them apart.
    QByteArray string(qsizetype maxLength = -1)
    {
        const quint32 length = u32();
        if (!m_ok) {
            return {};
        }
        if ((maxLength >= 0 && qsizetype(length) > maxLength) || !need(qsizetype(length))) {
            m_ok = false;
            return {};
        }
        QByteArray value(m_bytes.data() + m_pos, qsizetype(length));
        m_pos += qsizetype(length);
        return value;
    }

    QByteArrayView rest()
    {
        QByteArrayView view = m_bytes.sliced(m_pos);
        m_pos = m_bytes.size();
        return view;
    }

    void fail() { m_ok = false; }

private:
    // Compares against what is left instead of adding n to the position, so a huge length cannot
    // overflow the sum.
    bool need(qsizetype n)
    {
        if (!m_ok || n < 0 || remaining() < n) {
            m_ok = false;
            return false;
        }
        return true;
    }

    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

SshError malformed(const char *what)
{
    return SshError(SshError::Kind::Protocol,
                    QStringLiteral("Malformed SFTP reply: %1").arg(QLatin1String(what)));
}

// The flags word says which fields follow, and they come in this fixed order. With Size and
// Permissions set, the block takes 4 + 8 + 4 = 16 bytes. A failed read of the flags gives 0, so
// the branches are skipped and the last line reports the failure.
bool readAttributes(Cursor &in, SftpAttributes &attrs)
{
    attrs.flags = in.u32();
    if (attrs.flags & SftpAttributes::Size) {
        attrs.size = in.u64();
    }
    if (attrs.flags & SftpAttributes::UidGid) {
        attrs.uid = in.u32();
        attrs.gid = in.u32();
    }
    if (attrs.flags & SftpAttributes::Permissions) {
        attrs.permissions = in.u32();
    }
    if (attrs.flags & SftpAttributes::AccessModTime) {
        attrs.atime = in.u32();
        attrs.mtime = in.u32();
    }
    if (attrs.flags & SftpAttributes::Extended) {
        // With 40 bytes left at most 5 pairs can follow, so a count of 6 fails before the loop
        // starts.
        const quint32 count = in.u32();
        // Each pair needs at least two length fields.
        if (!in.ok() || qsizetype(count) > in.remaining() / 8) {
            in.fail();
            return false;
        }
        for (quint32 i = 0; i < count && in.ok(); ++i) {
            // Type and data are read in separate statements to keep their wire order.
            QByteArray type = in.string();
            QByteArray data = in.string();
            attrs.extended.append({type, data});
        }
    }
    return in.ok();
}

} // namespace

void SftpPacket::appendU32(QByteArray &out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void SftpPacket::appendU64(QByteArray &out, quint64 value)
{
    appendU32(out, quint32(value >> 32));
    appendU32(out, quint32(value));
}

void SftpPacket::appendString(QByteArray &out, QByteArrayView value)
{
    // The prefix counts bytes, not characters, and no terminator is written.
    appendU32(out, quint32(value.size()));
    out.append(value.data(), value.size());
}

QByteArray SftpPacket::request(quint8 type, quint32 id, QByteArrayView payload)
{
    QByteArray out;
    out.reserve(9 + payload.size());
    // The length field does not count itself: 1 type byte, 4 id bytes and the payload. A 10-byte
    // payload gives a length of 15 and a packet of 19 bytes, which is the 9 + payload reserved
    // above.
    appendU32(out, quint32(5 + payload.size()));
    out.append(char(type));
    appendU32(out, id);
    out.append(payload.data(), payload.size());
    return out;
}

QByteArray SftpPacket::init(quint32 version)
{
    QByteArray out;
    // This packet has no request id; the 5 bytes are the type and the version.
    appendU32(out, 5);
    out.append(char(Init));
    appendU32(out, version);
    return out;
}

SshResult<SftpAttributes> SftpPacket::decodeAttributes(QByteArrayView bytes, qsizetype *used)
{
    Cursor in(bytes);
    SftpAttributes attrs;
    if (!readAttributes(in, attrs)) {
        return malformed("attributes");
    }
    // Bytes after the attribute block are no error. The caller learns through used where the block
    // ended, or passes null when it does not care.
    if (used) {
        *used = in.position();
    }
    return attrs;
}

SshResult<SftpReply> SftpPacket::decode(QByteArrayView body)
{
    Cursor in(body);
    SftpReply reply;
    reply.type = in.u8();
    if (!in.ok()) {
        return malformed("empty packet");
    }
    // Must come before the id is read, because a version packet has none and its version number
    // would be taken for one.
    if (reply.type == Version) {
        reply.version = in.u32();
        if (!in.ok()) {
            return malformed("version");
        }
        // No count is sent, so pairs are read until the body ends; a name without its data fails.
        while (in.remaining() > 0) {
            QByteArray name = in.string();
            QByteArray data = in.string();
            if (!in.ok()) {
                return malformed("version extension");
            }
            reply.extensions.append({name, data});
        }
        return reply;
    }

    reply.id = in.u32();
    if (!in.ok()) {
        return malformed("request id");
    }
    switch (reply.type) {
    case Status: {
        reply.statusCode = in.u32();
        if (!in.ok()) {
            return malformed("status");
        }
        // Old servers stop after the code; the message is optional then.
        if (in.remaining() > 0) {
            const QByteArray message = in.string();
            if (!in.ok()) {
                return malformed("status message");
            }
            reply.statusMessage = QString::fromUtf8(message);
        }
        return reply;
    }
    case Handle:
        reply.handle = in.string(kMaxHandleLength);
        // A zero-length string reads without error, so the empty handle needs its own test.
        if (!in.ok() || reply.handle.isEmpty()) {
            return malformed("handle");
        }
        return reply;
    case Data:
        reply.data = in.string();
        if (!in.ok()) {
            return malformed("data");
        }
        return reply;
    case Name: {
        const quint32 count = in.u32();
        // Each entry needs two length fields and the attribute flags.
        if (!in.ok() || qsizetype(count) > in.remaining() / 12) {
            return malformed("name count");
        }
        // Reserved only after the bound check, so the packet's size limits the allocation: 120
        // bytes left allow at most 10 entries.
        reply.entries.reserve(qsizetype(count));
        for (quint32 i = 0; i < count; ++i) {
            SftpDirEntry entry;
            entry.name = QString::fromUtf8(in.string());
            entry.longName = QString::fromUtf8(in.string());
            if (!in.ok() || !readAttributes(in, entry.attributes)) {
                return malformed("name entry");
            }
            reply.entries.append(std::move(entry));
        }
        return reply;
    }
    case Attrs:
        if (!readAttributes(in, reply.attributes)) {
            return malformed("attributes");
        }
        return reply;
    case ExtendedReply:
        // The layout depends on the extension that was asked for, so the bytes stay raw. They are
        // copied because the view ends with the caller's body.
        reply.data = in.rest().toByteArray();
        return reply;
    // Request types such as Open also end here, since a server does not send them.
    default:
        return SshError(SshError::Kind::Protocol,
                        QStringLiteral("Unexpected SFTP packet type %1").arg(reply.type));
    }
}

QString SftpPacket::statusText(quint32 code)
{
    switch (code) {
    case Ok:
        return QStringLiteral("Success");
    case Eof:
        return QStringLiteral("End of file");
    case NoSuchFile:
        return QStringLiteral("No such file or directory");
    case PermissionDenied:
        return QStringLiteral("Permission denied");
    case Failure:
        return QStringLiteral("Failure");
    case BadMessage:
        return QStringLiteral("Bad message");
    case NoConnection:
        return QStringLiteral("No connection");
    case ConnectionLost:
        return QStringLiteral("Connection lost");
    case OpUnsupported:
        return QStringLiteral("Operation not supported by the server");
    }
    // An unlisted code keeps its number in the text so it can still be identified.
    return QStringLiteral("Unknown error %1").arg(code);
}
