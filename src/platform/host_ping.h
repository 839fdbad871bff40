#pragma once

#include "platform/icmp_ping.h"

#include <QCoro/QCoroTask>
#include <QString>

// How the hosts page measures an address: an ICMP echo first, and when that
// gets no answer (unprivileged ICMP is off for the user, no raw socket, or
// the host drops ICMP) the time of a TCP connect to the host's SSH port,
// marked viaTcp.
class HostPing
{
public:
    static QCoro::Task<PingResult> ping(QString host, quint16 sshPort, int timeoutMs = 2000);

    // Whether ICMP is tried at all; off goes straight to TCP, as on a
    // system where ICMP is not permitted. On by default.
    static void setIcmpAllowed(bool allowed);
    static bool icmpAllowed();
};
