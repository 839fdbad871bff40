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

    // The one rule by which a prompt counts as asking for the password
    // (exact case, as PAM's "Password: "); any other prompt, such as a
    // one-time code, must never be answered with it.
    static bool asksForPassword(const Prompt &prompt)
    {
        return prompt.text.contains(QLatin1String("Password"));
    }
};
