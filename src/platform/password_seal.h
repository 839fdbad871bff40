#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <optional>

// Bytes sealed under a password: an Argon2id key-encryption key (libsodium's
// crypto_pwhash, salt and costs kept beside the sealed bytes) and AES-256-GCM
// with a fresh nonce. A wrong password and damaged bytes look alike: the tag
// does not match and nothing is returned. Neither the password nor the
// derived key is ever logged or kept after the call.
class PasswordSeal
{
public:
    struct Params
    {
        quint64 opsLimit = 3;
        quint64 memLimit = 64ull * 1024 * 1024;
        QByteArray salt; // 16 bytes
        QJsonObject toJson() const;
        static std::optional<Params> fromJson(const QJsonObject &json);
        // Fresh salt, the default costs.
        static Params fresh();
    };

    static constexpr int kKeySize = 32;

    // The key-encryption key, or empty when the costs are out of range or
    // there is not enough memory. Seconds of CPU and 64 MiB: run it through
    // deriveOffThread from the event loop.
    static QByteArray derive(QByteArrayView password, const Params &params);
    // derive() on a pool thread, awaited on the loop (the job has its own
    // copies and shares nothing).
    static QCoro::Task<QByteArray> deriveOffThread(QByteArray password, Params params);

    // nonce | cipher text | tag, the associated data bound in.
    static QByteArray seal(const QByteArray &key, QByteArrayView plain, QByteArrayView aad);
    static std::optional<QByteArray> open(const QByteArray &key, QByteArrayView sealed,
                                          QByteArrayView aad);
};
