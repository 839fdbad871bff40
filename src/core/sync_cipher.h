#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The cipher of records travelling through cloud sync. The format is fixed
// so that every installation decrypts what another encrypted under the same
// sync password: key and IV are the two halves of SHA-256 over the UTF-8 of
// the scrambled password, AES-128-CBC with PKCS#7 padding, standard Base64.
// The IV is derived, not random: equal texts give equal cipher texts, which
// the format requires. Nothing is cached; every call derives afresh.
class SyncCipher
{
public:
    // The password's characters (code points, so an emoji stays whole)
    // reversed and joined with "*": "abc" gives "c*b*a".
    static QString obfuscatePassword(const QString &password);

    // 16 bytes of key followed by 16 bytes of IV.
    static QByteArray deriveKeyAndIv(const QString &password);

    // Base64 of the encrypted UTF-8 of plain; empty only if the crypto
    // library fails.
    static QString encrypt(const QString &plain, const QString &password);

    // The plain text, or nullopt when the text is not Base64, not a whole
    // number of blocks, badly padded or not UTF-8 after decryption. The text
    // is a secret: the caller wipes it (SecretMemory::wipe) once used.
    static std::optional<QString> decrypt(const QString &base64, const QString &password);
};
