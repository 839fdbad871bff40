#pragma once

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>

// Test and benchmark runs fill stores and configurations with made-up
// addresses, and nothing they start may reach one of them for real. With
// KESTRUN_LOOPBACK_ONLY=1 in the environment (CTest sets it for every test,
// the benchmark scripts for every run) each outgoing destination (ICMP ping,
// SSH, HTTP) is checked here once its name is resolved, and anything outside
// the loopback range (127.0.0.0/8, ::1) is refused before a packet is sent.
// Without the variable everything is allowed and nothing is looked up.
class LoopbackGuard
{
public:
    static constexpr char environmentVariable[] = "KESTRUN_LOOPBACK_ONLY";

    // Whether the variable is set (to anything but empty or "0"); read at
    // every call, so a test may turn it on and off.
    static bool active();
    static bool isLoopback(const QHostAddress &address);
    // Always true when the guard is not active.
    static bool destinationAllowed(const QHostAddress &address);
    // The error for a refused destination; empty when it is allowed.
    static QString refusal(const QHostAddress &address);
    // For a name before it is looked up: only localhost (and names under
    // ".localhost") is looked up, as asking the system's resolver about any
    // other name may send a DNS query off the machine. Empty when the guard
    // is off or host is a literal address (refusal() judges those).
    static QString refusalBeforeLookup(const QString &host);
    // For a host name or literal address: when the guard is active, its
    // addresses (looked up on the event loop) must all be loopback. A name
    // that does not resolve passes, the caller's own attempt then fails.
    // Completes without suspending when the guard is off or host is a
    // literal address.
    static QCoro::Task<QString> refusalForHost(QString host);
};
