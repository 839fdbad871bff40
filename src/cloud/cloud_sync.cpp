#include "cloud/cloud_sync.h"

#include "async/start_owned.h"
#include "cloud/http_service.h"
#include "cloud/sync_ledger.h"
#include "core/confirm_prompt.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/sync_cipher.h"
#include "core/sync_payload.h"
#include "core/text_input_prompt.h"
#include "core/translator.h"
#include "core/uuid.h"
#include "platform/secret_memory.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
#include <QStringList>
#include <nlohmann/json.hpp>

// What one run shares between its steps. Once the sync password proved
// wrong, it is gone and nothing more of the run may be sent or stored; a
// single record that cannot be read is skipped and named at the end.
struct CloudSync::Run
{
    bool stopped = false;
    // The server answered the list of records: the account is reachable.
    bool listed = false;
    SyncLedger ledger;
    // The cloud holds the record that the password's check is made from.
    bool checkPresent = false;
    // Why the run did not reach the account (shown on the hosts page).
    QString failure;
    // Records whose question or upload got no answer.
    int unanswered = 0;
    // Uploads the server refused because the account holds as much as it
    // may keep there.
    int overQuota = 0;
    // Records received and read, and those that could not be read.
    int readable = 0;
    QStringList unreadable; // "type host, id …", in the order met
    QSet<QString> unreadableIds;
    // The names under which this computer's side of a conflict was kept.
    QStringList conflicts;
    // Format 2's key for this account; empty when the server keeps no salt
    // (format 1 is written then).
    QByteArray key;
    // Record types changed in place during a pass and not yet written.
    QSet<int> unsaved;

    ~Run() { SecretMemory::wipe(key); }
};

