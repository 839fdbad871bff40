#pragma once

#include "ssh/sftp_attributes.h"
#include "ssh/sftp_dir_entry.h"

#include <QByteArray>
#include <QList>
#include <QPair>

// One decoded server packet. Only the fields of its type are filled.
struct SftpReply
{
    quint8 type = 0;
    quint32 id = 0; // every reply but VERSION carries the request's id

    quint32 version = 0;                             // VERSION
    QList<QPair<QByteArray, QByteArray>> extensions; // VERSION
    quint32 statusCode = 0;                          // STATUS
    QString statusMessage;                           // STATUS
    QByteArray handle;                               // HANDLE
    QByteArray data;                                 // DATA, EXTENDED_REPLY
    QList<SftpDirEntry> entries;                     // NAME
    SftpAttributes attributes;                       // ATTRS
};
