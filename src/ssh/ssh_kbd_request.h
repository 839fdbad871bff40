#pragma once

#include <QList>
#include <QString>

// One keyboard-interactive round as the server sent it.
struct SshKbdRequest
{
    struct Prompt
    {
        QString text;
        bool echo = false;
    };

    QString name;
    QString instruction;
    QList<Prompt> prompts;
};
