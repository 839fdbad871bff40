/*
 * Holds hosts, groups, keys, commands, settings, the sync password and the login token in memory,
 * each backed by an entry of a key-value store. onInit loads them through readStoredText; an entry
 * that cannot be read is copied to a file by keepAside or, failing that, barred from writing.
 * Storing a record changes the list, signals it, rewrites the whole collection and then raises the
 * sync counter, while a failed write undoes the list change. Settings and the sync password change
 * in memory first and reach the store by a separate call.
 */
#include "core/host_storage.h"

#include "core/build_settings.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/sync_cipher.h"
#include "core/sync_payload.h"
#include "core/translator.h"
#include "core/uuid.h"
#include "platform/key_value_store.h"
#include "platform/secret_memory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const QString kUnreadableKept = QStringLiteral("部分本地数据无法读取，原内容已另存到数据文件夹");
const QString kUnreadableNotKept =
    QStringLiteral("部分本地数据无法读取，也无法另存；本次运行不会覆盖这部分数据");
const QString kStoreNotOpen = QStringLiteral("无法打开本地数据文件，本次的修改不会被保存");
const QString kStoreReadOnly =
    QStringLiteral("本地数据文件夹是只读的：已保存的内容照常显示，但本次的修改无法保存");

// The copy must be on disk before the value leaves the store.
bool syncToDisk(QFile &file)
{
#ifdef Q_OS_UNIX
    // QFile::flush only hands the bytes to the system; fsync waits until they have been passed on
    // to the storage device.
    return ::fsync(file.handle()) == 0;
#else
    Q_UNUSED(file);
    return true;
#endif
}

// Keeps whatever can be read. Text that is not a JSON array yields an empty list and one problem;
// a bad element is skipped and noted by its index from 0, so of three elements with a bad second
// one, two records and "element 1: ..." come back.
template<typename Record>
QList<std::shared_ptr<Record>> decodeList(const QByteArray &text, QStringList *problems)
{
    QList<std::shared_ptr<Record>> out;
    // With exceptions off, a syntax error returns a discarded value instead of throwing.
    const auto json =
        nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size(), nullptr,
                                      /*allow_exceptions=*/false);
    if (json.is_discarded()) {
        problems->append(QStringLiteral("not valid JSON"));
        return out;
    }
    if (!json.is_array()) {
        problems->append(QStringLiteral("not a JSON array"));
        return out;
    }
    out.reserve(qsizetype(json.size()));
    for (size_t i = 0; i < json.size(); ++i) {
        QString error;
        if (auto record = Record::fromJson(json[i], &error))
            out.append(std::move(record));
        else
            problems->append(QStringLiteral("element %1: %2").arg(i).arg(error));
    }
    return out;
}

// Without a match the result is a default value, which for the shared pointers held here is null.
template<typename List, typename Pred>
typename List::value_type findFirst(const List &list, Pred pred)
{
    const auto it = std::find_if(list.cbegin(), list.cend(), pred);
    return it == list.cend() ? typename List::value_type() : *it;
}

// Insert at the front, or put the record where the first match is. Returns
// what undoInsert needs: the entry replaced (null when inserted).
template<typename List, typename Pred>
typename List::value_type insertOrReplace(List &list, const typename List::value_type &record,
                                          Pred matches)
{
    for (auto &entry : list) {
        if (matches(entry)) {
            // If record is already the listed object, this is the same pointer, and undoInsert
            // then leaves the list as it is.
            auto replaced = entry;
            entry = record;
            return replaced;
        }
    }
    list.prepend(record);
    return {};
}

// After a write that failed: the list shows again what is stored. (A record
// changed in place stays changed in memory; only its write failed.)
template<typename List>
void undoInsert(List &list, const typename List::value_type &record,
                const typename List::value_type &replaced)
{
    // Compares pointers, so it finds this very object wherever it stands now; a listener to the
    // change signal may have moved or dropped it since.
    const qsizetype at = list.indexOf(record);
    if (at < 0)
        return;
    if (replaced)
        list[at] = replaced;
    else
        list.removeAt(at);
}

} // namespace

