#pragma once

#include "zmodem/zmodem_file_info.h"

#include <QByteArray>
#include <functional>
#include <optional>

// One file this side offers when the remote side is ready to receive.
struct ZmodemOutgoingFile
{
    ZmodemFileInfo info;
    // Up to max bytes from offset; nothing when the file cannot be read.
    std::function<std::optional<QByteArray>(qint64 offset, qint64 max)> read;
    // The remote side takes the file from offset on.
    std::function<void(qint64 offset)> accepted;
    // Bytes sent since the accepted offset.
    std::function<void(qint64 sent)> progress;
    std::function<void()> rejected;
    std::function<void()> completed;
};
