#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The cipher of records travelling through cloud sync. Two formats:
//
// Format 1 (read, and written only to servers that keep no salt): key and IV
// are the two halves of SHA-256 over the UTF-8 of the scrambled password,
// AES-128-CBC with PKCS#7 padding, standard Base64. Unsalted, fast to guess
// and malleable: kept for the records already in the cloud.
//
// Format 2 (written from now on): "2:" followed by the standard Base64 of
// nonce (12 random bytes) | cipher text | tag (16 bytes), AES-256-GCM under
// a 32-byte key that Argon2id derives from the password and the account's
// random salt (deriveKey), with the record's type and id as associated data
// (associatedData), so that a server can neither alter a record nor pass one
// record off as another.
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

    // Format 2.
    static constexpr int kKeyBytes = 32;
    static constexpr int kSaltBytes = 16;
    static constexpr int kNonceBytes = 12;
    static constexpr int kTagBytes = 16;
    // Argon2id's cost: about a tenth of a second here, once per sync run.
    static constexpr unsigned long long kOpsLimit = 3;
    static constexpr size_t kMemLimit = 64u * 1024u * 1024u;

    static bool isFormat2(const QString &text);
    // Empty when the salt has the wrong size or the library fails.
    static QByteArray deriveKey(const QString &password, const QByteArray &salt);
    static QByteArray randomSalt();
    // "kestrun-sync-2|<type>|<id>" in UTF-8.
    static QByteArray associatedData(int type, const QString &id);
    static QString encrypt2(const QString &plain, const QByteArray &key, const QByteArray &ad);
    // nullopt when it is not format 2, the tag does not match (wrong key,
    // another record's associated data, a changed byte) or not UTF-8.
    static std::optional<QString> decrypt2(const QString &text, const QByteArray &key,
                                           const QByteArray &ad);
};
