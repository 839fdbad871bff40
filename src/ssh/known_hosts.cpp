/*
 * Keeps remembered SSH host keys in a known-hosts text file and tells whether a presented key is
 * known, new, changed or revoked. The file is parsed anew for these questions through readEntries,
 * and hostMatches decides which lines speak for a host. Two side files hold first-seen times and
 * refused changed keys under the plain name built by hostPattern. add appends one line, while
 * replace and remove collect the lines to keep and swap the whole file through writeOwnerOnly. The
 * side files are touched only after the main file was written.
 */
#include "ssh/known_hosts.h"

#include "core/build_settings.h"
#include "core/logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <tuple>
#include <utility>

namespace {

// One parsed key line, its fields kept as spelled in the file because type and key are later
// compared as text.
struct Line
{
    bool revoked = false;
    QString hosts;
    QString type;
    QString base64;
};

QList<Line> readEntries(const QString &path)
{
    QList<Line> entries;
    QFile file(path);
    // A file that cannot be opened counts as empty, so hosts are simply unknown before the first
    // key is stored.
    if (!file.open(QIODevice::ReadOnly)) {
        return entries;
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
        Line entry;
        // A marker is taken off first, so that hosts, type and key stand at index 0 to 2 with or
        // without one: "@revoked * ssh-rsa AAAA" gives hosts "*" and type "ssh-rsa".
        if (fields.first().startsWith(u'@')) {
            const QString marker = fields.takeFirst();
            if (marker == QLatin1String("@revoked")) {
                entry.revoked = true;
            } else {
                continue; // certificate authorities are not used here
            }
        }
        // Fields after the third, such as a trailing comment, are allowed and not kept.
        if (fields.size() < 3) {
            continue;
        }
        entry.hosts = fields[0];
        entry.type = fields[1];
        entry.base64 = fields[2];
        entries.append(entry);
    }
    return entries;
}

// Without a wildcard this is a plain comparison that ignores case. Otherwise the pattern becomes a
// regular expression in which only * and ? are special.
bool wildcardMatch(const QString &pattern, const QString &name)
{
    if (!pattern.contains(u'*') && !pattern.contains(u'?')) {
        return pattern.compare(name, Qt::CaseInsensitive) == 0;
    }
    QString regex;
    for (const QChar c : pattern) {
        if (c == u'*') {
            regex += QStringLiteral(".*");
        } else if (c == u'?') {
            regex += u'.';
        } else {
            regex += QRegularExpression::escape(QString(c));
        }
    }
    // Anchoring makes the pattern cover the whole name; without it "db?" would also match
    // "mydb1.lan".
    const QRegularExpression re(QRegularExpression::anchoredPattern(regex),
                                QRegularExpression::CaseInsensitiveOption);
    return re.match(name).hasMatch();
}

// A hash cannot be turned back into a name, so the name asked about is hashed with the line's own
// salt and the results are compared. The name must be in hostPattern form, because a port other
// than 22 is part of the hashed text.
bool hashedMatch(const QString &field, const QString &name)
{
    // |1|base64(salt)|base64(HMAC-SHA1(salt, name))
    const QStringList parts = field.split(u'|');
    // The leading bar makes the first part empty, so a well-formed field splits into exactly four
    // parts: an empty one, "1", the salt and the hash.
    if (parts.size() != 4 || parts[1] != QLatin1String("1")) {
        return false;
    }
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    const QByteArray data = name.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    if (!HMAC(EVP_sha1(), salt.constData(), int(salt.size()),
              reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()),
              digest, &digestLen)) {
        return false;
    }
    return expected == QByteArray(reinterpret_cast<const char *>(digest), int(digestLen));
}

// "[host]:port" or a plain name (port 22).
std::pair<QString, quint16> splitPattern(const QString &pattern)
{
    // Reverses hostPattern: "[db.lan]:2222" gives "db.lan" and 2222. With a port of 0 or above
    // 65535 the whole text is returned as the host, with port 22.
    static const QRegularExpression bracketed(QStringLiteral("^\\[(.+)\\]:(\\d+)$"));
    const QRegularExpressionMatch match = bracketed.match(pattern);
    if (match.hasMatch()) {
        bool ok = false;
        const uint port = match.captured(2).toUInt(&ok);
        if (ok && port > 0 && port <= 65535)
            return {match.captured(1), quint16(port)};
    }
    return {pattern, 22};
}

// Reads a side file into words without judging them. Lines come back whatever their number of
// fields, so callers test the size before they index.
QList<QStringList> readFields(const QString &path)
{
    QList<QStringList> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.isEmpty() && !line.startsWith(u'#'))
            lines.append(line.split(QRegularExpression(QStringLiteral("\\s+"))));
    }
    return lines;
}

