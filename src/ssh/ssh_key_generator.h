#pragma once

#include "ssh/ssh_key_info.h"
#include "ssh/ssh_result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

// New key pairs: ED25519 (the default) or RSA of 3072 or 4096 bits, the
// private half as text (OpenSSH or PEM, encrypted when a pass phrase is
// given), the public half as its authorized_keys line.
class SshKeyGenerator
{
public:
    enum class Kind
    {
        Ed25519,
        Rsa3072,
        Rsa4096,
    };

    struct Generated
    {
        QString privateText;
        SshKeyInfo info;
    };

    static SshResult<Generated> generate(Kind kind, const QByteArray &passphrase,
                                         const QString &comment);
    // generate() on a pool thread: a 4096-bit RSA key is a second or more of
    // prime search, which cannot be chunked from outside libssh. The job has
    // its own copies and blanks the pass phrase when done.
    static QCoro::Task<SshResult<Generated>> generateOffThread(Kind kind, QByteArray passphrase,
                                                               QString comment);
};