namespace {

struct HostTraits
{
    using Ptr = SSHAccountPtr;
    using Record = SSHAccount;
    static constexpr int code = CloudSync::HostKind;
    static constexpr bool keepsBoth = true;
    static QString word() { return QStringLiteral("host"); }
    static QString name(const Ptr &r)
    {
        return r->name.value_or(QString()).isEmpty() ? r->host : *r->name;
    }
    static void setName(const Ptr &r, const QString &name) { r->name = name; }
    static void markInStep(HostStorage &s, const Ptr &r)
    {
        if (r->syncStatus != 1) {
            r->syncStatus = 1;
            s.storageAccount(r);
        }
    }
    // A record made here that has not been in the cloud yet.
    static bool storeNew(HostStorage &s, const Ptr &r)
    {
        r->syncStatus = 0;
        return s.storageAccount(r);
    }
    static void saveAll(HostStorage &s)
    {
        s.saveAllHosts();
        emit s.hostsChanged();
    }
    static QList<Ptr> list(const HostStorage &s) { return s.hosts(); }
    static Ptr find(const HostStorage &s, const QString &uuid) { return s.getSSHOne(uuid); }
    static QString cipher(const HostStorage &s, const Ptr &r) { return s.getHostsStr(r); }
    static bool store(HostStorage &s, const Ptr &r)
    {
        // The copy just came from the server, so it is in step by definition.
        r->syncStatus = 1;
        return s.storageAccount(r);
    }
    static void removeLocal(HostStorage &s, const Ptr &r)
    {
        s.removeAccount(r, HostStorage::Removal::LocalOnly);
    }
    // The form the host travels in: without its password when that stays
    // on this computer.
    static nlohmann::ordered_json syncForm(const Ptr &r)
    {
        nlohmann::ordered_json json = r->toJson();
        if (r->keepSecretLocal)
            json.erase("password");
        return json;
    }
    // A copy from the cloud that came without its secret keeps the one
    // this computer has (none: the login asks for it).
    static void keepLocalSecret(const Ptr &incoming, const Ptr &local)
    {
        if (incoming->keepSecretLocal && local)
            incoming->password = local->password;
    }
};

struct SecureTraits
{
    using Ptr = SecureItemPtr;
    using Record = SecureItem;
    static constexpr int code = CloudSync::SecureKind;
    static constexpr bool keepsBoth = true;
    static QString word() { return QStringLiteral("key"); }
    static QString name(const Ptr &r) { return r->name; }
    static void setName(const Ptr &r, const QString &name) { r->name = name; }
    static void markInStep(HostStorage &, const Ptr &) {}
    static bool storeNew(HostStorage &s, const Ptr &r) { return s.storageSecure(r); }
    static void saveAll(HostStorage &s) { s.saveAllSecure(); }
    static QList<Ptr> list(const HostStorage &s) { return s.secures(); }
    static Ptr find(const HostStorage &s, const QString &uuid) { return s.getSecureOneByUID(uuid); }
    static QString cipher(const HostStorage &s, const Ptr &r) { return s.getSecuresStr(r); }
    static bool store(HostStorage &s, const Ptr &r) { return s.storageSecure(r); }
    static void removeLocal(HostStorage &s, const Ptr &r)
    {
        s.removeSecure(r, HostStorage::Removal::LocalOnly);
    }
    static nlohmann::ordered_json syncForm(const Ptr &r)
    {
        nlohmann::ordered_json json = r->toJson();
        if (r->keepSecretLocal) {
            json["privateKey"] = "";
            json["privateKeyPassword"] = "";
        }
        return json;
    }
    static void keepLocalSecret(const Ptr &incoming, const Ptr &local)
    {
        if (incoming->keepSecretLocal && local) {
            incoming->privateKey = local->privateKey;
            incoming->privateKeyPassword = local->privateKeyPassword;
        }
    }
};

struct CommandTraits
{
    using Ptr = CommandPtr;
    using Record = Command;
    static constexpr int code = CloudSync::CommandKind;
    static constexpr bool keepsBoth = true;
    static QString word() { return QStringLiteral("command"); }
    static QString name(const Ptr &r) { return r->name; }
    static void setName(const Ptr &r, const QString &name) { r->name = name; }
    static void markInStep(HostStorage &, const Ptr &) {}
    static bool storeNew(HostStorage &s, const Ptr &r) { return s.storageCommand(r); }
    static void saveAll(HostStorage &s) { s.saveAllCommand(); }
    static QList<Ptr> list(const HostStorage &s) { return s.commands(); }
    static Ptr find(const HostStorage &s, const QString &uuid)
    {
        for (const Ptr &c : s.commands()) {
            if (c->uuid == uuid)
                return c;
        }
        return nullptr;
    }
    static QString cipher(const HostStorage &s, const Ptr &r) { return s.getCommandStr(r); }
    static bool store(HostStorage &s, const Ptr &r) { return s.storageCommand(r); }
    static void removeLocal(HostStorage &s, const Ptr &r)
    {
        s.removeCommand(r, HostStorage::Removal::LocalOnly);
    }
    static nlohmann::ordered_json syncForm(const Ptr &r) { return r->toJson(); }
    static void keepLocalSecret(const Ptr &, const Ptr &) {}
};

struct GroupTraits
{
    using Ptr = GroupPtr;
    using Record = Group;
    static constexpr int code = CloudSync::GroupKind;
    // Hosts name their group by uuid: a second group would leave its
    // members behind, so the later edit wins instead.
    static constexpr bool keepsBoth = false;
    static QString word() { return QStringLiteral("group"); }
    static QString name(const Ptr &r) { return r->name; }
    static void setName(const Ptr &r, const QString &name) { r->name = name; }
    static void markInStep(HostStorage &, const Ptr &) {}
    static bool storeNew(HostStorage &s, const Ptr &r) { return s.storageGroup(r); }
    static void saveAll(HostStorage &s) { s.saveAllGroup(); }
    static QList<Ptr> list(const HostStorage &s) { return s.groups(); }
    static Ptr find(const HostStorage &s, const QString &uuid) { return s.getGroupOneByUUID(uuid); }
    static QString cipher(const HostStorage &s, const Ptr &r) { return s.getGroupStr(r); }
    static bool store(HostStorage &s, const Ptr &r) { return s.storageGroup(r); }
    // Its hosts move to the default group, each one counted as an edit.
    static void removeLocal(HostStorage &s, const Ptr &r)
    {
        s.deleteGroupByUUID(r->uuid, HostStorage::Removal::LocalOnly);
    }
    static nlohmann::ordered_json syncForm(const Ptr &r) { return r->toJson(); }
    static void keepLocalSecret(const Ptr &, const Ptr &) {}
};

// The status in the cloud's id list that marks a deleted record. Other values, and a missing
// status (read as 0), count as live.
constexpr int deletedStatus = -1;

// The record from which a second computer tells a wrong sync password from a
// record it cannot read: made at the account's first sync, encrypted like any
// record.
const QString checkId = QStringLiteral("sync-password-check");
constexpr int checkKind = 4;
constexpr const char *checkField = "check";
constexpr const char *checkText = "kestrun sync password";

} // namespace

CloudSync::CloudSync(HostStorage *storage, HttpService *http, QObject *parent)
    : Controller(parent)
    , m_storage(storage)
    , m_http(http)
{
    // The storage keeps this callback, so it captures a QPointer instead of a bare this and does
    // nothing once the object is gone.
    if (m_storage) {
        QPointer<CloudSync> self(this);
        m_storage->setRemoteRemover([self](const QString &uuid) {
            if (self)
                self->removeOne(uuid);
        });
    }
}

CloudSync::~CloudSync()
{
    SecretMemory::wipe(m_key);
    if (m_storage)
        m_storage->setRemoteRemover({});
}

void CloudSync::start()
{
    startOwned(this, autoSync(), QStringLiteral("cloud sync"));
}

