/*
 * Packs the stored records, settings and known-hosts text into one password-sealed byte array, and
 * merges such an array back into a HostStorage. Both directions are coroutines that suspend once,
 * while the key is derived off the thread. Export gathers its data before that point, import
 * touches the storage only after it. A plain-text header carries the derivation parameters, so
 * import can rebuild the key from the password alone. Import is additive: what is already stored
 * wins over the backup, and a failed write neither stops the rest nor undoes earlier ones.
 */
#include "core/local_backup.h"

#include "core/command.h"
#include "core/group.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/secure_item.h"
#include "core/ssh_account.h"
#include "platform/password_seal.h"
#include "platform/secret_memory.h"

#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <nlohmann/json.hpp>

const QString LocalBackup::kNotABackup = QStringLiteral("这不是 Kestrun 的备份文件");
const QString LocalBackup::kWrongPassword = QStringLiteral("备份密码不正确，或文件已损坏");
// Reported both when the storage was gone before anything was merged and when some write failed.
// In the second case the other entries stay imported.
const QString LocalBackup::kNotSaved = QStringLiteral("导入的内容未能全部保存");

namespace {

using Json = nlohmann::ordered_json;

template<typename Record> Json arrayOf(const QList<std::shared_ptr<Record>> &list)
{
    Json array = Json::array();
    for (const auto &record : list)
        array.push_back(record->toJson());
    return array;
}

// A missing or unreadable file gives the same empty result as an empty one, so export then stores
// "" and import treats every backed-up line as new.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Takes the password by reference so that the coroutine's own parameter is wiped as soon as its
// UTF-8 form exists, before the long derivation starts.
QByteArray passwordBytes(QString &password)
{
    QByteArray bytes = password.toUtf8();
    SecretMemory::wipe(password);
    return bytes;
}

} // namespace

// Yields nullopt for a null storage, an empty password, or a failed derivation or sealing. The
// login token and sync password are not put into the payload.
QCoro::Task<std::optional<QByteArray>>
LocalBackup::exportAll(HostStorage *storage, QString knownHostsPath, QString password)
{
    if (!storage || password.isEmpty())
        co_return std::nullopt;
    // Everything is read from the storage before the co_await, so the payload is one consistent
    // snapshot and a storage deleted during the derivation does no harm.
    Json payload;
    payload["format"] = "kestrun-backup";
    payload["version"] = 1;
    payload["hosts"] = arrayOf(storage->hosts());
    payload["groups"] = arrayOf(storage->groups());
    payload["secures"] = arrayOf(storage->secures());
    payload["commands"] = arrayOf(storage->commands());
    // Qt's and nlohmann's JSON types do not convert into each other, so the settings pass through
    // compact text; import goes the opposite way.
    payload["configs"] =
        Json::parse(QJsonDocument(storage->configs()).toJson(QJsonDocument::Compact).toStdString());
    payload["known_hosts"] = readFile(knownHostsPath).toStdString();
    std::string plain = payload.dump();

    const PasswordSeal::Params params = PasswordSeal::Params::fresh();
    // Layout: magic, compact JSON, '\n', sealed bytes. Compact JSON escapes line breaks inside
    // strings, so the first '\n' after the magic ends the header.
    const QByteArray header =
        QByteArray(kMagic) + QJsonDocument(params.toJson()).toJson(QJsonDocument::Compact) + '\n';
    QByteArray key = co_await PasswordSeal::deriveOffThread(passwordBytes(password), params);
    if (key.isEmpty()) {
        SecretMemory::wipe(plain);
        co_return std::nullopt;
    }
    const QByteArray sealed =
        PasswordSeal::seal(key, QByteArrayView(plain.data(), qsizetype(plain.size())), header);
    SecretMemory::wipe(key);
    SecretMemory::wipe(plain);
    if (sealed.isEmpty())
        co_return std::nullopt;
    co_return header + sealed;
}

