#pragma once

#include <QByteArray>
#include <QString>

// The first message of an X11 client on a forwarded channel: byte order,
// protocol version, then the authorization protocol's name and data. The
// server's programs present the made-up cookie the shell asked with; before
// the bytes reach the real X server that cookie is checked and replaced by
// the real one, so the real one never leaves this machine.
class X11Setup
{
public:
    enum class Result
    {
        NeedMore,
        Rewritten,
        Refused, // not an X11 setup, or not our cookie: the channel is closed
    };
    // The most a setup may take before the client counts as hostile.
    static constexpr qsizetype kMaxSetup = 64 * 1024;

    // buffer: what the channel delivered so far. On Rewritten, *out holds
    // the setup for the X server followed by whatever came after it.
    static Result rewrite(const QByteArray &buffer, const QByteArray &fakeName,
                          const QByteArray &fakeData, const QByteArray &realName,
                          const QByteArray &realData, QByteArray *out, QString *error);
};
