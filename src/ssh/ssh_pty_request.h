#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

// The pseudo-terminal asked for with a shell.
struct SshPtyRequest
{
    QString term = QStringLiteral("xterm-256color");
    int cols = 80;
    int rows = 24;
    int pixelWidth = 0;
    int pixelHeight = 0;
    // Sent as "env" requests before the shell starts; a server that refuses
    // one still gets its shell.
    QList<std::pair<QByteArray, QByteArray>> environment = {};
};
