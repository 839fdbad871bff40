/*
 * Decides whether a downloaded installer may be run by checking its detached signature. verify()
 * goes through the key text, the signature path, the installer's bytes and the signature's size
 * before it hands anything to OpenSSL, and the first failed step returns a refusal with a message
 * for the user. The installer is read whole into memory, because Ed25519 is checked in one call
 * over the full content.
 */
#include "cloud/ed25519_verifier.h"

#include "core/build_settings.h"
#include "core/logging.h"

#include <QFile>
#include <QFileInfo>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace {

constexpr int kSignatureSize = 64;

InstallerVerifier::Verdict refused(const char *reason)
{
    return {false, QString::fromUtf8(reason)};
}

// Only a plain file of our own is read and later started: a link or a file
// someone else placed under the expected name in the shared temporary folder
// is not.
bool isOwnPlainFile(const QFileInfo &info)
{
    // isFile() follows links and is true for a link to a file, so links need their own test.
    if (info.isSymLink() || !info.isFile())
        return false;
#if defined(Q_OS_UNIX)
    return info.ownerId() == ::getuid();
#else
    return true;
#endif
}

std::optional<QByteArray> readAll(const QString &path, qint64 limit)
{
    QFile file(path);
    // The size is compared before reading, so an oversized file never reaches memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

} // namespace

Ed25519Verifier::Ed25519Verifier(QByteArray publicKeyPem)
    : m_publicKeyPem(std::move(publicKeyPem))
{}

InstallerVerifier::Verdict Ed25519Verifier::verify(const QString &installerPath,
                                                   const QString &signaturePath) const
{
    const QByteArray pem = m_publicKeyPem ? *m_publicKeyPem : BuildSettings::updatePublicKey();
    if (pem.trimmed().isEmpty())
        return refused("没有配置更新签名公钥，无法校验安装包，已拒绝运行");
    if (signaturePath.isEmpty())
        return refused("安装包没有签名，已拒绝运行");

    const QFileInfo installer(installerPath);
    // Stays empty both when the file is not our own plain file and when reading fails, so both end
    // in the same refusal.
    std::optional<QByteArray> content;
    if (isOwnPlainFile(installer))
        content = readAll(installerPath, maxInstallerSize);
    if (!content)
        return refused("安装包无法读取，已拒绝运行");
    // The limit of 65 lets a file one byte too long be read and then refused by the exact size
    // test; longer ones are not read at all.
    const std::optional<QByteArray> signature = readAll(signaturePath, kSignatureSize + 1);
    if (!signature || signature->size() != kSignatureSize)
        return refused("安装包签名无效，已拒绝运行");

    // The BIO reads straight from pem without copying it, so pem has to outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                  &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        qCWarning(lcHttp) << "the update signing key is not an Ed25519 public key";
        return refused("没有配置更新签名公钥，无法校验安装包，已拒绝运行");
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named. EVP_DigestVerify can return 0 or a
    // negative value on failure, hence the comparison with 1.
    const bool valid =
        context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature->data()),
                         size_t(signature->size()),
                         reinterpret_cast<const unsigned char *>(content->constData()),
                         size_t(content->size())) == 1;
    if (!valid)
        return refused("安装包签名无效，已拒绝运行");
    return {true, QString()};
}