QString HostStorage::defaultStorePath()
{
    return QDir(BuildSettings::dataDir()).filePath(QStringLiteral("kestrun.db"));
}

HostStorage::HostStorage(QObject *parent)
    : HostStorage(defaultStorePath(), parent)
{}

// Only opens the store; the contents are loaded by onInit. When opening fails the object still
// works in memory, with the reason in m_storeError.
HostStorage::HostStorage(const QString &storePath, QObject *parent)
    : Controller(parent)
    , m_box(std::make_shared<KeyValueStore>())
{
    QString error;
    if (!m_box->open(storePath, &error)) {
        m_storeError = error;
        m_loadWarnings.append(kStoreNotOpen);
    } else if (m_box->isReadOnly()) {
        m_loadWarnings.append(kStoreReadOnly);
    }
}

HostStorage::HostStorage(std::shared_ptr<KeyValueStore> store, QObject *parent)
    : Controller(parent)
    , m_box(std::move(store))
{
    if (!m_box || !m_box->isOpen()) {
        m_storeError = QStringLiteral("the store is not open");
        m_loadWarnings.append(kStoreNotOpen);
        // Other methods use m_box without a null check, so an unopened store takes the place of a
        // null one.
        if (!m_box)
            m_box = std::make_shared<KeyValueStore>();
    } else if (m_box->isReadOnly()) {
        m_loadWarnings.append(kStoreReadOnly);
    }
}

HostStorage::~HostStorage() = default;

void HostStorage::onInit()
{
    // Groups and keys come before hosts, so a listener to hostsChanged can already look up what a
    // host refers to.
    reloadConfig();
    reloadGroups();
    reloadSecures();
    reloadHosts();
    reloadCommand();
    reloadSynPwd();
    reloadLoginToken();
}

QString HostStorage::dataFolder() const
{
    return QFileInfo(m_box->path()).absolutePath();
}