QCoro::Task<> CloudSync::autoSync()
{
    QPointer<CloudSync> self(this);
    if (!m_storage || !m_http)
        co_return;
    if (m_storage->synPwd().isEmpty()) {
        const bool set = co_await askForPassword();
        if (!self || !self->m_storage || !set)
            co_return;
    }
    if (m_storage->synPwd().isEmpty())
        co_return;

    auto run = newRun();
    // The records here belong to the account they were last synced with; a
    // login as someone else is settled at the login, never here by
    // uploading them unasked.
    const QString account = m_storage->configs()
                                .value(QStringLiteral("user_info"))
                                .toObject()
                                .value(QStringLiteral("name"))
                                .toString();
    if (!account.isEmpty()) {
        if (run->ledger.account().isEmpty()) {
            run->ledger.setAccount(account);
        } else if (run->ledger.account().compare(account, Qt::CaseInsensitive) != 0) {
            qCWarning(lcSync) << "sync refused: the local records belong to another account";
            Notices::showAlert(i18n(QStringLiteral("同步失败")),
                               i18n(QStringLiteral("此电脑上的数据来自账号 %1。请重新登录，"
                                                   "并选择合并或清空本机数据。"))
                                   .arg(run->ledger.account()));
            emit runFinished();
            co_return;
        }
    }
    qCInfo(lcSync) << "sync run started";
    co_await prepareKey(run);
    if (!self)
        co_return;
    co_await self->applyCloudChanges(run);
    // Each pass ends before the next begins: a host downloaded above must not
    // be uploaded again, and hosts moved by a deleted group go up with the
    // hosts pass of a later run.
    if (self && !run->stopped)
        co_await self->pass<HostTraits>(run);
    if (self && !run->stopped)
        co_await self->pass<CommandTraits>(run);
    if (self && !run->stopped)
        co_await self->pass<SecureTraits>(run);
    if (self && !run->stopped)
        co_await self->pass<GroupTraits>(run);
    if (!self)
        co_return;
    if (!run->stopped && run->listed && !run->checkPresent && run->unreadable.isEmpty())
        co_await self->uploadCheck(run);
    if (!self)
        co_return;
    self->finishRun(*run);
    qCInfo(lcSync) << (run->stopped ? "sync run stopped: the sync password is wrong"
                                    : "sync run finished");
    emit self->runFinished();
}

std::shared_ptr<CloudSync::Run> CloudSync::newRun()
{
    auto run = std::make_shared<Run>();
    if (m_storage)
        run->ledger.load(*m_storage);
    return run;
}

