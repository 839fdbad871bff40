#pragma once

#include <QtGlobal>
#include <chrono>

// Bounds of one remote command: a server that prints without end or never
// lets the command finish must cost neither memory nor a channel for long.
struct SshExecLimits
{
    qsizetype maxOutput = 4 * 1024 * 1024;
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
};