// Owner-only, whole or not at all.
bool writeOwnerOnly(const QString &path, const QByteArray &bytes, QString *error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The bytes go to a temporary file that commit renames over path, so a failure leaves the old
    // file as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error)
            *error = out.errorString();
        return false;
    }
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The result needs no test here: QSaveFile remembers a failed write and makes commit fail.
    out.write(bytes);
    if (!out.commit()) {
        if (error)
            *error = out.errorString();
        qCWarning(lcSsh) << "cannot write" << path << out.errorString();
        return false;
    }
    return true;
}

QByteArray joinLines(const QList<QStringList> &lines)
{
    QByteArray bytes;
    for (const QStringList &fields : lines)
        bytes += fields.join(u' ').toUtf8() + '\n';
    return bytes;
}

} // namespace

KnownHosts::KnownHosts(QString path)
    : m_path(std::move(path))
{}

QString KnownHosts::defaultPath()
{
    return QDir(BuildSettings::dataDir()).filePath(QStringLiteral("known_hosts"));
}

QString KnownHosts::hostPattern(const QString &host, quint16 port)
{
    // Port 22 stays bare, as OpenSSH writes it; "db.lan" with port 2222 becomes "[db.lan]:2222".
    // Lookups and stored lines must both use this form or they would not find each other.
    if (port == 22) {
        return host;
    }
    return QStringLiteral("[%1]:%2").arg(host).arg(port);
}

bool KnownHosts::hostMatches(const QString &field, const QString &name)
{
    if (field.startsWith(u'|')) {
        return hashedMatch(field, name);
    }
    // A negated pattern wins wherever it stands, so the loop cannot stop at the first hit:
    // "*.lan,!db.lan" covers "web.lan" but not "db.lan". A field made only of negations matches
    // nothing.
    bool matched = false;
    for (const QString &pattern : field.split(u',', Qt::SkipEmptyParts)) {
        if (pattern.startsWith(u'!')) {
            if (wildcardMatch(pattern.mid(1), name)) {
                return false;
            }
        } else if (wildcardMatch(pattern, name)) {
            matched = true;
        }
    }
    return matched;
}

KnownHosts::Status KnownHosts::check(const SshHostKey &key) const
{
    const QString name = hostPattern(key.host, key.port);
    bool hostListed = false;
    bool keyListed = false;
    // The loop goes on after a matching key, because a later @revoked line for the same key must
    // still win.
    for (const Line &entry : readEntries(m_path)) {
        if (!hostMatches(entry.hosts, name)) {
            continue;
        }
        const bool same = entry.type == key.type && entry.base64 == key.base64;
        if (entry.revoked) {
            if (same) {
                return Status::Revoked;
            }
            // A revoked line with another key does not count as listing the host. If it is the
            // only line for the host, the result is Unknown, not Changed.
            continue;
        }
        // A host may have several lines. With keys A and B stored, presenting B is Known and
        // presenting C is Changed.
        hostListed = true;
        keyListed = keyListed || same;
    }
    if (keyListed) {
        return Status::Known;
    }
    return hostListed ? Status::Changed : Status::Unknown;
}

QStringList KnownHosts::knownTypes(const QString &host, quint16 port) const
{
    const QString name = hostPattern(host, port);
    QStringList types;
    for (const Line &entry : readEntries(m_path)) {
        // Revoked lines are left out so that they do not steer which key type the server is asked
        // for. The types keep the file's order, each listed once.
        if (!entry.revoked && hostMatches(entry.hosts, name) && !types.contains(entry.type)) {
            types.append(entry.type);
        }
    }
    return types;
}

QList<SshHostKey> KnownHosts::knownKeys(const QString &host, quint16 port) const
{
    const QString name = hostPattern(host, port);
    QList<SshHostKey> keys;
    for (const Line &entry : readEntries(m_path)) {
        if (entry.revoked || !hostMatches(entry.hosts, name))
            continue;
        SshHostKey key;
        // The host and port asked about are filled in, since the line's own field may be a hash, a
        // list or a wildcard.
        key.host = host;
        key.port = port;
        key.type = entry.type;
        key.base64 = entry.base64;
        key.fingerprint = fingerprint(entry.base64);
        keys.append(key);
    }
    return keys;
}

QString KnownHosts::fingerprint(const QString &base64)
{
    // The digest is taken over the decoded key, not its Base64 text, which gives the form
    // ssh-keygen prints: 32 bytes become 43 characters once the padding is dropped.
    const QByteArray blob = QByteArray::fromBase64(base64.toLatin1());
    const QByteArray digest = QCryptographicHash::hash(blob, QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals));
}