void CloudSync::finishRun(Run &run)
{
    if (m_storage)
        run.ledger.save(*m_storage);
    if (m_storage) {
        // The outcome the hosts page shows, and why a run failed.
        QString text;
        bool ok = false;
        if (run.stopped && run.failure.isEmpty())
            text = i18n(QStringLiteral("同步密码不正确"));
        else if (!run.failure.isEmpty())
            text = run.failure;
        else if (run.overQuota > 0)
            text = i18n(QStringLiteral("云端存储已达上限，部分记录未上传"));
        else if (run.unanswered > 0)
            text = i18n(QStringLiteral("%1 条记录未能同步（服务器未应答）")).arg(run.unanswered);
        else if (!run.unreadable.isEmpty())
            text = i18n(QStringLiteral("已同步，%1 条记录无法读取")).arg(run.unreadable.size());
        else {
            text = i18n(QStringLiteral("已同步"));
            ok = true;
        }
        m_storage->setConfig(statusKey,
                             QJsonObject{{QStringLiteral("time"),
                                          QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                                         {QStringLiteral("ok"), ok},
                                         {QStringLiteral("text"), text}});
        m_storage->storeConfig();
        if (!ok && (!run.failure.isEmpty() || run.unanswered > 0 || run.overQuota > 0))
            Notices::showToastFail(i18n(QStringLiteral("同步失败")), text);
    }
    if (run.stopped)
        return;
    // Told once per run, however many records it concerns.
    if (!run.conflicts.isEmpty()) {
        Notices::showAlert(
            i18n(QStringLiteral("同步冲突")),
            i18n(QStringLiteral("%1 条记录在两台电脑上都被修改过：云端的版本保留原名，"
                                "本机的版本另存为：\n%2"))
                .arg(run.conflicts.size())
                .arg(run.conflicts.join(QLatin1Char('\n'))));
    }
    if (!run.unreadable.isEmpty()) {
        Notices::showAlert(i18n(QStringLiteral("部分记录无法读取")),
                           i18n(QStringLiteral("%1 条记录无法读取，已跳过并原样保留在云端：\n%2"))
                               .arg(run.unreadable.size())
                               .arg(run.unreadable.join(QLatin1Char('\n'))));
    }
}

template<typename Traits> QCoro::Task<> CloudSync::singlePass()
{
    QPointer<CloudSync> self(this);
    auto run = newRun();
    co_await prepareKey(run);
    if (self)
        co_await self->pass<Traits>(run);
    if (self)
        self->finishRun(*run);
}

QCoro::Task<> CloudSync::syncHost()
{
    co_await singlePass<HostTraits>();
}

QCoro::Task<> CloudSync::syncSecure()
{
    co_await singlePass<SecureTraits>();
}

QCoro::Task<> CloudSync::syncCommand()
{
    co_await singlePass<CommandTraits>();
}

QCoro::Task<> CloudSync::syncGroup()
{
    co_await singlePass<GroupTraits>();
}

QCoro::Task<> CloudSync::prepareKey(std::shared_ptr<Run> run)
{
    QPointer<CloudSync> self(this);
    const Reply reply = co_await get(QStringLiteral("/syncs/salt"));
    if (!self || !self->m_storage)
        co_return;
    const QByteArray salt = QByteArray::fromBase64(
        reply.data.toObject().value(QStringLiteral("salt")).toString().toLatin1());
    if (!reply.ok || salt.size() != SyncCipher::kSaltBytes) {
        qCInfo(lcSync) << "the server keeps no salt; records are written in format 1";
        co_return;
    }
    const QByteArray password =
        QCryptographicHash::hash(self->m_storage->synPwd().toUtf8(), QCryptographicHash::Sha256);
    // Derived once per password and account, not once per run.
    if (salt != self->m_keySalt || password != self->m_keyPassword || self->m_key.isEmpty()) {
        SecretMemory::wipe(self->m_key);
        self->m_key = SyncCipher::deriveKey(self->m_storage->synPwd(), salt);
        self->m_keySalt = salt;
        self->m_keyPassword = password;
    }
    run->key = self->m_key;
}

std::optional<nlohmann::ordered_json> CloudSync::openRecord(const Run &run, const QString &text,
                                                            int type, const QString &id) const
{
    if (!m_storage)
        return std::nullopt;
    if (!SyncCipher::isFormat2(text))
        return SyncPayload::tryOpen(*m_storage, text);
    return SyncPayload::parseDecrypted(
        SyncCipher::decrypt2(text, run.key, SyncCipher::associatedData(type, id)));
}

QString CloudSync::sealRecord(const Run &run, const nlohmann::ordered_json &record, int type,
                              const QString &id) const
{
    if (!m_storage)
        return {};
    if (run.key.isEmpty())
        return SyncPayload::seal(*m_storage, record);
    std::string dumped = record.dump();
    QString plain = QString::fromStdString(dumped);
    SecretMemory::wipe(dumped);
    QString sealed = SyncCipher::encrypt2(plain, run.key, SyncCipher::associatedData(type, id));
    SecretMemory::wipe(plain);
    return sealed;
}

QCoro::Task<> CloudSync::uploadCheck(std::shared_ptr<Run> run)
{
    if (!m_storage)
        co_return;
    nlohmann::ordered_json check = nlohmann::ordered_json::object();
    check[checkField] = checkText;
    const QJsonObject body{
        {QStringLiteral("id"), checkId},
        {QStringLiteral("type"), checkKind},
        {QStringLiteral("content"), sealRecord(*run, check, checkKind, checkId)},
        {QStringLiteral("version"), 1},
    };
    const Reply reply = co_await postJson(QStringLiteral("/syncs"), body);
    if (!reply.ok)
        qCInfo(lcSync) << "the sync password's check record was not stored";
}

QCoro::Task<bool> CloudSync::askForPassword()
{
    QPointer<CloudSync> self(this);
    const bool read = co_await ConfirmPrompt::ask(
        i18n(QStringLiteral("云同步须知")),
        i18n(QStringLiteral(
            "云同步开启之前需设置同步密码,安全性：\n1.该密码仅保存在本地\n"
            "2.该密码用于加密您的主机数据，您的主机数据加密后才会同步云端\n"
            "3.该密码请勿忘记，是您解密主机数据的唯一依据，丢失无法找回\n"
            "4.主机数据通过多种加密算法进行加密，没有同步密码任何人无法获取您的主机数据\n"
            "5.如您之前使用过云同步，请输入之前的云同步密码")),
        QString(), i18n(QStringLiteral("确定")));
    if (!self || !read)
        co_return false;

    const QList<TextInputPrompt::Field> fields{
        {QString(), i18n(QStringLiteral("设置同步密码")), true},
        {QString(), i18n(QStringLiteral("重复同步密码(明文确认)")), false},
    };
    const std::optional<QStringList> texts =
        co_await TextInputPrompt::ask(i18n(QStringLiteral("设置同步密码")),
                                      i18n(QStringLiteral("请设置一个8位以上的同步密码")), fields);
    if (!self || !self->m_storage || !texts || texts->size() < 2)
        co_return false;
    const QString password = texts->at(0);
    // Characters as the user sees them: an emoji is one, not two.
    if (password.toUcs4().size() < 8) {
        Notices::showToastFail(i18n(QStringLiteral("失败")), i18n(QStringLiteral("密码需大于8位")));
        co_return false;
    }
    if (password != texts->at(1)) {
        Notices::showToastFail(i18n(QStringLiteral("失败")),
                               i18n(QStringLiteral("两次密码不一致")));
        co_return false;
    }
    // Used as typed: spaces are part of the key.
    self->m_storage->setSynPwd(password);
    self->m_storage->saveSynPwd();
    co_return true;
}

void CloudSync::noteUnreadable(Run &run, const QString &word, const QString &id)
{
    if (run.unreadableIds.contains(id))
        return;
    run.unreadableIds.insert(id);
    run.unreadable << i18n(QStringLiteral("类型 %1，编号 %2")).arg(word, id);
    qCWarning(lcSync).noquote() << "a received" << word << "could not be read; it is skipped";
}

void CloudSync::stopForWrongPassword(Run &run)
{
    run.stopped = true;
    if (m_storage)
        SyncPayload::forgetWrongPassword(*m_storage);
}

template<typename Traits>
typename Traits::Ptr CloudSync::readReceived(Run &run, const QString &cipherText, const QString &id)
{
    if (!m_storage || run.stopped)
        return nullptr;
    const std::optional<nlohmann::ordered_json> json =
        openRecord(run, cipherText, Traits::code, id);
    QString error;
    typename Traits::Ptr record = json ? Traits::Record::fromJson(*json, &error) : nullptr;
    // A record under another id would leave two local copies of one uuid.
    if (!record || record->uuid != id) {
        noteUnreadable(run, Traits::word(), id);
        return nullptr;
    }
    ++run.readable;
    return record;
}

template<typename Traits> void CloudSync::keep(Run &run, const typename Traits::Ptr &record)
{
    if (!m_storage)
        return;
    const qint64 version = record->version;
    const typename Traits::Ptr local = Traits::find(*m_storage, record->uuid);
    if (local != record)
        Traits::keepLocalSecret(record, local);
    if (Traits::store(*m_storage, record))
        run.ledger.set(record->uuid, version, SyncLedger::digest(Traits::syncForm(record)));
}

QCoro::Task<> CloudSync::applyCloudChanges(std::shared_ptr<Run> run)
{
    QPointer<CloudSync> self(this);
    const Reply ids = co_await get(QStringLiteral("/syncs/ids"));
    if (!self)
        co_return;
    if (!ids.ok || !ids.data.isArray()) {
        if (!ids.answered)
            run->failure = i18n(QStringLiteral("无法连接同步服务器"));
        else if (ids.message == QLatin1String("not logged in or the login has expired"))
            run->failure = i18n(QStringLiteral("未登录或登录已过期"));
        else
            run->failure = ids.message;
        co_return;
    }
    run->listed = true;
    const QJsonArray entries = ids.data.toArray();
    // The password is checked before any record is read.
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        if (entry.value(QStringLiteral("type")).toInt(-1) != checkKind ||
            entry.value(QStringLiteral("id")).toString() != checkId ||
            entry.value(QStringLiteral("status")).toInt() == deletedStatus)
            continue;
        const Reply one = co_await self->get(QStringLiteral("/syncs/one/") + checkId);
        if (!self || !self->m_storage)
            co_return;
        if (!one.ok || !one.data.isString()) {
            // Without the check nothing can be told apart: nothing is done.
            run->failure = i18n(QStringLiteral("无法连接同步服务器"));
            run->stopped = true;
            co_return;
        }
        const auto json = self->openRecord(*run, one.data.toString(), checkKind, checkId);
        if (!json || json->value(checkField, std::string()) != checkText) {
            self->stopForWrongPassword(*run);
            co_return;
        }
        run->checkPresent = true;
    }
    for (const QJsonValue &value : entries) {
        if (!self || !self->m_storage || run->stopped)
            co_return;
        const QJsonObject entry = value.toObject();
        const QString id = entry.value(QStringLiteral("id")).toString();
        const int status = entry.value(QStringLiteral("status")).toInt();
        if (id.isEmpty())
            continue;
        HostStorage &storage = *self->m_storage;
        bool live = status != deletedStatus;
        bool exists = false;
        const int type = entry.value(QStringLiteral("type")).toInt(-1);
        switch (type) {
        case HostKind:
            if (const auto r = HostTraits::find(storage, id); r && !live)
                HostTraits::removeLocal(storage, r);
            else
                exists = r != nullptr;
            break;
        case SecureKind:
            if (const auto r = SecureTraits::find(storage, id); r && !live)
                SecureTraits::removeLocal(storage, r);
            else
                exists = r != nullptr;
            break;
        case CommandKind:
            if (const auto r = CommandTraits::find(storage, id); r && !live)
                CommandTraits::removeLocal(storage, r);
            else
                exists = r != nullptr;
            break;
        case GroupKind:
            if (const auto r = GroupTraits::find(storage, id); r && !live)
                GroupTraits::removeLocal(storage, r);
            else
                exists = r != nullptr;
            break;
        default:
            continue;
        }
        if (!live)
            run->ledger.remove(id);
        if (!live || exists)
            continue;
        const Reply one = co_await self->get(QStringLiteral("/syncs/one/") + id);
        if (!self || run->stopped)
            co_return;
        if (!one.ok || !one.data.isString())
            continue;
        const QString text = one.data.toString();
        switch (type) {
        case HostKind:
            if (auto r = self->readReceived<HostTraits>(*run, text, id))
                self->keep<HostTraits>(*run, r);
            break;
        case SecureKind:
            if (auto r = self->readReceived<SecureTraits>(*run, text, id))
                self->keep<SecureTraits>(*run, r);
            break;
        case CommandKind:
            if (auto r = self->readReceived<CommandTraits>(*run, text, id))
                self->keep<CommandTraits>(*run, r);
            break;
        case GroupKind:
            if (auto r = self->readReceived<GroupTraits>(*run, text, id))
                self->keep<GroupTraits>(*run, r);
            break;
        default:
            break;
        }
    }
    // An account from before the check record: when not one record could be
    // read, the password is what is wrong, not the records.
    if (self && !run->stopped && !run->checkPresent && run->readable == 0 &&
        !run->unreadable.isEmpty())
        self->stopForWrongPassword(*run);
}

