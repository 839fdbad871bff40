/*
 * Turns a record's text into an encrypted Base64 string and back, in two formats, with OpenSSL
 * running the ciphers and libsodium the slow key derivation. In the first format encrypt and
 * decrypt take the password itself, derive key and IV from it on each call and share runCipher. In
 * the second the caller obtains a key from deriveKey once and hands it to encrypt2 and decrypt2,
 * with associated data that must be the same on both sides. Nothing is kept between calls, and
 * failures come back as an empty value or nullopt.
 */
#include "core/sync_cipher.h"

#include "platform/secret_memory.h"

#include <QStringDecoder>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sodium.h>

namespace {

// AES's block size in bytes. AES-128 keys have the same length, so this is also the offset of the
// IV behind the key.
constexpr int kBlock = 16;

// Lets every early return release the context; freeing it also clears the key schedule held
// inside.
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
    // keyIv must hold 32 bytes, as deriveKeyAndIv returns them: 0 to 15 are the key, 16 to 31 the
    // IV.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, key + kBlock,
                          encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // PKCS#7 adds 1 to 16 bytes, so one extra block is always enough: 5 bytes become 16, and 16
    // become 32.
    QByteArray out(in.size() + kBlock, Qt::Uninitialized);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int len = 0;
    int total = 0;
    // Empty input goes straight to the final step, which on encryption still writes one whole
    // block of padding.
    if (!in.isEmpty()) {
        if (EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char *>(in.data()),
                             int(in.size())) != 1)
            return std::nullopt;
        total = len;
    }
    // Encryption writes the padded last block here; decryption checks the padding and strips it.
    // By the time that check fails, out may already hold decrypted blocks, hence the wipe.
    if (EVP_CipherFinal_ex(ctx.get(), o + total, &len) != 1) {
        OPENSSL_cleanse(out.data(), size_t(out.size()));
        return std::nullopt;
    }
    // Encrypting 20 bytes, the update gives 16 and the final step 16, so the 36-byte buffer is cut
    // to 32.
    out.truncate(total + len);
    return out;
}

} // namespace

QString SyncCipher::obfuscatePassword(const QString &password)
{
    QString out;
    if (password.isEmpty())
        return out;
    // At most one separator between each two units: 3 units need 5. The early return above keeps
    // an empty password from asking for -1.
    out.reserve(password.size() * 2 - 1);
    // By code point: reversing the two halves of a surrogate pair would leave
    // two lone surrogates, which UTF-8 encoding turns into the same
    // replacement byte for every emoji, so different passwords would share a
    // key. A lone surrogate in the input is moved like any other unit.
    const QChar *units = password.constData();
    qsizetype i = password.size() - 1;
    while (i >= 0) {
        // Walking backwards meets the low half first; the pair is still written high half first. i
        // > 0 keeps the look-behind inside the string when a low surrogate stands at the start.
        if (i > 0 && units[i].isLowSurrogate() && units[i - 1].isHighSurrogate()) {
            out += units[i - 1];
            out += units[i];
            i -= 2;
        } else {
            out += units[i];
            i -= 1;
        }
        // Only between characters: after the first character of the password has been written, i
        // is negative and no "*" follows.
        if (i >= 0)
            out += u'*';
    }
    return out;
}

QByteArray SyncCipher::deriveKeyAndIv(const QString &password)
{
    QByteArray material = obfuscatePassword(password).toUtf8();
    // SHA-256's 32 bytes are exactly one AES-128 key plus one IV. The result depends on the
    // password alone, so decrypt needs nothing else to rebuild it.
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
    // Wiped before the result is looked at, so success and failure both pass through here.
    OPENSSL_cleanse(keyIv.data(), size_t(keyIv.size()));
    OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
    // Even an empty text encrypts to one block, 24 Base64 characters, so an empty string is
    // unambiguous as the sign of failure.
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
    // Checked before any key is derived. Zero length needs its own test, because 0 is a multiple
    // of 16 and would pass the last one.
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
    // A wrong key can still leave valid padding, for instance when the last byte comes out as 1.
    // The resulting bytes are then seldom valid UTF-8, so this check catches many of the cases
    // that the padding lets through.
    if (utf8.hasError()) {
        SecretMemory::wipe(text);
        return std::nullopt;
    }
    return text;
}

namespace {

// ":" is not in the Base64 alphabet, so a format 1 text can't be taken for format 2.
const QLatin1StringView kFormat2Prefix("2:");

} // namespace

bool SyncCipher::isFormat2(const QString &text)
{
    return text.startsWith(kFormat2Prefix);
}

QByteArray SyncCipher::deriveKey(const QString &password, const QByteArray &salt)
{
    // crypto_pwhash takes the salt without a length and reads 16 bytes, so the size must be right
    // beforehand. sodium_init may be called repeatedly: it returns 1 when already initialised, and
    // only a negative value is a failure.
    if (salt.size() != kSaltBytes || sodium_init() < 0)
        return {};
    QByteArray utf8 = password.toUtf8();
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    // Fails when the memory for kMemLimit can't be had. Changing either limit or the algorithm
    // gives a different key for the same password and salt, so records sealed before would no
    // longer open.
    const int failed = crypto_pwhash(reinterpret_cast<unsigned char *>(key.data()),
                                     size_t(key.size()), utf8.constData(), size_t(utf8.size()),
                                     reinterpret_cast<const unsigned char *>(salt.constData()),
                                     kOpsLimit, kMemLimit, crypto_pwhash_ALG_ARGON2ID13);
    OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
    if (failed != 0) {
        OPENSSL_cleanse(key.data(), size_t(key.size()));
        return {};
    }
    return key;
}

