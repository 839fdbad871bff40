#pragma once

#include "core/ssh_account.h"

#include <QList>
#include <QString>
#include <functional>

// The saved hosts a connection to a host passes through, outermost first:
// the host's jump host, that host's own jump host, and so on. A record that
// names a host that is not saved, itself, or a circle of hosts has no route;
// error then says why, in words fit for the terminal's status line.
struct JumpRoute
{
    // Beyond this many hops a route is refused rather than followed.
    static constexpr int kMaxHops = 8;

    QList<SSHAccountPtr> jumps;
    QString error;

    bool ok() const { return error.isEmpty(); }

    using Lookup = std::function<SSHAccountPtr(const QString &uuid)>;
    static JumpRoute resolve(const SSHAccountPtr &target, const Lookup &lookup);

    // What status lines call a host: its name, else its address.
    static QString displayName(const SSHAccount &account);
};
