#pragma once

#include <QString>

// The tunnel settings of a host as the form edits them (SSHAccount's
// forwards, agentForwarding and x11Forwarding).
struct HostTunnels
{
    // PortForwardRule lines.
    QString forwards;
    bool agentForwarding = false;
    bool x11Forwarding = false;

    bool operator==(const HostTunnels &) const = default;
};
