#pragma once

#include "ssh/sftp_attributes.h"
#include "ssh/sftp_reply.h"
#include "ssh/ssh_result.h"

#include <QByteArray>
#include <QByteArrayView>

// SFTP v3 wire format (draft-ietf-secsh-filexfer-02): request encoding and
// reply decoding. Decoding trusts nothing: every length is checked against
// the bytes that are really there before anything is read, counts are bounded
// by what the remaining bytes could hold, and unknown types are errors.
class SftpPacket
{
public:
    enum Type : quint8
    {
        Init = 1,
        Version = 2,
        Open = 3,
        Close = 4,
        Read = 5,
        Write = 6,
        Lstat = 7,
        Fstat = 8,
        Setstat = 9,
        Fsetstat = 10,
        Opendir = 11,
        Readdir = 12,
        Remove = 13,
        Mkdir = 14,
        Rmdir = 15,
        Realpath = 16,
        Stat = 17,
        Rename = 18,
        Readlink = 19,
        Symlink = 20,
        Status = 101,
        Handle = 102,
        Data = 103,
        Name = 104,
        Attrs = 105,
        Extended = 200,
        ExtendedReply = 201,
    };

    enum StatusCode : quint32
    {
        Ok = 0,
        Eof = 1,
        NoSuchFile = 2,
        PermissionDenied = 3,
        Failure = 4,
        BadMessage = 5,
        NoConnection = 6,
        ConnectionLost = 7,
        OpUnsupported = 8,
    };

    enum OpenFlag : quint32
    {
        OpenRead = 0x01,
        OpenWrite = 0x02,
        OpenAppend = 0x04,
        OpenCreate = 0x08,
        OpenTruncate = 0x10,
        OpenExclusive = 0x20,
    };

    // A handle is at most 256 bytes (draft, section 3).
    static constexpr qsizetype kMaxHandleLength = 256;

    static void appendU32(QByteArray &out, quint32 value);
    static void appendU64(QByteArray &out, quint64 value);
    static void appendString(QByteArray &out, QByteArrayView value);

    // A whole packet: length, type, request id, payload.
    static QByteArray request(quint8 type, quint32 id, QByteArrayView payload);
    static QByteArray init(quint32 version);

    // Decodes one packet body (type byte first, length prefix removed).
    static SshResult<SftpReply> decode(QByteArrayView body);
    static SshResult<SftpAttributes> decodeAttributes(QByteArrayView bytes, qsizetype *used);

    static QString statusText(quint32 code);
};
