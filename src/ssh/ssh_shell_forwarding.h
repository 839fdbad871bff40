#pragma once

#include <QByteArray>

// What a shell channel asks the server to forward back to us, requested
// before the shell starts (as `ssh -A` / `ssh -X` do). The X11 cookie is the
// made-up one the server's programs will present; the real one never leaves
// this machine.
struct SshShellForwarding
{
    bool agent = false;
    bool x11 = false;
    QByteArray x11Protocol = QByteArrayLiteral("MIT-MAGIC-COOKIE-1");
    // Hex text, as the x11-req message carries it.
    QByteArray x11FakeCookieHex;
    int x11Screen = 0;
};