template<typename Traits> QCoro::Task<> CloudSync::pass(std::shared_ptr<Run> run)
{
    QPointer<CloudSync> self(this);
    if (!m_storage)
        co_return;
    constexpr bool isHost = Traits::code == HostKind;
    // A copy: records stored during the pass must not move the walk.
    const QList<typename Traits::Ptr> records = Traits::list(*m_storage);
    for (const typename Traits::Ptr &record : records) {
        if (!self || !self->m_storage || run->stopped)
            co_return;
        const QString uuid = record->uuid;
        if (run->unreadableIds.contains(uuid))
            continue;
        if (isHost)
            self->markInFlight(uuid, true);
        const Reply version =
            co_await self->get(QStringLiteral("/syncs/version/%1/%2").arg(Traits::code).arg(uuid));
        if (!self)
            co_return;
        // Unmarked on every way out of this record, however it ends.
        const auto unmark = qScopeGuard([&] {
            if (isHost && self)
                self->markInFlight(uuid, false);
        });
        if (run->stopped || !self->m_storage)
            co_return;
        if (!version.ok || !version.data.isDouble()) {
            // Not logged in, or the request failed: skipped, and nothing is
            // marked as in step that the server did not confirm.
            ++run->unanswered;
            continue;
        }
        // Deleted or replaced locally while the question was out.
        if (Traits::find(*self->m_storage, uuid) != record)
            continue;
        const qint64 cloudVersion = version.data.toInteger(-1);
        // What travels decides: a secret kept here changes nothing there.
        const QByteArray localDigest = SyncLedger::digest(Traits::syncForm(record));
        const std::optional<SyncLedger::Mark> mark = run->ledger.mark(uuid);
        if (cloudVersion == -1) {
            // Not in the cloud yet (or deleted there, which the server
            // refuses to undo with an old version).
            co_await self->upload<Traits>(run, record, false);
            continue;
        }
        if (!mark) {
            // Never synced from here: the higher version wins, as the server
            // decides it.
            if (cloudVersion == record->version) {
                Traits::markInStep(*self->m_storage, record);
                run->ledger.set(uuid, cloudVersion, localDigest);
            } else {
                co_await self->upload<Traits>(run, record, false);
            }
            continue;
        }
        const bool changedHere = localDigest != mark->digest;
        const bool changedThere = cloudVersion != mark->version;
        if (!changedHere && !changedThere) {
            Traits::markInStep(*self->m_storage, record);
            continue;
        }
        if (!changedThere) {
            // An edit that did not raise the version still travels.
            record->version = std::max(record->version, cloudVersion + 1);
            co_await self->upload<Traits>(run, record, true);
            continue;
        }
        const Reply one = co_await self->get(QStringLiteral("/syncs/one/") + uuid);
        if (!self || run->stopped || !self->m_storage)
            co_return;
        if (!one.ok || !one.data.isString())
            continue;
        co_await self->settle<Traits>(run, record, one.data.toString(), changedHere);
    }
    if (self && self->m_storage && run->unsaved.remove(Traits::code))
        Traits::saveAll(*self->m_storage);
}

