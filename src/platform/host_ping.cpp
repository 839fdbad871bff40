/*
 * Runs the two probes one after the other and hands each the full timeout, so with the default a
 * silent host can take about 4 s in all.
 */
#include "platform/host_ping.h"

#include "platform/tcp_ping.h"

namespace {

bool &icmpAllowedFlag()
{
    static bool allowed = true;
    return allowed;
}

} // namespace

void HostPing::setIcmpAllowed(bool allowed)
{
    icmpAllowedFlag() = allowed;
}

bool HostPing::icmpAllowed()
{
    return icmpAllowedFlag();
}

QCoro::Task<PingResult> HostPing::ping(QString host, quint16 sshPort, int timeoutMs)
{
    QString icmpError;
    if (icmpAllowed()) {
        PingResult icmp = co_await IcmpPing::ping(host, timeoutMs);
        if (icmp.ok())
            co_return icmp;
        icmpError = icmp.error;
    }
    PingResult tcp = co_await TcpPing::ping(host, sshPort, timeoutMs);
    // When both probes fail, both reasons are kept, the ICMP one first.
    if (!tcp.ok() && !icmpError.isEmpty())
        tcp.error = icmpError + QStringLiteral("; ") + tcp.error;
    co_return tcp;
}
