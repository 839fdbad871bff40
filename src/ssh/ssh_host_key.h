#pragma once

#include <QString>

// The server's public host key as seen during a connection.
struct SshHostKey
{
    QString host;
    quint16 port = 22;
    QString type;        // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
    QString base64;      // the key blob as in a known-hosts line
    QString fingerprint; // "SHA256:..." as OpenSSH prints it
};