template<typename Traits>
QCoro::Task<> CloudSync::upload(std::shared_ptr<Run> run, typename Traits::Ptr record,
                                bool changedHere)
{
    QPointer<CloudSync> self(this);
    if (!m_storage)
        co_return;
    const qint64 sent = record->version;
    // The server reads the members by name (QJsonObject writes them in its
    // own order).
    const QJsonObject body{
        {QStringLiteral("id"), record->uuid},
        {QStringLiteral("type"), Traits::code},
        {QStringLiteral("content"),
         sealRecord(*run, Traits::syncForm(record), Traits::code, record->uuid)},
        {QStringLiteral("version"), sent},
    };
    const Reply upload = co_await postJson(QStringLiteral("/syncs"), body);
    if (!self || run->stopped || !self->m_storage)
        co_return;
    const QJsonObject data = upload.data.toObject();
    const QJsonValue content = data.value(QStringLiteral("content"));
    if (upload.code == QLatin1String("507")) {
        // The record stays as it is here and goes up once there is room.
        ++run->overQuota;
        qCInfo(lcSync) << "an upload was refused: the account's cloud storage is full";
        co_return;
    }
    if (!upload.ok || !content.isString()) {
        // Refused (a record deleted in the cloud, another type under this
        // id) or failed: the local copy stays as it was.
        qCInfo(lcSync) << "an upload was not accepted; the record stays as it is";
        co_return;
    }
    if (data.value(QStringLiteral("version")).toInteger(-1) == sent &&
        content.toString() == body.value(QStringLiteral("content")).toString()) {
        // Ours was kept: the local copy is in step with it. Written once at
        // the end of the pass (a raised version must survive a restart), not
        // once per record: each write is the whole list.
        if constexpr (Traits::code == HostKind)
            record->syncStatus = 1;
        run->ledger.set(record->uuid, sent, SyncLedger::digest(Traits::syncForm(record)));
        run->unsaved.insert(Traits::code);
        co_return;
    }
    co_await self->settle<Traits>(run, record, content.toString(), changedHere);
}

