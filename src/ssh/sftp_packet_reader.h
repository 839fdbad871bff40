#pragma once

#include "ssh/ssh_result.h"

#include <QByteArray>
#include <optional>

// Cuts the SFTP byte stream into packets. A length of zero or above the bound
// is a protocol error: a broken or hostile peer cannot make the client buffer
// without limit.
class SftpPacketReader
{
public:
    // Far above what sftp-server sends (256 KiB), small enough to hold.
    static constexpr quint32 kMaxPacketLength = 512 * 1024;

    void feed(const QByteArray &bytes);
    // The next packet body (type byte first), nothing when incomplete, or an
    // error after which the stream is unusable.
    SshResult<std::optional<QByteArray>> next();
    qsizetype buffered() const { return m_buffer.size() - m_pos; }

private:
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_broken = false;
};
