#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>

// Asks an SSH agent, without blocking the loop, how many keys it holds.
// libssh speaks to the agent synchronously during a login, so a login only
// hands the agent to libssh once the agent has answered here promptly: an
// agent that is gone, hung or waiting for a confirmation costs at most the
// time-out, never a frozen window.
class SshAgentProbe
{
public:
    // The number of identities; -1 when nothing answered properly in time.
    static QCoro::Task<int> countIdentities(QString socketPath, std::chrono::milliseconds timeout);
};