template<typename Traits>
QCoro::Task<> CloudSync::settle(std::shared_ptr<Run> run, typename Traits::Ptr local,
                                QString cloudText, bool changedHere)
{
    QPointer<CloudSync> self(this);
    if (!m_storage)
        co_return;
    const typename Traits::Ptr cloud = readReceived<Traits>(*run, cloudText, local->uuid);
    if (!cloud)
        co_return; // kept in the cloud untouched, and named at the end
    const QByteArray cloudDigest = SyncLedger::digest(Traits::syncForm(cloud));
    if (!changedHere || cloudDigest == SyncLedger::digest(Traits::syncForm(local))) {
        keep<Traits>(*run, cloud);
        co_return;
    }
    if constexpr (Traits::keepsBoth) {
        // Both kept: the cloud's copy under its name and identity, this
        // computer's as a new record beside it.
        const typename Traits::Ptr copy = Traits::Record::fromJson(local->toJson());
        if (!copy)
            co_return;
        copy->uuid = Uuid::create();
        copy->version = 0;
        Traits::setName(copy, i18n(QStringLiteral("%1（本机）")).arg(Traits::name(local)));
        keep<Traits>(*run, cloud);
        if (!Traits::storeNew(*m_storage, copy))
            co_return;
        run->conflicts << Traits::name(copy);
        qCInfo(lcSync).noquote() << "a" << Traits::word()
                                 << "was changed on both sides; both copies are kept";
        co_await upload<Traits>(run, copy, false);
    } else {
        // The later edit wins; the record keeps its identity, so whatever
        // refers to it (a group's hosts) stays with it.
        if (cloud->timestamp >= local->timestamp) {
            keep<Traits>(*run, cloud);
            co_return;
        }
        const qint64 next = cloud->version + 1;
        local->version = next;
        const QJsonObject body{
            {QStringLiteral("id"), local->uuid},
            {QStringLiteral("type"), Traits::code},
            {QStringLiteral("content"),
             sealRecord(*run, Traits::syncForm(local), Traits::code, local->uuid)},
            {QStringLiteral("version"), next},
        };
        const Reply again = co_await postJson(QStringLiteral("/syncs"), body);
        if (!self || !self->m_storage)
            co_return;
        if (again.ok &&
            again.data.toObject().value(QStringLiteral("version")).toInteger(-1) == next)
            run->ledger.set(local->uuid, next, SyncLedger::digest(Traits::syncForm(local)));
        Traits::store(*self->m_storage, local);
    }
}

