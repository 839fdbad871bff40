#pragma once

#include "ssh/ssh_result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>

struct ssh_key_struct;

// A private key held in memory (never read from or written to disk here),
// parsed from PEM or OpenSSH text.
class SshKeyPair
{
public:
    // Every key in the text (PEM and OpenSSH blocks may follow one another);
    // the pass phrase applies to each. Kind Key on unreadable text or a wrong
    // pass phrase.
    static SshResult<QList<SshKeyPair>> parse(const QByteArray &text,
                                              const QByteArray &passphrase = {});

    // parse() on a pool thread, awaited on the event loop: an encrypted
    // OpenSSH key runs its bcrypt rounds while decrypting, seconds of CPU for
    // a key made with many rounds, and the window must keep painting
    // meanwhile. The job works on its own copies and touches nothing shared.
    static QCoro::Task<SshResult<QList<SshKeyPair>>> parseOffThread(QByteArray text,
                                                                    QByteArray passphrase);

    ssh_key_struct *key() const { return m_key.get(); }
    QString typeName() const;

private:
    explicit SshKeyPair(ssh_key_struct *key);
    std::shared_ptr<ssh_key_struct> m_key;
};
