#pragma once

#include "platform/icmp_ping.h"

#include <QCoro/QCoroTask>
#include <QString>

// The round trip of a TCP handshake: the time from the connect to the
// established connection, which is closed at once without a byte sent. It
// stands in for an ICMP echo where ICMP is not permitted to the user or the
// host drops it. The destination passes the loopback guard first.
class TcpPing
{
public:
    static QCoro::Task<PingResult> ping(QString host, quint16 port, int timeoutMs = 2000);
};