QCoro::Task<int> CloudSync::wipeRemote()
{
    QPointer<CloudSync> self(this);
    if (!m_storage || !m_http || m_storage->loginToken().isEmpty())
        co_return -1;
    const Reply ids = co_await get(QStringLiteral("/syncs/ids"));
    if (!self)
        co_return -1;
    if (!ids.ok || !ids.data.isArray()) {
        Notices::showToastFail(i18n(QStringLiteral("清除失败")),
                               i18n(QStringLiteral("无法读取云端的记录")));
        co_return -1;
    }
    int count = 0;
    int checks = 0; // the password's check and the salt go too, but are no records to the user
    for (const QJsonValue &value : ids.data.toArray()) {
        const QJsonObject entry = value.toObject();
        const int type = entry.value(QStringLiteral("type")).toInt(-1);
        if (entry.value(QStringLiteral("status")).toInt() == deletedStatus)
            continue;
        if (type >= HostKind && type <= GroupKind)
            ++count;
        else
            ++checks;
    }
    // Nothing to undo it with: only a deliberate click on the button that
    // names the number deletes.
    const bool confirmed = co_await ConfirmPrompt::ask(
        i18n(QStringLiteral("清除远端数据")),
        i18n(QStringLiteral("将永久删除此账号保存在云端的 %1 条记录（主机、密钥、命令和分组）。"
                            "本机的数据不受影响。此操作无法撤销。"))
            .arg(count),
        i18n(QStringLiteral("取消")), i18n(QStringLiteral("删除 %1 条记录")).arg(count),
        ConfirmPrompt::Risk::Security);
    if (!self || !confirmed)
        co_return -1;
    const Reply wiped = co_await self->postJson(QStringLiteral("/syncs/wipe"), QJsonObject());
    if (!self || !self->m_storage)
        co_return -1;
    if (!wiped.ok) {
        Notices::showToastFail(i18n(QStringLiteral("清除失败")),
                               i18n(QStringLiteral("服务器未能删除云端的记录")));
        co_return -1;
    }
    const int removed = std::max(
        0, int(wiped.data.toObject().value(QStringLiteral("removed")).toInteger()) - checks);
    // Nothing here is in step with the cloud any more.
    SyncLedger ledger;
    ledger.load(*self->m_storage);
    ledger.clearMarks();
    ledger.save(*self->m_storage);
    for (const SSHAccountPtr &host : self->m_storage->hosts())
        host->syncStatus = 0;
    self->m_storage->saveAllHosts();
    qCInfo(lcSync) << "the account's cloud records were wiped:" << removed;
    Notices::showToastSuccess(i18n(QStringLiteral("清除成功")),
                              i18n(QStringLiteral("已删除云端的 %1 条记录")).arg(removed));
    co_return removed;
}

// Also called by the storage through the callback set in the constructor. Without a login token no
// request is made.
void CloudSync::removeOne(const QString &uuid)
{
    if (!m_storage || !m_http || m_storage->loginToken().isEmpty())
        return;
    startOwned(
        this, postJson(QStringLiteral("/syncs/remove/") + uuid, QJsonObject()), [](Reply) {},
        QStringLiteral("cloud removal"));
}

namespace {

CloudSync::Reply toReply(const HttpService::Body &body)
{
    if (!body || !body->isObject())
        return {};
    const QJsonObject envelope = body->toObject();
    return {envelope.value(QStringLiteral("success")).toBool(),
            envelope.value(QStringLiteral("data")), true,
            envelope.value(QStringLiteral("message")).toString(),
            envelope.value(QStringLiteral("code")).toString()};
}

} // namespace

// The path is taken by value so that it lives in the coroutine's own frame while the request is
// out.
QCoro::Task<CloudSync::Reply> CloudSync::get(QString path)
{
    QPointer<CloudSync> self(this);
    QPointer<HttpService> http = m_http;
    if (!http)
        co_return Reply{};
    // Raised before the wait and lowered after it, whatever the reply, so pendingRequests()
    // returns to 0 once all are answered. If the object is gone there is no counter left to lower.
    ++m_pending;
    const HttpService::Body body = co_await http->get(std::move(path));
    if (self)
        --self->m_pending;
    co_return toReply(body);
}

QCoro::Task<CloudSync::Reply> CloudSync::postJson(QString path, QJsonValue data)
{
    QPointer<CloudSync> self(this);
    QPointer<HttpService> http = m_http;
    if (!http)
        co_return Reply{};
    ++m_pending;
    const HttpService::Body body =
        co_await http->postJson(std::move(path), {}, {}, {}, std::move(data));
    if (self)
        --self->m_pending;
    co_return toReply(body);
}

// Counts requests per host instead of keeping a flag, because two passes can overlap on one host.
// The count then goes 1, 2, 1, 0, and isSyncing() stays true until the last one ends.
void CloudSync::markInFlight(const QString &uuid, bool on)
{
    int &count = m_inFlight[uuid];
    count += on ? 1 : -1;
    // isSyncing() only tests whether the key exists, so a count of 0 has to leave the table. The
    // count reference is dangling after this and must not be used again.
    if (count <= 0)
        m_inFlight.remove(uuid);
    emit syncingChanged(uuid);
}
