/*
 * Builds the value an operation returns as its outcome and turns its kind into a short fixed word.
 */
#include "ssh/ssh_error.h"

// The kind alone decides success: Kind::None tests false even with a message or status set.
SshError::SshError(Kind kind, QString message, int sftpStatus)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_sftpStatus(sftpStatus)
{}

QString SshError::kindName(Kind kind)
{
    switch (kind) {
    case Kind::None:
        return QStringLiteral("none");
    case Kind::Socket:
        return QStringLiteral("socket");
    case Kind::HostKey:
        return QStringLiteral("host key");
    case Kind::Auth:
        return QStringLiteral("authentication");
    case Kind::Key:
        return QStringLiteral("private key");
    case Kind::Cancelled:
        return QStringLiteral("cancelled");
    case Kind::Channel:
        return QStringLiteral("channel");
    case Kind::Sftp:
        return QStringLiteral("sftp");
    case Kind::Protocol:
        return QStringLiteral("protocol");
    case Kind::Local:
        return QStringLiteral("local file");
    }
    // Reached only by a value outside the enumeration, since each kind returns above.
    return QStringLiteral("unknown");
}
