#pragma once

#include <QByteArray>
#include <optional>

// What a ZFILE sub-packet says about a file: the path name, then (all
// optional, space separated) length in decimal, modification time and mode
// in octal, serial number, files and bytes remaining.
struct ZmodemFileInfo
{
    QByteArray pathName;
    std::optional<qint64> length;
    std::optional<qint64> modificationTime;
    std::optional<int> mode;
    std::optional<int> filesRemaining;
    std::optional<qint64> bytesRemaining;

    QByteArray encode() const;
    // Nothing when the sub-packet carries no name.
    static std::optional<ZmodemFileInfo> parse(const QByteArray &subPacket);
};