QByteArray SyncCipher::randomSalt()
{
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    // On failure the buffer is uninitialised and must not serve as a salt; the empty result is
    // turned down by deriveKey's size check.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), kSaltBytes) != 1)
        return {};
    return salt;
}

QByteArray SyncCipher::associatedData(int type, const QString &id)
{
    // Type 1 and id "x" give "kestrun-sync-2|1|x". The id is inserted last, so a "%1" inside it
    // stays as it is. Any change to this text makes existing format 2 records fail their tag
    // check.
    return QStringLiteral("kestrun-sync-2|%1|%2").arg(type).arg(id).toUtf8();
}

QString SyncCipher::encrypt2(const QString &plain, const QByteArray &key, const QByteArray &ad)
{
    // OpenSSL reads 32 bytes from the key pointer without being told its length.
    if (key.size() != kKeyBytes)
        return {};
    Ctx ctx(EVP_CIPHER_CTX_new());
    // The nonce is drawn straight into the front of the output, where decrypt2 looks for it. It
    // must be fresh for each record: GCM loses its protection when a nonce repeats under one key.
    QByteArray out(kNonceBytes, Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(out.data());
    // The order matters: cipher, then nonce length, then key and nonce, since the length decides
    // how much of the nonce is read.
    if (!ctx || RAND_bytes(nonce, kNonceBytes) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()), nonce) != 1)
        return {};
    int len = 0;
    // With a null output the bytes only enter the tag. They must be fed before any of the text.
    if (!ad.isEmpty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                                           reinterpret_cast<const unsigned char *>(ad.constData()),
                                           int(ad.size())) != 1)
        return {};
    QByteArray utf8 = plain.toUtf8();
    // GCM doesn't pad: 5 bytes of text give 12 + 5 + 16 = 33 bytes. Resizing keeps the nonce in
    // front but may move the buffer, so body is computed afterwards and the old nonce pointer is
    // no longer used.
    out.resize(kNonceBytes + utf8.size() + kTagBytes);
    auto *body = reinterpret_cast<unsigned char *>(out.data()) + kNonceBytes;
    int total = 0;
    bool ok = utf8.isEmpty() ||
              EVP_EncryptUpdate(ctx.get(), body, &len,
                                reinterpret_cast<const unsigned char *>(utf8.constData()),
                                int(utf8.size())) == 1;
    // For an empty text the update is skipped and len may still hold the associated data's length,
    // hence the explicit 0.
    total = utf8.isEmpty() ? 0 : len;
    OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
    // The tag exists only after the final step, which itself adds no bytes in GCM.
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), body + total, &len) == 1;
    ok = ok &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, body + total + len) == 1;
    if (!ok)
        return {};
    return kFormat2Prefix + QString::fromLatin1(out.toBase64());
}

std::optional<QString> SyncCipher::decrypt2(const QString &text, const QByteArray &key,
                                            const QByteArray &ad)
{
    if (!isFormat2(text) || key.size() != kKeyBytes)
        return std::nullopt;
    const QStringView encoded = QStringView(text).mid(kFormat2Prefix.size());
    for (QChar c : encoded) {
        if (c.unicode() >= 0x80)
            return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(
        encoded.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // An empty text still takes 28 bytes, nonce and tag; anything shorter would make bodySize
    // negative.
    if (!decoded || decoded.decoded.size() < kNonceBytes + kTagBytes)
        return std::nullopt;
    const QByteArray &all = decoded.decoded;
    const auto *nonce = reinterpret_cast<const unsigned char *>(all.constData());
    const auto *body = nonce + kNonceBytes;
    // Of 33 decoded bytes, the body is the 5 starting at offset 12 and the tag the last 16.
    const int bodySize = int(all.size()) - kNonceBytes - kTagBytes;
    QByteArray tag = all.right(kTagBytes);
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()), nonce) != 1)
        return std::nullopt;
    int len = 0;
    // Must be the very bytes given to encrypt2; a difference isn't noticed here but when the tag
    // is checked below.
    if (!ad.isEmpty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                                           reinterpret_cast<const unsigned char *>(ad.constData()),
                                           int(ad.size())) != 1)
        return std::nullopt;
    QByteArray plain(bodySize, Qt::Uninitialized);
    int total = 0;
    if (bodySize > 0) {
        if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &len,
                              body, bodySize) != 1) {
            OPENSSL_cleanse(plain.data(), size_t(plain.size()));
            return std::nullopt;
        }
        total = len;
    }
    // Nothing of the text is used unless the tag matches.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()) + total,
                            &len) != 1) {
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        return std::nullopt;
    }
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    QString result = utf8.decode(plain);
    OPENSSL_cleanse(plain.data(), size_t(plain.size()));
    // The tag vouches for the key and the bytes, not for their encoding, so UTF-8 is still
    // checked.
    if (utf8.hasError()) {
        SecretMemory::wipe(result);
        return std::nullopt;
    }
    return result;
}
