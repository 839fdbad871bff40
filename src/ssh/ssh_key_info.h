#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

class SshKeyPair;

// What a user checks a key by: its algorithm and size, the SHA256
// fingerprint OpenSSH prints ("SHA256:…", unpadded Base64) and the line that
// goes into authorized_keys.
struct SshKeyInfo
{
    QString algorithm; // "ED25519", "RSA", "ECDSA"
    int bits = 0;
    QString fingerprint;
    QString publicLine;

    // From a parsed private key; nullopt when libssh cannot export its
    // public half.
    static std::optional<SshKeyInfo> of(const SshKeyPair &pair, const QString &comment = {});

    // The algorithm a private key's text names, read without its pass phrase
    // (an OpenSSH key keeps its public half in the clear; a PEM key says it
    // in its armour or, PKCS#8 in the clear, by OID). Empty when the text
    // does not say (an encrypted PKCS#8 key).
    static QString algorithmOfText(QByteArrayView privateText);

    // The bits of the key in an SSH public key blob (RSA modulus, the curve
    // of ECDSA, 256 for ED25519); 0 when unknown.
    static int bitsOfBlob(const QByteArray &blob);
    static QString algorithmOfBlob(const QByteArray &blob);
};
