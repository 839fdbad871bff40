/*
 * Turns a password into a 32-byte key and uses that key to encrypt and authenticate byte arrays.
 * Params carries the salt and costs: fresh() makes a set for a new password, toJson() and
 * fromJson() carry it through storage, and the same set must go back into derive() to get the same
 * key again. Failures travel as empty values: derive() returns an empty key, which seal() and
 * open() reject by its size, so a failed derivation cannot end in encryption under a short key.
 */
#include "platform/password_seal.h"

#include "platform/secret_memory.h"

#include <QCoro/QCoroFuture>
#include <QJsonValue>
#include <QtConcurrent/QtConcurrentRun>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

namespace {

constexpr int kSaltSize = crypto_pwhash_SALTBYTES;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// Bounds on costs read back from a file: enough to refuse a planted value
// that would take the machine's memory or hours of CPU.
constexpr quint64 kMaxOps = 20;
// Both limits are inclusive. 1 GiB is sixteen times the default memory cost, so stored costs can
// be raised well above the defaults before fromJson() refuses them.
constexpr quint64 kMaxMem = 1024ull * 1024 * 1024;

} // namespace

QJsonObject PasswordSeal::Params::toJson() const
{
    // JSON numbers are doubles, exact for integers up to 2^53; the largest costs fromJson()
    // accepts, 20 and 2^30, are far below that.
    return {{QStringLiteral("kdf"), QStringLiteral("argon2id13")},
            {QStringLiteral("ops"), double(opsLimit)},
            {QStringLiteral("mem"), double(memLimit)},
            {QStringLiteral("salt"), QString::fromLatin1(salt.toBase64())}};
}

std::optional<PasswordSeal::Params> PasswordSeal::Params::fromJson(const QJsonObject &json)
{
    if (json.value(QStringLiteral("kdf")).toString() != QLatin1String("argon2id13"))
        return std::nullopt;
    // Missing or mistyped fields need no check of their own: a number reads as 0, below either
    // minimum, and a salt decodes to nothing, which fails the size test.
    Params params;
    params.opsLimit = quint64(json.value(QStringLiteral("ops")).toDouble());
    params.memLimit = quint64(json.value(QStringLiteral("mem")).toDouble());
    params.salt = QByteArray::fromBase64(json.value(QStringLiteral("salt")).toString().toLatin1());
    if (params.salt.size() != kSaltSize || params.opsLimit < crypto_pwhash_OPSLIMIT_MIN ||
        params.opsLimit > kMaxOps || params.memLimit < crypto_pwhash_MEMLIMIT_MIN ||
        params.memLimit > kMaxMem)
        return std::nullopt;
    return params;
}

PasswordSeal::Params PasswordSeal::Params::fresh()
{
    Params params;
    params.salt.resize(kSaltSize);
    RAND_bytes(reinterpret_cast<unsigned char *>(params.salt.data()), kSaltSize);
    return params;
}

QByteArray PasswordSeal::derive(QByteArrayView password, const Params &params)
{
    // sodium_init() returns 1 when the library is already initialised, so only a negative result
    // is a failure and calling it on each derivation is fine. The salt size is checked because
    // crypto_pwhash takes a bare pointer and reads a fixed number of bytes.
    if (sodium_init() < 0 || params.salt.size() != kSaltSize)
        return {};
    QByteArray key(kKeySize, Qt::Uninitialized);
    const int rc = crypto_pwhash(
        reinterpret_cast<unsigned char *>(key.data()), kKeySize, password.data(),
        quint64(password.size()), reinterpret_cast<const unsigned char *>(params.salt.constData()),
        params.opsLimit, size_t(params.memLimit), crypto_pwhash_ALG_ARGON2ID13);
    if (rc != 0) {
        SecretMemory::wipe(key);
        return {};
    }
    return key;
}

QCoro::Task<QByteArray> PasswordSeal::deriveOffThread(QByteArray password, Params params)
{
    // The lambda is mutable so that it can wipe its own password. wipe() blanks the buffer only
    // when nobody else shares it; if the caller still holds a copy, just this reference is
    // dropped.
    QFuture<QByteArray> future =
        QtConcurrent::run([password = std::move(password), params = std::move(params)]() mutable {
            QByteArray key = derive(password, params);
            SecretMemory::wipe(password);
            return key;
        });
    co_return co_await future;
}

QByteArray PasswordSeal::seal(const QByteArray &key, QByteArrayView plain, QByteArrayView aad)
{
    if (key.size() != kKeySize)
        return {};
    // Sized once for all three parts, so the cipher writes straight into place: 5 plain bytes give
    // 12 + 5 + 16 = 33, with the body at offset 12 and the tag at 17.
    QByteArray out(kNonceSize + plain.size() + kTagSize, Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(out.data());
    if (RAND_bytes(nonce, kNonceSize) != 1)
        return {};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The cipher is chosen first without key or nonce, because the nonce length has to be set
    // before the nonce is read. Each step runs only if the ones before it succeeded.
    bool ok =
        ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx, nullptr, nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()), nonce) == 1;
    // A null output pointer marks the input as associated data: authenticated but not stored in
    // the result, so open() needs the same bytes again. It has to go in before the text.
    if (ok && !aad.isEmpty())
        ok = EVP_EncryptUpdate(ctx, nullptr, &len,
                               reinterpret_cast<const unsigned char *>(aad.data()),
                               int(aad.size())) == 1;
    auto *body = nonce + kNonceSize;
    // GCM adds no padding, so the body is exactly as long as the plain text and the final call
    // writes nothing. The tag exists only after that call.
    ok = ok &&
         EVP_EncryptUpdate(ctx, body, &len, reinterpret_cast<const unsigned char *>(plain.data()),
                           int(plain.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx, body + len, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? out : QByteArray();
}

std::optional<QByteArray> PasswordSeal::open(const QByteArray &key, QByteArrayView sealed,
                                             QByteArrayView aad)
{
    // Exactly 28 bytes is valid and opens to an empty array, which is why failure is nullopt and
    // not an empty result.
    if (key.size() != kKeySize || sealed.size() < kNonceSize + kTagSize)
        return std::nullopt;
    const auto *nonce = reinterpret_cast<const unsigned char *>(sealed.data());
    const qsizetype bodySize = sealed.size() - kNonceSize - kTagSize;
    QByteArray plain(bodySize, Qt::Uninitialized);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok =
        ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx, nullptr, nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()), nonce) == 1;
    if (ok && !aad.isEmpty())
        ok = EVP_DecryptUpdate(ctx, nullptr, &len,
                               reinterpret_cast<const unsigned char *>(aad.data()),
                               int(aad.size())) == 1;
    // Decryption fills plain before anything is verified; the tag is compared in the final call,
    // so it must be set before that, and plain must not be used unless the whole chain succeeds.
    ok = ok &&
         EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data()), &len,
                           nonce + kNonceSize, int(bodySize)) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize,
                             const_cast<unsigned char *>(nonce + kNonceSize + bodySize)) == 1 &&
         EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(plain.data()) + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // After a tag mismatch the buffer may hold unauthenticated plain text, so it is blanked before
    // being released.
    if (!ok) {
        SecretMemory::wipe(plain);
        return std::nullopt;
    }
    return plain;
}
