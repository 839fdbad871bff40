#pragma once

#include "ssh/ssh_result.h"

#include <QByteArray>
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

    ssh_key_struct *key() const { return m_key.get(); }
    QString typeName() const;

private:
    explicit SshKeyPair(ssh_key_struct *key);
    std::shared_ptr<ssh_key_struct> m_key;
};
