#pragma once

#include <QString>

// The pseudo-terminal asked for with a shell.
struct SshPtyRequest
{
    QString term = QStringLiteral("xterm-256color");
    int cols = 80;
    int rows = 24;
    int pixelWidth = 0;
    int pixelHeight = 0;
};
