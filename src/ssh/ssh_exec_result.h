#pragma once

#include <QByteArray>

// What a remote command left: its standard output and exit status (-1 when
// the server reported none, e.g. the command died of a signal).
struct SshExecResult
{
    QByteArray output;
    int exitStatus = -1;
};