// Text comes back only when it was found and readable. In the other cases the caller gets nothing
// and keeps its present value, while this method has already dealt with the damaged entry.
std::optional<QByteArray> HostStorage::readStoredText(const QString &key)
{
    QByteArray text;
    switch (m_box->readTextUtf8(key, &text)) {
    case KeyValueStore::Status::Found:
        return text;
    case KeyValueStore::Status::Missing:
        return std::nullopt;
    case KeyValueStore::Status::Unreadable:
        keepAside(key, QStringLiteral("cannot be decrypted"));
        return std::nullopt;
    case KeyValueStore::Status::Failed:
        // A store that is not open was reported by the constructor, so only a failed read on an
        // open one blocks the key.
        if (m_box->isOpen()) {
            // Unknown contents: never overwrite what could not even be read.
            m_writeBlocked.insert(key);
            qCWarning(lcStore) << "cannot read" << key << "- it will not be written in this run";
            addLoadWarning(kUnreadableNotKept);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Ends in one of two states: the original is complete in a file and the key is gone from the
// store, or the original stays in the store and the key is blocked for writing. Either way a later
// save cannot overwrite the only copy.
void HostStorage::keepAside(const QString &key, const QString &why)
{
    // Only the bytes as stored, still sealed under the at-rest key: the value
    // may hold host passwords, private keys or the login token, and a copy in
    // the clear would outlive everything the store protects.
    const QByteArray bytes = m_box->rawValue(key);
    const QString stamp = QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss-zzz");
    QString path =
        QDir(dataFolder()).filePath(QStringLiteral("%1.unreadable-%2.sealed").arg(key, stamp));
    // A taken name gets -2, then -3 and so on until one is free.
    for (int n = 2; QFile::exists(path); ++n)
        path = QDir(dataFolder())
                   .filePath(QStringLiteral("%1.unreadable-%2-%3.sealed").arg(key, stamp).arg(n));
    // The copy counts as kept only when every step succeeds, from having bytes at all to the sync.
    // NewOnly makes the open fail instead of overwriting a file that appeared after the name was
    // chosen.
    QFile file(path);
    // Owner-only from the moment it exists, like the store file itself.
    const bool kept = !bytes.isEmpty() &&
                      file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                                QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                      file.write(bytes) == bytes.size() && file.flush() && syncToDisk(file);
    file.close();
    if (kept) {
        qCWarning(lcStore).noquote() << "stored" << key << why << "- original kept as" << path;
        m_keptAside.append(path);
        addLoadWarning(kUnreadableKept);
        // The original is safe in its file; take it out of the store so the
        // next start does not set it aside again. What could be read is
        // written back by the caller.
        m_box->remove(key);
    } else {
        file.remove();
        qCWarning(lcStore).noquote()
            << "stored" << key << why << "- could not keep the original; not writing" << key
            << "in this run";
        // writeText refuses blocked keys, which leaves the original in the store for the rest of
        // the run.
        m_writeBlocked.insert(key);
        addLoadWarning(kUnreadableNotKept);
    }
}

void HostStorage::addLoadWarning(const QString &warning)
{
    // Every key of a store whose at-rest key was lost fails the same way:
    // the user is told once, not once per key.
    if (m_loadWarnings.contains(warning))
        return;
    m_loadWarnings.append(warning);
    emit loadWarningsChanged();
}

// Loads the sound records of a damaged collection as well. With five elements of which two are
// bad, the sealed original goes to a file and the three good ones are loaded and saved again.
template<typename Record>
void HostStorage::reloadCollection(const QString &key, QList<std::shared_ptr<Record>> &list)
{
    auto text = readStoredText(key);
    if (!text)
        return;
    QStringList problems;
    list = decodeList<Record>(*text, &problems);
    // The decrypted text can hold passwords and private keys; the records now carry what is
    // needed.
    SecretMemory::wipe(*text);
    if (!problems.isEmpty()) {
        // Must run before the save below, since it copies the entry as it still stands in the
        // store and then removes it.
        keepAside(key, QStringLiteral("is partly unreadable (%1 problem(s), first: %2); loaded %3")
                           .arg(problems.size())
                           .arg(problems.first())
                           .arg(list.size()));
        // With nothing readable the key simply stays absent, and a blocked key must keep its
        // original.
        if (!list.isEmpty() && !m_writeBlocked.contains(key))
            saveCollection(key, list);
    }
}

void HostStorage::reloadConfig()
{
    const auto text = readStoredText(configsKey);
    if (!text)
        return;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*text, &error);
    // True for a syntax error and also for valid JSON of another kind, such as an array; error
    // tells the two apart. Settings are taken whole or not at all, so nothing is written back
    // here.
    if (!doc.isObject()) {
        keepAside(configsKey,
                  error.error != QJsonParseError::NoError
                      ? QStringLiteral("is not valid JSON (%1)").arg(error.errorString())
                      : QStringLiteral("is not a JSON object"));
        return;
    }
    m_configs = doc.object();
    emit configsChanged();
}

void HostStorage::reloadGroups()
{
    reloadCollection(groupsKey, m_groups);
    // Sent even when nothing could be read, as in the other collection reloads.
    emit groupsChanged();
}

void HostStorage::reloadSecures()
{
    reloadCollection(securesKey, m_secures);
    emit securesChanged();
}

void HostStorage::reloadHosts()
{
    reloadCollection(hostsKey, m_hosts);
    emit hostsChanged();
}

void HostStorage::reloadCommand()
{
    reloadCollection(commandKey, m_commands);
    emit commandsChanged();
}

void HostStorage::reloadSynPwd()
{
    // A missing entry leaves the password unchanged and sends no signal.
    if (auto text = readStoredText(synPwdKey)) {
        m_synPwd = QString::fromUtf8(*text);
        // Clears the decrypted byte copy; the value lives on in m_synPwd.
        SecretMemory::wipe(*text);
        emit synPwdChanged();
    }
}

void HostStorage::reloadLoginToken()
{
    if (auto text = readStoredText(loginTokenKey)) {
        m_loginToken = QString::fromUtf8(*text);
        SecretMemory::wipe(*text);
        emit loginTokenChanged();
    }
}

// Text entries are all written through here, so the block set by a failed keepAside holds for each
// of them. Callers see a blocked key as an ordinary failed write.
bool HostStorage::writeText(const QString &key, QByteArrayView utf8)
{
    if (m_writeBlocked.contains(key)) {
        qCWarning(lcStore) << "not writing" << key << "- its unreadable original was not kept";
        return false;
    }
    return m_box->setTextUtf8(key, utf8);
}

// Integer entries are not read through readStoredText and so cannot be blocked.
bool HostStorage::writeInteger(const QString &key, qint64 value)
{
    return m_box->setInteger(key, value);
}

// Writes the list as one JSON array, so a change to one record rewrites them all; an empty list is
// stored as "[]". The buffer is a shared member, so appendJson must not lead back into another
// save.
template<typename Record>
bool HostStorage::saveCollection(const QString &key, const QList<std::shared_ptr<Record>> &list)
{
    std::string &out = m_saveBuffer;
    out.clear();
    out.push_back('[');
    bool first = true;
    for (const auto &record : list) {
        if (!first)
            out.push_back(',');
        first = false;
        record->appendJson(out);
    }
    out.push_back(']');
    // The view borrows the buffer, so the write has to finish before the wipe.
    const bool written = writeText(key, QByteArrayView(out.data(), qsizetype(out.size())));
    // The buffer is kept for the next save, but not the passwords and keys
    // in it.
    SecretMemory::wipeKeepingCapacity(out);
    return written;
}

bool HostStorage::saveAllHosts()
{
    return saveCollection(hostsKey, m_hosts);
}
bool HostStorage::saveAllGroup()
{
    return saveCollection(groupsKey, m_groups);
}
bool HostStorage::saveAllSecure()
{
    return saveCollection(securesKey, m_secures);
}
bool HostStorage::saveAllCommand()
{
    return saveCollection(commandKey, m_commands);
}

// Adds the host at the front, or replaces the entry that is the same object or has the same uuid.
// False may also mean that only the sync counter could not be written, with the host itself
// already stored.
bool HostStorage::storageAccount(const SSHAccountPtr &host)
{
    Q_ASSERT(host);
    const SSHAccountPtr replaced = insertOrReplace(
        m_hosts, host, [&](const SSHAccountPtr &h) { return h == host || h->uuid == host->uuid; });
    emit hostsChanged();
    if (!saveAllHosts()) {
        // Shown as saved, it would vanish at the next start.
        undoInsert(m_hosts, host, replaced);
        emit hostsChanged();
        return false;
    }
    return addSynVersion();
}

bool HostStorage::storageGroup(const GroupPtr &group)
{
    Q_ASSERT(group);
    // Hosts refer to groups by uuid, and an empty one there means ungrouped, so a group needs its
    // uuid before it is stored.
    if (group->uuid.isEmpty())
        group->uuid = Uuid::create();
    // Looked up before the list changes. A known uuid matches by uuid, so a renamed group replaces
    // its old self; an unknown one matches by name, so a new group called "web" takes the place of
    // the existing "web".
    const bool known = getGroupOneByUUID(group->uuid) != nullptr;
    const GroupPtr replaced = insertOrReplace(m_groups, group, [&](const GroupPtr &g) {
        return g == group || (known ? g->uuid == group->uuid : g->name == group->name);
    });
    emit groupsChanged();
    if (!saveAllGroup()) {
        undoInsert(m_groups, group, replaced);
        emit groupsChanged();
        return false;
    }
    return addSynVersion();
}

bool HostStorage::storageSecure(const SecureItemPtr &key)
{
    Q_ASSERT(key);
    if (key->uuid.isEmpty())
        key->uuid = Uuid::create();
    // Same choice as for groups: by uuid when it is known, otherwise by name.
    const bool known = getSecureOneByUID(key->uuid) != nullptr;
    const SecureItemPtr replaced = insertOrReplace(m_secures, key, [&](const SecureItemPtr &k) {
        return k == key || (known ? k->uuid == key->uuid : k->name == key->name);
    });
    emit securesChanged();
    if (!saveAllSecure()) {
        undoInsert(m_secures, key, replaced);
        emit securesChanged();
        return false;
    }
    return addSynVersion();
}

bool HostStorage::storageCommand(const CommandPtr &command)
{
    Q_ASSERT(command);
    if (command->uuid.isEmpty())
        command->uuid = Uuid::create();
    // Commands match by uuid alone, so two of them may share a name.
    const CommandPtr replaced = insertOrReplace(
        m_commands, command, [&](const CommandPtr &c) { return c->uuid == command->uuid; });
    emit commandsChanged();
    if (!saveAllCommand()) {
        undoInsert(m_commands, command, replaced);
        emit commandsChanged();
        return false;
    }
    return addSynVersion();
}

// Calls the remover set by setRemoteRemover; with none set, a removal stays local whatever was
// asked.
void HostStorage::removeRemote(const QString &uuid, Removal removal) const
{
    if (removal == Removal::AlsoInCloud && m_remoteRemover)
        m_remoteRemover(uuid);
}

// A failed save does not put the host back into the list; the caller learns of it from the result.
// The later steps run even if the host was not listed.
bool HostStorage::removeAccount(const SSHAccountPtr &host, Removal removal)
{
    Q_ASSERT(host);
    if (m_hosts.removeOne(host))
        emit hostsChanged();
    removeRemote(host->uuid, removal);
    const bool saved = saveAllHosts();
    // addSynVersion stands first so that it runs even when the save failed; with the operands
    // swapped, && would skip it. The other removals do the same.
    return addSynVersion() && saved;
}

bool HostStorage::removeSecure(const SecureItemPtr &key, Removal removal)
{
    Q_ASSERT(key);
    if (m_secures.removeOne(key))
        emit securesChanged();
    removeRemote(key->uuid, removal);
    const bool saved = saveAllSecure();
    return addSynVersion() && saved;
}

bool HostStorage::removeCommand(const CommandPtr &command, Removal removal)
{
    Q_ASSERT(command);
    if (m_commands.removeOne(command))
        emit commandsChanged();
    removeRemote(command->uuid, removal);
    const bool saved = saveAllCommand();
    return addSynVersion() && saved;
}

// Deletes the group but keeps its hosts, which become ungrouped. Returns false without any change
// when the uuid is unknown.
bool HostStorage::deleteGroupByUUID(const QString &uuid, Removal removal)
{
    // This pointer keeps the group alive after it leaves the list; its uuid is still needed for
    // the cloud removal.
    const GroupPtr group = getGroupOneByUUID(uuid);
    if (!group)
        return false;
    qint64 moved = 0;
    for (const SSHAccountPtr &host : std::as_const(m_hosts)) {
        if (host->group == uuid) {
            host->group = QString();
            // The host itself changed too, so its own version rises along with the shared counter.
            host->version += 1;
            ++moved;
        }
    }
    bool saved = true;
    if (moved > 0) {
        emit hostsChanged();
        saved = saveAllHosts();
        // Each moved host is a local change of its own.
        const qint64 version = getSynVersion();
        // With the counter at 5 and two hosts moved, 7 is stored here, and the group's own removal
        // makes it 8 at the end.
        saved = storeSynVersion(version + moved) && saved;
    }
    m_groups.removeOne(group);
    emit groupsChanged();
    removeRemote(group->uuid, removal);
    saved = saveAllGroup() && saved;
    return addSynVersion() && saved;
}

bool HostStorage::deleteGroupByName(const QString &name)
{
    const GroupPtr group = getGroupOne(name);
    // An unknown name gives false before the null pointer is used.
    return group && deleteGroupByUUID(group->uuid);
}

bool HostStorage::deleteAllLocalData()
{
    QString error;
    // The store goes first: if clearing fails, the lists in memory are still untouched and match
    // what is stored.
    if (!m_box->clear(&error)) {
        Notices::showToastFail(i18n(QStringLiteral("删除失败")),
                               i18n(QStringLiteral("本地数据未能删除")));
        return false;
    }
    // The files set aside in this run are sealed copies of the user's data, so they go as well.
    for (const QString &path : std::as_const(m_keptAside))
        QFile::remove(path);
    m_keptAside.clear();
    // The originals these blocks protected are gone, so the keys may be written again.
    m_writeBlocked.clear();
    m_hosts.clear();
    m_groups.clear();
    m_secures.clear();
    m_commands.clear();
    m_configs = QJsonObject();
    // Noted before clearing, so that loginTokenChanged is sent only if there was a token to lose.
    const bool hadToken = !m_loginToken.isEmpty();
    m_loginToken.clear();
    // Signals start once the collections, settings and token are all empty, so a listener that
    // reads another list does not meet old records.
    emit hostsChanged();
    emit groupsChanged();
    emit securesChanged();
    emit commandsChanged();
    emit configsChanged();
    if (hadToken)
        emit loginTokenChanged();
    qCInfo(lcStore) << "all local data erased";
    Notices::showToastFail(i18n(QStringLiteral("所有数据已被删除")),
                           i18n(QStringLiteral("所有本地数据已被删除")));
    return true;
}

SSHAccountPtr HostStorage::getSSHOne(const QString &uuid) const
{
    return findFirst(m_hosts, [&](const SSHAccountPtr &h) { return h->uuid == uuid; });
}

GroupPtr HostStorage::getGroupOne(const QString &name) const
{
    return findFirst(m_groups, [&](const GroupPtr &g) { return g->name == name; });
}

GroupPtr HostStorage::getGroupOneByUUID(const QString &uuid) const
{
    return findFirst(m_groups, [&](const GroupPtr &g) { return g->uuid == uuid; });
}

SecureItemPtr HostStorage::getSecureOne(const QString &name) const
{
    return findFirst(m_secures, [&](const SecureItemPtr &k) { return k->name == name; });
}

SecureItemPtr HostStorage::getSecureOneByUID(const QString &uuid) const
{
    return findFirst(m_secures, [&](const SecureItemPtr &k) { return k->uuid == uuid; });
}

int HostStorage::getGroupsHostCount(const QString &uuid) const
{
    // An empty uuid counts the ungrouped hosts.
    return int(std::count_if(m_hosts.cbegin(), m_hosts.cend(),
                             [&](const SSHAccountPtr &h) { return h->group == uuid; }));
}

QList<GroupPtr> HostStorage::allGroups() const
{
    // Sorts a copy, so the stored order stays as it is; the stable sort keeps groups with equal
    // times in list order.
    QList<GroupPtr> sorted = m_groups;
    std::stable_sort(sorted.begin(), sorted.end(), [](const GroupPtr &a, const GroupPtr &b) {
        return a->lastTime < b->lastTime;
    });
    return sorted;
}

// Changes memory only; storeConfig writes the settings. An equal value returns early without a
// signal.
void HostStorage::setConfig(const QString &key, const QJsonValue &value)
{
    if (m_configs.contains(key) && m_configs.value(key) == value)
        return;
    m_configs.insert(key, value);
    emit configsChanged();
}

void HostStorage::removeConfig(const QString &key)
{
    if (!m_configs.contains(key))
        return;
    m_configs.remove(key);
    emit configsChanged();
}

bool HostStorage::storeConfig()
{
    // Stores the whole settings map as one entry, so several setConfig calls can share a single
    // write.
    return writeText(configsKey, QJsonDocument(m_configs).toJson(QJsonDocument::Compact));
}

bool HostStorage::saveLoginToken(const QString &token)
{
    QByteArray utf8 = token.toUtf8();
    const bool saved = writeText(loginTokenKey, utf8);
    SecretMemory::wipe(utf8);
    // The token is taken over even when the write failed, so it works for this run; the false
    // result says that the store did not take it.
    if (m_loginToken != token) {
        m_loginToken = token;
        emit loginTokenChanged();
    }
    return saved;
}

// Sets the password for this run; it reaches the store only through saveSynPwd.
void HostStorage::setSynPwd(const QString &password)
{
    if (m_synPwd == password)
        return;
    m_synPwd = password;
    emit synPwdChanged();
}

bool HostStorage::saveSynPwd()
{
    QByteArray utf8 = m_synPwd.toUtf8();
    const bool written = writeText(synPwdKey, utf8);
    SecretMemory::wipe(utf8);
    return written;
}

// Read from the store on each call, with no copy in memory. An unreadable ledger is set aside like
// any other text entry, and the caller gets nothing.
std::optional<QByteArray> HostStorage::syncLedger()
{
    return readStoredText(syncLedgerKey);
}

bool HostStorage::storeSyncLedger(QByteArrayView json)
{
    return writeText(syncLedgerKey, json);
}

std::optional<QByteArray> HostStorage::transferJobs()
{
    // Handled like the ledger: no copy in memory, and damaged text is set aside.
    return readStoredText(transferJobsKey);
}

bool HostStorage::storeTransferJobs(QByteArrayView json)
{
    return writeText(transferJobsKey, json);
}

qint64 HostStorage::getSynVersion() const
{
    return m_box->integer(sycVersionKey).value_or(-1);
}

bool HostStorage::storeSynVersion(qint64 version)
{
    return writeInteger(sycVersionKey, version);
}

// A missing counter reads as -1, so the first change ever counted stores 0.
bool HostStorage::addSynVersion()
{
    return storeSynVersion(getSynVersion() + 1);
}

qint64 HostStorage::getSkipAppVersion() const
{
    // -1 stands for no skipped version.
    return m_box->integer(skipUpdateKey).value_or(-1);
}

bool HostStorage::storeSkipAppVersion(qint64 version)
{
    return writeInteger(skipUpdateKey, version);
}

QString HostStorage::getHostsStr(const SSHAccountPtr &host) const
{
    // Seals the same JSON form that the record's toJson gives; the three methods below do this for
    // the other record kinds.
    return SyncPayload::seal(*this, host->toJson());
}

QString HostStorage::getGroupStr(const GroupPtr &group) const
{
    return SyncPayload::seal(*this, group->toJson());
}

QString HostStorage::getSecuresStr(const SecureItemPtr &key) const
{
    return SyncPayload::seal(*this, key->toJson());
}

QString HostStorage::getCommandStr(const CommandPtr &command) const
{
    return SyncPayload::seal(*this, command->toJson());
}

QString HostStorage::obfuscatePassword(const QString &password)
{
    return SyncCipher::obfuscatePassword(password);
}

QString HostStorage::encryption(const QString &plain) const
{
    return SyncPayload::encrypt(*this, plain);
}

// Text that cannot be decrypted gives an empty string, so a caller cannot tell it from an empty
// plain text.
QString HostStorage::decode(const QString &base64)
{
    return SyncPayload::decrypt(*this, base64).value_or(QString());
}

// Replaces the previous remover; an empty function switches cloud removal off.
void HostStorage::setRemoteRemover(std::function<void(const QString &)> remover)
{
    m_remoteRemover = std::move(remover);
}
