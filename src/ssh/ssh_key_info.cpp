/*
 * Describes an SSH key from its public blob: algorithm, size, fingerprint and one-line public
 * form. A bounds-checked reader walks the blob's length-prefixed fields; the algorithm and size
 * functions each start a fresh one and branch on the first field, the key type. A separate path
 * names the algorithm of private key text without needing a pass phrase, from its header line or
 * from what the encoding leaves in the clear. Input that cannot be read gives an empty string, 0
 * or no value.
 */
#include "ssh/ssh_key_info.h"

#include "ssh/ssh_key_pair.h"

#include <QCryptographicHash>
#include <QList>
#include <libssh/libssh.h>

namespace {

// SSH wire strings: a 32-bit length and the bytes.
class BlobReader
{
public:
    // Holds only a view, so the bytes must outlive the reader and the fields it returns.
    explicit BlobReader(QByteArrayView bytes)
        : m_bytes(bytes)
    {}
    std::optional<QByteArrayView> next()
    {
        if (m_at + 4 > m_bytes.size())
            return std::nullopt;
        const auto *p = reinterpret_cast<const uchar *>(m_bytes.data() + m_at);
        const quint32 len =
            (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
        // The length is compared with the bytes left, which the check above keeps from going
        // negative. A failed read leaves m_at unmoved. Example: 00 00 00 0b followed by
        // "ssh-ed25519" yields an 11-byte field and advances m_at by 15.
        if (len > quint32(m_bytes.size() - m_at - 4))
            return std::nullopt;
        const QByteArrayView field = m_bytes.sliced(m_at + 4, len);
        m_at += 4 + qsizetype(len);
        return field;
    }
    bool skip(qsizetype count)
    {
        if (m_at + count > m_bytes.size())
            return false;
        m_at += count;
        return true;
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

// Counts from the highest set bit, since an mpint carries a leading zero byte when its top bit is
// set. Example: 00 80 00 skips one byte, counts 8 bits for the last byte and 8 for 0x80, giving
// 16. Empty or all-zero input gives 0.
int bitsOfMpint(QByteArrayView n)
{
    qsizetype i = 0;
    while (i < n.size() && n[i] == 0)
        ++i;
    if (i == n.size())
        return 0;
    int bits = int(n.size() - i - 1) * 8;
    for (uchar top = uchar(n[i]); top; top >>= 1)
        ++bits;
    return bits;
}

} // namespace

QString SshKeyInfo::algorithmOfBlob(const QByteArray &blob)
{
    BlobReader reader(blob);
    const auto type = reader.next();
    if (!type)
        return {};
    if (*type == "ssh-ed25519")
        return QStringLiteral("ED25519");
    if (*type == "ssh-rsa")
        return QStringLiteral("RSA");
    if (type->startsWith("ecdsa-sha2-"))
        return QStringLiteral("ECDSA");
    // Other types keep their wire name in capitals, so "ssh-dss" becomes "SSH-DSS".
    return QString::fromLatin1(type->toByteArray()).toUpper();
}

int SshKeyInfo::bitsOfBlob(const QByteArray &blob)
{
    BlobReader reader(blob);
    const auto type = reader.next();
    if (!type)
        return 0;
    if (*type == "ssh-ed25519")
        return 256;
    if (*type == "ssh-rsa") {
        // The exponent comes before the modulus and must be consumed to reach it. If it is
        // truncated, the position stays put, the next read fails too and the size is 0.
        reader.next(); // e
        const auto n = reader.next();
        return n ? bitsOfMpint(*n) : 0;
    }
    if (*type == "ecdsa-sha2-nistp256")
        return 256;
    if (*type == "ecdsa-sha2-nistp384")
        return 384;
    if (*type == "ecdsa-sha2-nistp521")
        return 521;
    return 0;
}

std::optional<SshKeyInfo> SshKeyInfo::of(const SshKeyPair &pair, const QString &comment)
{
    ssh_key publicKey = nullptr;
    if (ssh_pki_export_privkey_to_pubkey(pair.key(), &publicKey) != SSH_OK || !publicKey)
        return std::nullopt;
    char *base64 = nullptr;
    const int rc = ssh_pki_export_pubkey_base64(publicKey, &base64);
    // Freed before the result is checked, so the failure path releases it as well.
    ssh_key_free(publicKey);
    if (rc != SSH_OK || !base64)
        return std::nullopt;
    const QByteArray text(base64);
    ssh_string_free_char(base64);
    const QByteArray blob = QByteArray::fromBase64(text);
    SshKeyInfo info;
    info.algorithm = algorithmOfBlob(blob);
    info.bits = bitsOfBlob(blob);
    // As OpenSSH prints it: SHA-256 of the blob, Base64 without padding.
    QByteArray digest = QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toBase64();
    // A 32-byte digest encodes to 44 characters ending in one '=', which leaves 43.
    while (digest.endsWith('='))
        digest.chop(1);
    info.fingerprint = QStringLiteral("SHA256:") + QString::fromLatin1(digest);
    BlobReader reader(blob);
    const auto type = reader.next();
    info.publicLine = QString::fromLatin1(type ? type->toByteArray() : QByteArray()) +
                      QLatin1Char(' ') + QString::fromLatin1(text);
    if (!comment.trimmed().isEmpty())
        info.publicLine += QLatin1Char(' ') + comment.trimmed();
    return info;
}

QString SshKeyInfo::algorithmOfText(QByteArrayView privateText)
{
    const QByteArray text = privateText.toByteArray();
    if (text.contains("BEGIN OPENSSH PRIVATE KEY")) {
        QByteArray body;
        for (const QByteArray &line : text.split('\n')) {
            if (!line.startsWith("-----"))
                body += line.trimmed();
        }
        const QByteArray raw = QByteArray::fromBase64(body);
        // The explicit length keeps the closing NUL, which belongs to the magic: 14 characters
        // plus one.
        static const QByteArray magic("openssh-key-v1\0", 15);
        if (!raw.startsWith(magic))
            return {};
        // cipher, kdf, kdf options, number of keys (4 bytes), then the
        // first public key blob: all in the clear.
        BlobReader reader(QByteArrayView(raw).sliced(magic.size()));
        // The || operators run left to right and stop at the first failure, so the fields are
        // consumed in exactly the order they are stored.
        if (!reader.next() || !reader.next() || !reader.next() || !reader.skip(4))
            return {};
        const auto blob = reader.next();
        return blob ? algorithmOfBlob(blob->toByteArray()) : QString();
    }
    if (text.contains("BEGIN PRIVATE KEY")) {
        // PKCS#8 in the clear names its algorithm by OID near the start.
        QByteArray body;
        for (const QByteArray &line : text.split('\n')) {
            if (!line.startsWith("-----"))
                body += line.trimmed();
        }
        // Searching only the first 64 bytes keeps key material further in from matching an OID by
        // chance.
        const QByteArray der = QByteArray::fromBase64(body).left(64);
        if (der.contains(QByteArray::fromHex("2a864886f70d010101")))
            return QStringLiteral("RSA");
        if (der.contains(QByteArray::fromHex("06032b6570")))
            return QStringLiteral("ED25519");
        if (der.contains(QByteArray::fromHex("2a8648ce3d0201")))
            return QStringLiteral("ECDSA");
        return {};
    }
    if (text.contains("BEGIN RSA PRIVATE KEY"))
        return QStringLiteral("RSA");
    if (text.contains("BEGIN EC PRIVATE KEY"))
        return QStringLiteral("ECDSA");
    if (text.contains("BEGIN DSA PRIVATE KEY"))
        return QStringLiteral("DSA");
    // Encrypted PKCS#8, headed "BEGIN ENCRYPTED PRIVATE KEY", matches none of the headers above
    // and ends here with an empty string.
    return {};
}
