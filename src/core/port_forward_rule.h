#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One saved port forward of a host, as OpenSSH's options spell it:
//   L [bind:]port:host:hostport   a local port reaching host:hostport from the server
//   R [bind:]port:host:hostport   a port on the server reaching host:hostport from here
//   D [bind:]port                 a local SOCKS4a/5 proxy whose connections leave the server
// followed by "manual" when it does not start with the session. IPv6
// addresses go in brackets. The host keeps its forwards as these lines.
struct PortForwardRule
{
    enum class Kind
    {
        Local,
        Remote,
        Dynamic
    };

    Kind kind = Kind::Local;
    // Empty: the default (127.0.0.1 here; the server's loopback for R).
    QString bindAddress;
    quint16 bindPort = 0;
    QString host;
    quint16 hostPort = 0;
    bool autoStart = true;

    // nullopt and the reason in *error for a line that is not a forward.
    static std::optional<PortForwardRule> parse(const QString &line, QString *error = nullptr);
    // The saved line (parse(toString()) gives the same forward).
    QString toString() const;
    // OpenSSH's option as a user would type it: "-L 8080:db:5432".
    QString optionText() const;

    // The address actually bound: the given one, or 127.0.0.1 for L and D
    // and "localhost" (the server's loopback) for R.
    QString effectiveBindAddress() const;
    // Whether the forward listens on every interface, so others on the
    // network can use it (the form warns about it).
    bool bindsAllAddresses() const;

    // One forward per line; blank lines are skipped, a bad line is reported
    // in *errors ("line N: why") and left out.
    static QList<PortForwardRule> parseList(const QString &text, QStringList *errors = nullptr);
    static QString formatList(const QList<PortForwardRule> &forwards);

    bool operator==(const PortForwardRule &) const = default;
};
