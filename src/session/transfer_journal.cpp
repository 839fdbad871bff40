/*
 * Keeps unfinished transfers as one JSON array in the host storage, shared by all hosts. Every
 * change reads the whole list, edits it in memory and writes it back, so rows of other hosts
 * survive. Order in the array is age: new rows go to the end, and the oldest are cut from the
 * front.
 */
#include "session/transfer_journal.h"

#include "core/host_storage.h"
#include "core/logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// More than anyone leaves unfinished; an old list never grows without end.
constexpr qsizetype kMaxEntries = 200;
} // namespace

TransferJournal::TransferJournal(HostStorage *storage, QString host)
    : m_storage(storage)
    , m_host(std::move(host))
{}

// Copies what is needed to offer the job again; the bytes done so far are not part of an entry.
TransferJournal::Entry TransferJournal::entryOf(const TransferJob *job)
{
    Entry entry;
    entry.id = job->id();
    entry.kind = job->kind();
    entry.folder = job->isFolder();
    entry.name = job->name();
    entry.remotePath = job->remotePath();
    entry.localPath = job->localPath();
    entry.total = job->total();
    return entry;
}

QList<TransferJournal::Stored> TransferJournal::readAll() const
{
    QList<Stored> all;
    if (!m_storage)
        return all;
    const std::optional<QByteArray> text = m_storage->transferJobs();
    if (!text)
        return all;
    // Text that is not a JSON array gives an empty array here, and so an empty list.
    const QJsonArray array = QJsonDocument::fromJson(*text).array();
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        Stored stored;
        stored.host = object.value(QLatin1String("host")).toString();
        Entry &entry = stored.entry;
        entry.id = object.value(QLatin1String("id")).toString();
        // Any value other than "upload", a missing one included, reads as a download.
        entry.kind = object.value(QLatin1String("kind")).toString() == QLatin1String("upload")
                         ? TransferJob::Kind::Upload
                         : TransferJob::Kind::Download;
        entry.folder = object.value(QLatin1String("folder")).toBool();
        entry.name = object.value(QLatin1String("name")).toString();
        entry.remotePath = object.value(QLatin1String("remote")).toString();
        entry.localPath = object.value(QLatin1String("local")).toString();
        // A missing or non-numeric size becomes -1, the same default an Entry has.
        entry.total = object.value(QLatin1String("total")).toInteger(-1);
        // Without an id a row could not be replaced or dropped reliably, and without both paths it
        // could not be resumed. Since the callers write back what was read, such a row also
        // disappears from the store at the next write.
        if (entry.id.isEmpty() || entry.remotePath.isEmpty() || entry.localPath.isEmpty())
            continue;
        all.append(stored);
    }
    return all;
}

void TransferJournal::writeAll(const QList<Stored> &all)
{
    if (!m_storage)
        return;
    QJsonArray array;
    // With 203 rows first is 3, so rows 0 to 2 are left out and the newest 200 stay; with 200 or
    // fewer it is 0.
    const qsizetype first = std::max<qsizetype>(0, all.size() - kMaxEntries);
    for (qsizetype i = first; i < all.size(); ++i) {
        const Entry &entry = all.at(i).entry;
        array.append(QJsonObject{
            {QStringLiteral("host"), all.at(i).host},
            {QStringLiteral("id"), entry.id},
            {QStringLiteral("kind"), entry.kind == TransferJob::Kind::Upload
                                         ? QStringLiteral("upload")
                                         : QStringLiteral("download")},
            {QStringLiteral("folder"), entry.folder},
            {QStringLiteral("name"), entry.name},
            {QStringLiteral("remote"), entry.remotePath},
            {QStringLiteral("local"), entry.localPath},
            {QStringLiteral("total"), entry.total},
        });
    }
    if (!m_storage->storeTransferJobs(QJsonDocument(array).toJson(QJsonDocument::Compact)))
        qCWarning(lcSession) << "the list of unfinished transfers could not be stored";
}

QList<TransferJournal::Entry> TransferJournal::entries() const
{
    QList<Entry> mine;
    if (!isEnabled())
        return mine;
    for (const Stored &stored : readAll())
        if (stored.host == m_host)
            mine.append(stored.entry);
    return mine;
}

void TransferJournal::put(const Entry &entry)
{
    if (!isEnabled() || entry.remotePath.isEmpty() || entry.localPath.isEmpty())
        return;
    QList<Stored> all = readAll();
    bool replaced = false;
    for (Stored &stored : all) {
        if (stored.entry.id == entry.id) {
            // Replaces in place, so an updated job keeps its position and age, and puts it under
            // the current host.
            stored = Stored{m_host, entry};
            replaced = true;
        }
    }
    if (!replaced)
        all.append(Stored{m_host, entry});
    writeAll(all);
}

void TransferJournal::drop(const QString &id)
{
    if (!isEnabled())
        return;
    QList<Stored> all = readAll();
    const qsizetype before = all.size();
    all.removeIf([&id](const Stored &stored) { return stored.entry.id == id; });
    // Spares the store a write when the id was not in the list.
    if (all.size() != before)
        writeAll(all);
}
