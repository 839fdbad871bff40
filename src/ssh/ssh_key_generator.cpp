/*
 * Makes a key pair with libssh, exports the private half as text, then parses that text again and
 * derives the public details from the parsed copy, so the result describes what was written rather
 * than the key in memory. Failures come back as errors of kind Key. The coroutine form runs the
 * same function on Qt's global thread pool and awaits its future.
 */
#include "ssh/ssh_key_generator.h"

#include "platform/secret_memory.h"
#include "ssh/ssh_key_pair.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <libssh/libssh.h>
#include <openssl/crypto.h>

SshResult<SshKeyGenerator::Generated>
SshKeyGenerator::generate(Kind kind, const QByteArray &passphrase, const QString &comment)
{
    const enum ssh_keytypes_e type = kind == Kind::Ed25519 ? SSH_KEYTYPE_ED25519 : SSH_KEYTYPE_RSA;
    // Ed25519 has one fixed size and passes 0; only the RSA kinds choose a length.
    const int bits = kind == Kind::Rsa3072 ? 3072 : kind == Kind::Rsa4096 ? 4096 : 0;
    ssh_key key = nullptr;
    if (ssh_pki_generate(type, bits, &key) != SSH_OK || !key)
        return SshError(SshError::Kind::Key, QStringLiteral("The key could not be generated"));
    char *text = nullptr;
    // A null phrase makes libssh write the key unencrypted.
    const char *phrase = passphrase.isEmpty() ? nullptr : passphrase.constData();
    const int rc = ssh_pki_export_privkey_base64(key, phrase, nullptr, nullptr, &text);
    ssh_key_free(key);
    if (rc != SSH_OK || !text)
        return SshError(SshError::Kind::Key, QStringLiteral("The new key could not be written"));
    QByteArray privateText(text);
    // Freeing alone would leave the private key readable in the heap, so libssh's buffer is
    // blanked first; privateText already holds its own copy.
    OPENSSL_cleanse(text, qstrlen(text));
    ssh_string_free_char(text);
    // Read back as any stored key is: what was written must open again.
    auto parsed = SshKeyPair::parse(privateText, passphrase);
    if (!parsed || parsed->isEmpty()) {
        SecretMemory::wipe(privateText);
        return SshError(SshError::Kind::Key, QStringLiteral("The new key does not read back"));
    }
    std::optional<SshKeyInfo> info = SshKeyInfo::of(parsed->first(), comment);
    if (!info) {
        SecretMemory::wipe(privateText);
        return SshError(SshError::Kind::Key, QStringLiteral("The new key has no public half"));
    }
    Generated generated;
    // The QString is a separate copy, so the wipe below leaves the caller's text intact.
    generated.privateText = QString::fromLatin1(privateText);
    generated.info = *info;
    SecretMemory::wipe(privateText);
    return generated;
}

QCoro::Task<SshResult<SshKeyGenerator::Generated>>
SshKeyGenerator::generateOffThread(Kind kind, QByteArray passphrase, QString comment)
{
    QFuture<SshResult<Generated>> future =
        QtConcurrent::run([kind, passphrase = std::move(passphrase), comment]() mutable {
            auto generated = generate(kind, passphrase, comment);
            SecretMemory::wipe(passphrase);
            return generated;
        });
    co_return co_await future;
}