QCoro::Task<LocalBackup::Imported> LocalBackup::importAll(HostStorage *storage,
                                                          QString knownHostsPath, QByteArray file,
                                                          QString password)
{
    Imported result;
    // Becomes null if the storage is deleted while the derivation is suspended; the raw pointer
    // could not show that.
    QPointer<HostStorage> guard(storage);
    const qsizetype magicSize = qsizetype(qstrlen(kMagic));
    const qsizetype headerEnd = file.indexOf('\n', magicSize);
    if (!file.startsWith(kMagic) || headerEnd < 0) {
        result.error = kNotABackup;
        co_return result;
    }
    // Keeps the '\n', because open() must get the same header bytes that seal() got.
    const QByteArray header = file.left(headerEnd + 1);
    const std::optional<PasswordSeal::Params> params = PasswordSeal::Params::fromJson(
        QJsonDocument::fromJson(file.mid(magicSize, headerEnd - magicSize)).object());
    if (!params) {
        result.error = kNotABackup;
        co_return result;
    }
    QByteArray key = co_await PasswordSeal::deriveOffThread(passwordBytes(password), *params);
    std::optional<QByteArray> plain;
    if (!key.isEmpty())
        plain = PasswordSeal::open(key, QByteArrayView(file).sliced(headerEnd + 1), header);
    SecretMemory::wipe(key);
    if (!plain) {
        result.error = kWrongPassword;
        co_return result;
    }
    if (!guard) {
        SecretMemory::wipe(*plain);
        result.error = kNotSaved;
        co_return result;
    }
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so ends as kNotABackup below.
    const Json payload =
        Json::parse(plain->constData(), plain->constData() + plain->size(), nullptr, false);
    SecretMemory::wipe(*plain);
    if (!payload.is_object() || payload.value("format", "") != "kestrun-backup") {
        result.error = kNotABackup;
        co_return result;
    }

    bool saved = true;
    // A section that is absent or not an array counts as empty, so the remaining sections are
    // still imported.
    const auto each = [&payload](const char *name, const auto &take) {
        const auto it = payload.find(name);
        if (it == payload.end() || !it->is_array())
            return;
        for (const Json &item : *it)
            take(item);
    };
    // Groups and keys first: hosts refer to them.
    each("groups", [&](const Json &item) {
        GroupPtr group = Group::fromJson(item);
        // storageGroup() replaces an entry with the same uuid or name, so both are checked first
        // to keep the user's own group. Keys follow the same rule below.
        if (!group || storage->getGroupOneByUUID(group->uuid) || storage->getGroupOne(group->name))
            return;
        // The store call stands left of && on purpose: once saved is false, the reverse order
        // would short-circuit and skip storing all later records.
        saved = storage->storageGroup(group) && saved;
        ++result.added.groups;
    });
    each("secures", [&](const Json &item) {
        SecureItemPtr secure = SecureItem::fromJson(item);
        if (!secure || storage->getSecureOneByUID(secure->uuid) ||
            storage->getSecureOne(secure->name))
            return;
        saved = storage->storageSecure(secure) && saved;
        ++result.added.keys;
    });
    each("hosts", [&](const Json &item) {
        SSHAccountPtr host = SSHAccount::fromJson(item);
        // Only the uuid decides, as in storageAccount(); two hosts may share a name.
        if (!host || storage->getSSHOne(host->uuid))
            return;
        saved = storage->storageAccount(host) && saved;
        ++result.added.hosts;
    });
    // Commands are looked up through a set built once, and each accepted uuid is added to it, so a
    // uuid repeated within the backup is taken only the first time.
    QSet<QString> commandUuids;
    for (const CommandPtr &command : storage->commands())
        commandUuids.insert(command->uuid);
    each("commands", [&](const Json &item) {
        CommandPtr command = Command::fromJson(item);
        if (!command || commandUuids.contains(command->uuid))
            return;
        commandUuids.insert(command->uuid);
        saved = storage->storageCommand(command) && saved;
        ++result.added.commands;
    });

    const auto configs = payload.find("configs");
    if (configs != payload.end() && configs->is_object()) {
        const QJsonObject theirs =
            QJsonDocument::fromJson(QByteArray::fromStdString(configs->dump())).object();
        for (auto it = theirs.begin(); it != theirs.end(); ++it) {
            // A setting that exists here keeps its value even if the backup differs.
            if (storage->configs().contains(it.key()))
                continue;
            storage->setConfig(it.key(), it.value());
            ++result.added.settings;
        }
        // setConfig() changes memory only, so one write after the loop persists all new settings
        // together.
        if (result.added.settings > 0)
            saved = storage->storeConfig() && saved;
    }

    const auto known = payload.find("known_hosts");
    if (known != payload.end() && known->is_string() && !knownHostsPath.isEmpty()) {
        QByteArray ours = readFile(knownHostsPath);
        const QList<QByteArray> oursLines = ours.split('\n');
        const QSet<QByteArray> have(oursLines.begin(), oursLines.end());
        QByteArray added;
        for (const QByteArray &line :
             QByteArray::fromStdString(known->get<std::string>()).split('\n')) {
            // Lines are compared byte for byte; the blank test also drops the empty piece that
            // split() leaves after a final '\n'.
            if (line.trimmed().isEmpty() || have.contains(line))
                continue;
            added += line + '\n';
            ++result.added.knownHosts;
        }
        if (!added.isEmpty()) {
            QFile out(knownHostsPath);
            // Keeps the first new line from joining an unterminated last one: with "a\nb" here and
            // "b\nc\n" in the backup, added becomes "\nc\n" and the file "a\nb\nc\n".
            if (!ours.isEmpty() && !ours.endsWith('\n'))
                added.prepend('\n');
            if (out.open(QIODevice::Append)) {
                // Set after opening, since Append creates a file that did not exist yet.
                out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                saved = out.write(added) == added.size() && saved;
            } else {
                saved = false;
            }
        }
    }
    qCInfo(lcStore) << "backup imported:" << result.added.hosts << "hosts," << result.added.groups
                    << "groups," << result.added.keys << "keys," << result.added.commands
                    << "commands," << result.added.settings << "settings,"
                    << result.added.knownHosts << "known host keys";
    result.ok = saved;
    if (!saved)
        result.error = kNotSaved;
    co_return result;
}
