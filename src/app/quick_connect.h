#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// A host named on the command line: "ssh://user@host[:port]" or
// "user@host [-p port]" (an IPv6 address in brackets: "user@[::1]:2222").
struct QuickConnect
{
    QString user;
    QString host;
    int port = 22;

    // Nothing when the arguments name no host; error says why when they
    // name one badly.
    static std::optional<QuickConnect> parse(const QStringList &arguments, QString *error);

    // Opens the tab the command line names, as the program does at start;
    // a badly named host is reported on stderr and as a failure toast.
    static void openFromArguments(const QStringList &arguments);
};
