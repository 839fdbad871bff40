#pragma once

#include "ssh/sftp_attributes.h"

#include <QString>

// One name from a directory listing.
struct SftpDirEntry
{
    QString name;
    QString longName; // the server's "ls -l" style line
    SftpAttributes attributes;

    bool isDirectory() const { return attributes.isDirectory(); }
};
