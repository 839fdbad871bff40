/*
 * Keeps the record marks and the account name in memory and converts them to and from one JSON
 * text in HostStorage. load replaces everything held; the changing methods set m_changed only when
 * something really differs, and save writes only then. Digests are raw bytes in memory and hex in
 * the stored text.
 */
#include "cloud/sync_ledger.h"

#include "core/host_storage.h"
#include "core/logging.h"
#include "platform/secret_memory.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

// Clears first, so a store without a ledger or with unreadable text leaves an empty one, not the
// previous content.
void SyncLedger::load(HostStorage &storage)
{
    m_marks.clear();
    m_account.clear();
    m_changed = false;
    const std::optional<QByteArray> text = storage.syncLedger();
    if (!text)
        return;
    const QJsonObject root = QJsonDocument::fromJson(*text).object();
    m_account = root.value(QStringLiteral("account")).toString();
    const QJsonObject records = root.value(QStringLiteral("records")).toObject();
    for (auto it = records.begin(); it != records.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QByteArray digest =
            QByteArray::fromHex(entry.value(QStringLiteral("digest")).toString().toLatin1());
        // An entry without a usable digest is dropped, so its record counts as never synced.
        if (digest.isEmpty())
            continue;
        m_marks.insert(it.key(), Mark{entry.value(QStringLiteral("version")).toInteger(), digest});
    }
}

bool SyncLedger::save(HostStorage &storage)
{
    if (!m_changed)
        return true;
    QJsonObject records;
    for (auto it = m_marks.cbegin(); it != m_marks.cend(); ++it) {
        records.insert(it.key(), QJsonObject{{QStringLiteral("version"), it->version},
                                             {QStringLiteral("digest"),
                                              QString::fromLatin1(it->digest.toHex())}});
    }
    const QJsonObject root{{QStringLiteral("account"), m_account},
                           {QStringLiteral("records"), records}};
    const bool written =
        storage.storeSyncLedger(QJsonDocument(root).toJson(QJsonDocument::Compact));
    // After a failed write the flag stays set, and the next save tries again.
    if (written)
        m_changed = false;
    else
        qCWarning(lcSync) << "the sync ledger was not written";
    return written;
}

std::optional<SyncLedger::Mark> SyncLedger::mark(const QString &uuid) const
{
    const auto it = m_marks.constFind(uuid);
    if (it == m_marks.cend())
        return std::nullopt;
    return *it;
}

void SyncLedger::set(const QString &uuid, qint64 version, const QByteArray &digest)
{
    // Setting the same mark again is no change and causes no write.
    const auto it = m_marks.constFind(uuid);
    if (it != m_marks.cend() && it->version == version && it->digest == digest)
        return;
    m_marks.insert(uuid, Mark{version, digest});
    m_changed = true;
}

void SyncLedger::remove(const QString &uuid)
{
    if (m_marks.remove(uuid) > 0)
        m_changed = true;
}

void SyncLedger::clearMarks()
{
    if (m_marks.isEmpty())
        return;
    m_marks.clear();
    m_changed = true;
}

// The marks stay; a caller that switches accounts has to call clearMarks itself.
void SyncLedger::setAccount(const QString &name)
{
    if (m_account == name)
        return;
    m_account = name;
    m_changed = true;
}

// Works on its own copy, as fields are erased from it. Two copies that differ only in version, say
// 3 and 4, get the same digest. ordered_json keeps the order of insertion, so the same fields in
// another order give a different one.
QByteArray SyncLedger::digest(nlohmann::ordered_json record)
{
    for (const char *volatileField : {"version", "syncStatus", "lastTime"})
        record.erase(volatileField);
    std::string text = record.dump();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(text.data(), qsizetype(text.size())));
    // The text holds the whole record in the clear, so it is wiped as soon as it has been hashed.
    SecretMemory::wipe(text);
    return hash.result();
}
