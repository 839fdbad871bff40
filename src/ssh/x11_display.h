#pragma once

#include <QString>
#include <optional>

// Where the X server named by a DISPLAY value listens: ":N[.S]" and
// "unix:N" are the Unix socket /tmp/.X11-unix/XN, "host:N" is TCP port
// 6000 + N on host.
struct X11Display
{
    QString host; // empty: the local Unix socket
    int number = 0;
    int screen = 0;

    static std::optional<X11Display> parse(const QString &display);
    bool isUnix() const { return host.isEmpty(); }
    QString socketPath() const;
    quint16 tcpPort() const { return quint16(6000 + number); }
};
