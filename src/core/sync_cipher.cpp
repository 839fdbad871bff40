#include "core/sync_cipher.h"

#include "platform/secret_memory.h"

#include <QStringDecoder>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace {

constexpr int kBlock = 16;

struct CtxFree
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Runs AES-128-CBC with PKCS#7 over in; nullopt when the library refuses
// (for decryption: wrong length or bad padding).
std::optional<QByteArray> runCipher(bool encrypt, const QByteArray &keyIv, const QByteArray &in)
{
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    const auto *key = reinterpret_cast<const unsigned char *>(keyIv.constData());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, key + kBlock,
                          encrypt ? 1 : 0) != 1)
        return std::nullopt;
    QByteArray out(in.size() + kBlock, Qt::Uninitialized);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int len = 0;
    int total = 0;
    if (!in.isEmpty()) {
        if (EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char *>(in.data()),
                             int(in.size())) != 1)
            return std::nullopt;
        total = len;
    }
    if (EVP_CipherFinal_ex(ctx.get(), o + total, &len) != 1) {
        OPENSSL_cleanse(out.data(), size_t(out.size()));
        return std::nullopt;
    }
    out.truncate(total + len);
    return out;
}

} // namespace

QString SyncCipher::obfuscatePassword(const QString &password)
{
    QString out;
    if (password.isEmpty())
        return out;
    out.reserve(password.size() * 2 - 1);
    // By code point: reversing the two halves of a surrogate pair would leave
    // two lone surrogates, which UTF-8 encoding turns into the same
    // replacement byte for every emoji, so different passwords would share a
    // key. A lone surrogate in the input is moved like any other unit.
    const QChar *units = password.constData();
    qsizetype i = password.size() - 1;
    while (i >= 0) {
        if (i > 0 && units[i].isLowSurrogate() && units[i - 1].isHighSurrogate()) {
            out += units[i - 1];
            out += units[i];
            i -= 2;
        } else {
            out += units[i];
            i -= 1;
        }
        if (i >= 0)
            out += u'*';
    }
    return out;
}

QByteArray SyncCipher::deriveKeyAndIv(const QString &password)
{
    QByteArray material = obfuscatePassword(password).toUtf8();
    QByteArray digest(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    SHA256(reinterpret_cast<const unsigned char *>(material.constData()), size_t(material.size()),
           reinterpret_cast<unsigned char *>(digest.data()));
    OPENSSL_cleanse(material.data(), size_t(material.size()));
    return digest;
}

QString SyncCipher::encrypt(const QString &plain, const QString &password)
{
    QByteArray keyIv = deriveKeyAndIv(password);
    QByteArray utf8 = plain.toUtf8();
    const auto out = runCipher(true, keyIv, utf8);
    OPENSSL_cleanse(keyIv.data(), size_t(keyIv.size()));
    OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
    return out ? QString::fromLatin1(out->toBase64()) : QString();
}

std::optional<QString> SyncCipher::decrypt(const QString &base64, const QString &password)
{
    const auto decoded = QByteArray::fromBase64Encoding(
        base64.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Latin-1 conversion maps anything outside it to "?", which the strict
    // decoder then rejects; the explicit check keeps that independent of it.
    bool latin1 = true;
    for (QChar c : base64)
        latin1 = latin1 && c.unicode() < 0x80;
    if (!latin1 || !decoded || decoded.decoded.isEmpty() || decoded.decoded.size() % kBlock != 0)
        return std::nullopt;
    QByteArray keyIv = deriveKeyAndIv(password);
    auto plain = runCipher(false, keyIv, decoded.decoded);
    OPENSSL_cleanse(keyIv.data(), size_t(keyIv.size()));
    if (!plain)
        return std::nullopt;
    // A leading byte-order mark belongs to the text and is kept.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(*plain);
    OPENSSL_cleanse(plain->data(), size_t(plain->size()));
    if (utf8.hasError()) {
        SecretMemory::wipe(text);
        return std::nullopt;
    }
    return text;
}
