/*
 * Turns private key text into libssh keys. parse() cuts the text into armoured blocks and imports
 * them in order, stopping at the first that fails, so a caller gets either all the keys or a
 * single error. The encryption helpers play no part in importing; they look at a failed block to
 * choose its message. parseOffThread() runs the same parse on a pool thread and hands the result
 * back to the awaiting coroutine.
 */
#include "ssh/ssh_key_pair.h"

#include "core/logging.h"
#include "platform/secret_memory.h"

#include <QCoro/QCoroFuture>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <libssh/libssh.h>

namespace {

// An OpenSSH key names its cipher right after the magic; "none" means clear.
bool openSshKeyIsEncrypted(const QByteArray &block)
{
    QByteArray body;
    for (const QByteArray &line : block.split('\n')) {
        if (!line.startsWith("-----")) {
            body += line.trimmed();
        }
    }
    const QByteArray raw = QByteArray::fromBase64(body);
    // The explicit length of 15 keeps the NUL after the 14 visible characters, which is part of
    // the magic.
    static const QByteArray magic("openssh-key-v1\0", 15);
    if (!raw.startsWith(magic) || raw.size() < magic.size() + 4) {
        return false;
    }
    // The cipher name is a length-prefixed string with a big-endian length: bytes 00 00 00 04 give
    // 4, and the next four bytes may then spell "none".
    const auto *p = reinterpret_cast<const uchar *>(raw.constData() + magic.size());
    const quint32 len = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
    // The size check above keeps this subtraction from going negative, and comparing this way
    // avoids adding to a length that may be near the 32-bit limit.
    if (len > quint32(raw.size() - magic.size() - 4)) {
        return false;
    }
    return raw.mid(magic.size() + 4, int(len)) != "none";
}

bool isEncrypted(const QByteArray &block)
{
    if (block.contains("BEGIN OPENSSH PRIVATE KEY")) {
        return openSshKeyIsEncrypted(block);
    }
    // One word covers both PEM forms: the "Proc-Type: 4,ENCRYPTED" header and the "BEGIN ENCRYPTED
    // PRIVATE KEY" armour.
    return block.contains("ENCRYPTED");
}

} // namespace

// Takes ownership of the key. Copies of the pair share it, and the last one to go frees it.
SshKeyPair::SshKeyPair(ssh_key_struct *key)
    : m_key(key, [](ssh_key_struct *k) { ssh_key_free(k); })
{}

QString SshKeyPair::typeName() const
{
    return QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(m_key.get())));
}

SshResult<QList<SshKeyPair>> SshKeyPair::parse(const QByteArray &text, const QByteArray &passphrase)
{
    QByteArray normalised = text;
    normalised.replace("\r\n", "\n");
    // Not static: parse also runs on pool threads (parseOffThread), and a
    // shared pattern object is not safe to match from two threads at once.
    const QRegularExpression blockPattern(QStringLiteral(
        "-----BEGIN ([A-Z0-9 ]*)PRIVATE KEY-----[\\s\\S]*?-----END \\1PRIVATE KEY-----"));
    QList<SshKeyPair> keys;
    // Every copy of the key text made here is blanked before it is let go.
    QString haystack = QString::fromLatin1(normalised);
    SecretMemory::wipe(normalised);
    auto it = blockPattern.globalMatch(haystack);
    int index = 0;
    while (it.hasNext()) {
        QString match = it.next().captured(0);
        // Latin-1 maps each byte to one character and back, so the block holds the same bytes as
        // the normalised text.
        QByteArray block = match.toLatin1();
        SecretMemory::wipe(match);
        block.append('\n');
        ++index;
        ssh_key key = nullptr;
        // An empty pass phrase counts as none given, and no callback is passed that could ask for
        // one.
        const char *phrase = passphrase.isEmpty() ? nullptr : passphrase.constData();
        const int rc =
            ssh_pki_import_privkey_base64(block.constData(), phrase, nullptr, nullptr, &key);
        if (rc != SSH_OK || key == nullptr) {
            const bool encrypted = isEncrypted(block);
            QString message;
            if (encrypted && passphrase.isEmpty()) {
                message = QStringLiteral("The private key is protected by a pass phrase");
            } else if (encrypted) {
                message = QStringLiteral("Wrong pass phrase for the private key");
            } else {
                message = QStringLiteral("The private key text could not be read");
            }
            qCWarning(lcSsh) << "private key" << index << "not usable:" << message;
            SecretMemory::wipe(block);
            SecretMemory::wipe(haystack);
            // Keys imported from earlier blocks are freed with the list here.
            return SshError(SshError::Kind::Key, message);
        }
        SecretMemory::wipe(block);
        keys.append(SshKeyPair(key));
    }
    SecretMemory::wipe(haystack);
    if (keys.isEmpty()) {
        return SshError(SshError::Kind::Key,
                        QStringLiteral("No private key found in the key text"));
    }
    return keys;
}

QCoro::Task<SshResult<QList<SshKeyPair>>> SshKeyPair::parseOffThread(QByteArray text,
                                                                     QByteArray passphrase)
{
    // The lambda is mutable because it blanks its own captures after parsing.
    QFuture<SshResult<QList<SshKeyPair>>> future =
        QtConcurrent::run([text = std::move(text), passphrase = std::move(passphrase)]() mutable {
            auto parsed = parse(text, passphrase);
            // The job's own copies of the key text and pass phrase.
            SecretMemory::wipe(text);
            SecretMemory::wipe(passphrase);
            return parsed;
        });
    auto result = co_await future;
    co_return result;
}
