/*
 * Serialises an attribute block by writing the flag word first and then just the fields whose bits
 * are set, in the fixed order that lets the receiver find each one from the flags.
 */
#include "ssh/sftp_attributes.h"

#include "ssh/sftp_packet.h"

QByteArray SftpAttributes::encode() const
{
    QByteArray out;
    // Extended pairs are never sent: no server we talk to needs them.
    const quint32 sent = flags & ~quint32(Extended);
    SftpPacket::appendU32(out, sent);
    if (sent & Size) {
        SftpPacket::appendU64(out, size);
    }
    if (sent & UidGid) {
        SftpPacket::appendU32(out, uid);
        SftpPacket::appendU32(out, gid);
    }
    if (sent & Permissions) {
        SftpPacket::appendU32(out, permissions);
    }
    if (sent & AccessModTime) {
        SftpPacket::appendU32(out, atime);
        SftpPacket::appendU32(out, mtime);
    }
    return out;
}
