#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QtGlobal>

// SFTP v3 file attributes; a field is meaningful only when its flag is set.
struct SftpAttributes
{
    enum Flag : quint32
    {
        Size = 0x00000001,
        UidGid = 0x00000002,
        Permissions = 0x00000004,
        AccessModTime = 0x00000008,
        Extended = 0x80000000,
    };

    quint32 flags = 0;
    quint64 size = 0;
    quint32 uid = 0;
    quint32 gid = 0;
    quint32 permissions = 0;
    quint32 atime = 0;
    quint32 mtime = 0;
    QList<QPair<QByteArray, QByteArray>> extended;

    bool hasSize() const { return flags & Size; }
    bool hasPermissions() const { return flags & Permissions; }
    // The file type lives in the mode's type bits, as in stat(2).
    bool isDirectory() const { return hasPermissions() && (permissions & 0xF000) == 0x4000; }
    bool isRegularFile() const { return hasPermissions() && (permissions & 0xF000) == 0x8000; }
    bool isSymlink() const { return hasPermissions() && (permissions & 0xF000) == 0xA000; }

    // Wire form for requests that carry attributes (open, mkdir).
    QByteArray encode() const;
};
