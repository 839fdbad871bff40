/*
 * Collects stream bytes in any split and cuts one packet body per call of next. A read offset
 * marks what is consumed, so the buffer is not shifted for each packet. One feed may complete
 * several packets, so next has to be called until it returns nothing.
 */
#include "ssh/sftp_packet_reader.h"

void SftpPacketReader::feed(const QByteArray &bytes)
{
    if (m_broken) {
        return;
    }
    // Compacts only once at least half the buffer is consumed, which keeps the cost of moving
    // bytes low.
    if (m_pos > 0 && m_pos >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_buffer.append(bytes);
}

SshResult<std::optional<QByteArray>> SftpPacketReader::next()
{
    if (m_broken) {
        return SshError(SshError::Kind::Protocol, QStringLiteral("SFTP stream already broken"));
    }
    if (buffered() < 4) {
        return std::optional<QByteArray>();
    }
    const auto *p = reinterpret_cast<const uchar *>(m_buffer.constData() + m_pos);
    const quint32 length =
        (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
    if (length == 0 || length > kMaxPacketLength) {
        m_broken = true;
        return SshError(SshError::Kind::Protocol,
                        QStringLiteral("SFTP packet length %1 out of bounds").arg(length));
    }
    // The offset has not moved yet, so the next call reads the same length again.
    if (buffered() - 4 < qsizetype(length)) {
        return std::optional<QByteArray>();
    }
    QByteArray body = m_buffer.mid(m_pos + 4, qsizetype(length));
    m_pos += 4 + qsizetype(length);
    if (m_pos == m_buffer.size()) {
        m_buffer.clear();
        m_pos = 0;
    }
    return std::optional<QByteArray>(std::move(body));
}