bool KnownHosts::replace(const SshHostKey &key, QString *error)
{
    const QString name = hostPattern(key.host, key.port);
    QByteArray kept;
    QFile in(m_path);
    if (in.open(QIODevice::ReadOnly)) {
        while (!in.atEnd()) {
            const QByteArray raw = in.readLine();
            const QString line = QString::fromUtf8(raw).trimmed();
            QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
            // Blank lines, comments, marked lines and lines with too few fields are carried over
            // as raw bytes, so their spacing survives. A missing final newline is added, or the
            // next line would be joined to this one.
            if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u'@') ||
                fields.size() < 3) {
                kept += raw.endsWith('\n') ? raw : raw + '\n';
                continue;
            }
            // A hashed field stands for a single name, so on a match the whole line goes; there is
            // no list to shorten.
            if (fields[0].startsWith(u'|')) {
                if (!hashedMatch(fields[0], name))
                    kept += raw.endsWith('\n') ? raw : raw + '\n';
                continue;
            }
            QStringList others;
            for (const QString &pattern : fields[0].split(u',', Qt::SkipEmptyParts)) {
                // Patterns are compared as text and not as wildcards, so only the host's own name
                // is cut out. For "db.lan", the field "db.lan,web.lan" becomes "web.lan", while
                // "*.lan" stays.
                if (pattern.compare(name, Qt::CaseInsensitive) != 0)
                    others.append(pattern);
            }
            // The line named no other host, so it is dropped with its old key.
            if (others.isEmpty())
                continue;
            fields[0] = others.join(u',');
            kept += fields.join(u' ').toUtf8() + '\n';
        }
        in.close();
    }
    kept += QStringLiteral("%1 %2 %3\n").arg(name, key.type, key.base64).toUtf8();
    if (!writeOwnerOnly(m_path, kept, error))
        return false;
    // Reached only once the new file is in place, so a failed write leaves the noted changed key
    // available for another try.
    noteSeen(key);
    clearChanged(key.host, key.port);
    return true;
}

// Only appends, without looking for earlier lines of the host; replace is the way to exchange a
// key.
bool KnownHosts::add(const SshHostKey &key, QString *error)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error) {
            *error = file.errorString();
        }
        qCWarning(lcSsh) << "cannot write" << m_path << file.errorString();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString line =
        QStringLiteral("%1 %2 %3\n").arg(hostPattern(key.host, key.port), key.type, key.base64);
    // QFile buffers what is written, so without the flush a full disk could go unnoticed until the
    // file is closed.
    if (file.write(line.toUtf8()) < 0 || !file.flush()) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    noteSeen(key);
    return true;
}

void KnownHosts::noteSeen(const SshHostKey &key) const
{
    const QString pattern = hostPattern(key.host, key.port);
    // The fingerprint is worked out when the caller left it empty, as it is part of what
    // identifies a noted key.
    const QString fp = key.fingerprint.isEmpty() ? fingerprint(key.base64) : key.fingerprint;
    QList<QStringList> lines = readFields(seenPath());
    for (const QStringList &fields : std::as_const(lines)) {
        if (fields.size() >= 4 && fields[0] == pattern && fields[1] == key.type && fields[2] == fp)
            return; // first sight is the first one
    }
    lines.append({pattern, key.type, fp, QDateTime::currentDateTimeUtc().toString(Qt::ISODate)});
    // No error is passed on: a failure here costs only the first-seen time, while the key itself
    // is already stored.
    writeOwnerOnly(seenPath(), joinLines(lines), nullptr);
}

QList<KnownHosts::Entry> KnownHosts::entries() const
{
    const QList<QStringList> seen = readFields(seenPath());
    QList<Entry> result;
    for (const auto &raw : readEntries(m_path)) {
        Entry entry;
        entry.hosts = raw.hosts;
        entry.revoked = raw.revoked;
        entry.type = raw.type;
        entry.base64 = raw.base64;
        entry.fingerprint = fingerprint(raw.base64);
        entry.hashed = raw.hosts.startsWith(u'|');
        // Only a field with a single plain name is split into host and port. A hash or a list such
        // as "a.lan,b.lan" is shown as written, and port keeps its default of 22.
        if (!entry.hashed && !raw.hosts.contains(u',')) {
            const auto [host, port] = splitPattern(raw.hosts);
            entry.host = host;
            entry.port = port;
        } else {
            entry.host = raw.hosts;
        }
        // The side file holds plain names, so a hashed line can find its time too: hostMatches
        // hashes each noted name with that line's salt. The first noted line that fits is used.
        for (const QStringList &fields : seen) {
            if (fields.size() >= 4 && fields[1] == entry.type && fields[2] == entry.fingerprint &&
                hostMatches(entry.hosts, fields[0])) {
                entry.firstSeen = QDateTime::fromString(fields[3], Qt::ISODate);
                break;
            }
        }
        result.append(entry);
    }
    return result;
}

bool KnownHosts::remove(const Entry &entry, QString *error)
{
    QByteArray kept;
    QFile in(m_path);
    if (in.open(QIODevice::ReadOnly)) {
        while (!in.atEnd()) {
            const QByteArray raw = in.readLine();
            // Skipping empty parts leaves a blank line with no fields at all, so it fails the size
            // test below and is kept.
            QStringList fields = QString::fromUtf8(raw).trimmed().split(
                QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            bool revoked = false;
            // Only @revoked is taken off. A line with another marker keeps it as its first field
            // and so does not equal a listed entry.
            if (!fields.isEmpty() && fields.first() == QLatin1String("@revoked")) {
                revoked = true;
                fields.removeFirst();
            }
            // The revoked flag counts too, so removing a normal line leaves a @revoked line for
            // the same key in place. Identical lines all go together.
            const bool same = fields.size() >= 3 && revoked == entry.revoked &&
                              fields[0] == entry.hosts && fields[1] == entry.type &&
                              fields[2] == entry.base64;
            if (!same)
                kept += raw.endsWith('\n') ? raw : raw + '\n';
        }
        in.close();
    }
    if (!writeOwnerOnly(m_path, kept, error))
        return false;

    // What was noted about the hosts of that line goes with it.
    QList<QStringList> seen = readFields(seenPath());
    const qsizetype seenBefore = seen.size();
    seen.removeIf([&](const QStringList &fields) {
        return fields.size() >= 4 && fields[1] == entry.type && fields[2] == entry.fingerprint &&
               hostMatches(entry.hosts, fields[0]);
    });
    if (seen.size() != seenBefore)
        writeOwnerOnly(seenPath(), joinLines(seen), nullptr);
    QList<QStringList> changed = readFields(changedPath());
    const qsizetype changedBefore = changed.size();
    // The type is not compared here, because the refused key may be of another type than the
    // remembered one.
    changed.removeIf([&](const QStringList &fields) {
        return fields.size() >= 3 && hostMatches(entry.hosts, fields[0]);
    });
    if (changed.size() != changedBefore)
        writeOwnerOnly(changedPath(), joinLines(changed), nullptr);
    return true;
}

void KnownHosts::noteChanged(const SshHostKey &presented)
{
    const QString pattern = hostPattern(presented.host, presented.port);
    QList<QStringList> lines = readFields(changedPath());
    // One line is kept per host and port, so a newly refused key takes the place of the one noted
    // before.
    lines.removeIf([&](const QStringList &fields) { return fields.value(0) == pattern; });
    lines.append({pattern, presented.type, presented.base64});
    writeOwnerOnly(changedPath(), joinLines(lines), nullptr);
}

void KnownHosts::clearChanged(const QString &host, quint16 port)
{
    const QString pattern = hostPattern(host, port);
    QList<QStringList> lines = readFields(changedPath());
    const qsizetype before = lines.size();
    lines.removeIf([&](const QStringList &fields) { return fields.value(0) == pattern; });
    if (lines.size() != before)
        writeOwnerOnly(changedPath(), joinLines(lines), nullptr);
}

QList<SshHostKey> KnownHosts::changedKeys() const
{
    QList<SshHostKey> keys;
    for (const QStringList &fields : readFields(changedPath())) {
        if (fields.size() < 3)
            continue;
        SshHostKey key;
        // Side-file lines are written with hostPattern, so splitting the first field gives back
        // the host and port that were noted.
        std::tie(key.host, key.port) = splitPattern(fields[0]);
        key.type = fields[1];
        key.base64 = fields[2];
        key.fingerprint = fingerprint(key.base64);
        keys.append(key);
    }
    return keys;
}

// Reads the side file on each call. For many entries, fetch changedKeys() once and use the other
// overload.
SshHostKey KnownHosts::changedKeyFor(const Entry &entry) const
{
    return changedKeyFor(entry, changedKeys());
}

SshHostKey KnownHosts::changedKeyFor(const Entry &entry, const QList<SshHostKey> &changed)
{
    if (entry.revoked)
        return {};
    // An entry with a list or a wildcard may cover several noted hosts; the first in list order is
    // returned.
    for (const SshHostKey &key : changed) {
        if (hostMatches(entry.hosts, hostPattern(key.host, key.port)))
            return key;
    }
    return {};
}
