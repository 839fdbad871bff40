#include "cloud/cloud_sync.h"

#include "async/start_owned.h"
#include "cloud/http_service.h"
#include "core/confirm_prompt.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/sync_payload.h"
#include "core/text_input_prompt.h"
#include "core/translator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <nlohmann/json.hpp>

// What one run shares between its steps: once a received record fails to
// decrypt, the password is gone and nothing more of the run may be sent or
// stored.
struct CloudSync::Run
{
    bool stopped = false;
};

namespace {

struct HostTraits
{
    using Ptr = SSHAccountPtr;
    using Record = SSHAccount;
    static constexpr int code = CloudSync::HostKind;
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
};

struct SecureTraits
{
    using Ptr = SecureItemPtr;
    using Record = SecureItem;
    static constexpr int code = CloudSync::SecureKind;
    static QList<Ptr> list(const HostStorage &s) { return s.secures(); }
    static Ptr find(const HostStorage &s, const QString &uuid) { return s.getSecureOneByUID(uuid); }
    static QString cipher(const HostStorage &s, const Ptr &r) { return s.getSecuresStr(r); }
    static bool store(HostStorage &s, const Ptr &r) { return s.storageSecure(r); }
    static void removeLocal(HostStorage &s, const Ptr &r)
    {
        s.removeSecure(r, HostStorage::Removal::LocalOnly);
    }
};

struct CommandTraits
{
    using Ptr = CommandPtr;
    using Record = Command;
    static constexpr int code = CloudSync::CommandKind;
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
};

struct GroupTraits
{
    using Ptr = GroupPtr;
    using Record = Group;
    static constexpr int code = CloudSync::GroupKind;
    static QList<Ptr> list(const HostStorage &s) { return s.groups(); }
    static Ptr find(const HostStorage &s, const QString &uuid) { return s.getGroupOneByUUID(uuid); }
    static QString cipher(const HostStorage &s, const Ptr &r) { return s.getGroupStr(r); }
    static bool store(HostStorage &s, const Ptr &r) { return s.storageGroup(r); }
    // Its hosts move to the default group, each one counted as an edit.
    static void removeLocal(HostStorage &s, const Ptr &r)
    {
        s.deleteGroupByUUID(r->uuid, HostStorage::Removal::LocalOnly);
    }
};

constexpr int deletedStatus = -1;

} // namespace

CloudSync::CloudSync(HostStorage *storage, HttpService *http, QObject *parent)
    : Controller(parent)
    , m_storage(storage)
    , m_http(http)
{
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

    auto run = std::make_shared<Run>();
    qCInfo(lcSync) << "sync run started";
    co_await applyCloudChanges(run);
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
    qCInfo(lcSync) << (run->stopped ? "sync run stopped: the sync password is wrong"
                                    : "sync run finished");
    emit runFinished();
}

QCoro::Task<> CloudSync::syncHost()
{
    co_await pass<HostTraits>(std::make_shared<Run>());
}

QCoro::Task<> CloudSync::syncSecure()
{
    co_await pass<SecureTraits>(std::make_shared<Run>());
}

QCoro::Task<> CloudSync::syncCommand()
{
    co_await pass<CommandTraits>(std::make_shared<Run>());
}

QCoro::Task<> CloudSync::syncGroup()
{
    co_await pass<GroupTraits>(std::make_shared<Run>());
}

QCoro::Task<bool> CloudSync::askForPassword()
{
    QPointer<CloudSync> self(this);
    // Shown as it stands, untranslated.
    const bool read = co_await ConfirmPrompt::ask(
        QStringLiteral("云同步须知"),
        QStringLiteral(
            "云同步开启之前需设置同步密码,安全性：\n1.该密码仅保存在本地\n"
            "2.该密码用于加密您的主机数据，您的主机数据加密后才会同步云端\n"
            "3.该密码请勿忘记，是您解密主机数据的唯一依据，丢失无法找回\n"
            "4.主机数据通过多种加密算法进行加密，没有同步密码任何人无法获取您的主机数据\n"
            "5.如您之前使用过云同步，请输入之前的云同步密码"),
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

template<typename Traits>
void CloudSync::storeReceived(Run &run, const QString &cipherText, const QString &what)
{
    if (!m_storage || run.stopped)
        return;
    const std::optional<nlohmann::ordered_json> json =
        SyncPayload::open(*m_storage, cipherText, what);
    if (!json) {
        // The user has been told and the password forgotten: nothing more of
        // this run may be sent or stored.
        run.stopped = true;
        return;
    }
    QString error;
    const typename Traits::Ptr record = Traits::Record::fromJson(*json, &error);
    if (!record) {
        qCWarning(lcSync).noquote() << "a received" << what << "was not stored:" << error;
        return;
    }
    Traits::store(*m_storage, record);
}

QCoro::Task<> CloudSync::applyCloudChanges(std::shared_ptr<Run> run)
{
    QPointer<CloudSync> self(this);
    const Reply ids = co_await get(QStringLiteral("/syncs/ids"));
    if (!self || !ids.ok || !ids.data.isArray())
        co_return;
    const QJsonArray entries = ids.data.toArray();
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
        QString what;
        switch (entry.value(QStringLiteral("type")).toInt(-1)) {
        case HostKind:
            if (const auto r = HostTraits::find(storage, id); r && !live)
                HostTraits::removeLocal(storage, r);
            else
                exists = r != nullptr;
            what = QStringLiteral("host");
            break;
        case SecureKind:
            if (const auto r = SecureTraits::find(storage, id); r && !live)
                SecureTraits::removeLocal(storage, r);
            else
                exists = r != nullptr;
            what = QStringLiteral("key");
            break;
        case CommandKind:
            if (const auto r = CommandTraits::find(storage, id); r && !live)
                CommandTraits::removeLocal(storage, r);
            else
                exists = r != nullptr;
            what = QStringLiteral("command");
            break;
        case GroupKind:
            if (const auto r = GroupTraits::find(storage, id); r && !live)
                GroupTraits::removeLocal(storage, r);
            else
                exists = r != nullptr;
            what = QStringLiteral("group");
            break;
        default:
            continue;
        }
        if (!live || exists)
            continue;
        const int type = entry.value(QStringLiteral("type")).toInt();
        const Reply one = co_await self->get(QStringLiteral("/syncs/one/") + id);
        if (!self || run->stopped)
            co_return;
        if (!one.ok || !one.data.isString())
            continue;
        const QString text = one.data.toString();
        switch (type) {
        case HostKind:
            self->storeReceived<HostTraits>(*run, text, what);
            break;
        case SecureKind:
            self->storeReceived<SecureTraits>(*run, text, what);
            break;
        case CommandKind:
            self->storeReceived<CommandTraits>(*run, text, what);
            break;
        case GroupKind:
            self->storeReceived<GroupTraits>(*run, text, what);
            break;
        default:
            break;
        }
    }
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
            continue;
        }
        const qint64 cloudVersion = version.data.toInteger(-1);
        if (cloudVersion != -1 && cloudVersion == record->version) {
            if constexpr (isHost) {
                const SSHAccountPtr stored = self->m_storage->getSSHOne(uuid);
                if (stored && stored->syncStatus != 1) {
                    stored->syncStatus = 1;
                    self->m_storage->storageAccount(stored);
                }
            }
            continue;
        }
        // The server reads the members by name (QJsonObject writes them in
        // its own order).
        const QJsonObject body{
            {QStringLiteral("id"), uuid},
            {QStringLiteral("type"), Traits::code},
            {QStringLiteral("content"), Traits::cipher(*self->m_storage, record)},
            {QStringLiteral("version"), record->version},
        };
        const Reply upload = co_await self->postJson(QStringLiteral("/syncs"), body);
        if (!self || run->stopped)
            co_return;
        const QJsonValue content = upload.data.toObject().value(QStringLiteral("content"));
        if (!upload.ok || !content.isString()) {
            // Refused (a record deleted in the cloud, another type under this
            // id) or failed: the local copy stays as it was.
            qCInfo(lcSync) << "an upload was not accepted; the record stays as it is";
            continue;
        }
        self->storeReceived<Traits>(*run, content.toString(),
                                    QString::fromLatin1(isHost ? "host" : "record"));
    }
}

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
            envelope.value(QStringLiteral("data"))};
}

} // namespace

QCoro::Task<CloudSync::Reply> CloudSync::get(QString path)
{
    QPointer<CloudSync> self(this);
    QPointer<HttpService> http = m_http;
    if (!http)
        co_return Reply{};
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

void CloudSync::markInFlight(const QString &uuid, bool on)
{
    int &count = m_inFlight[uuid];
    count += on ? 1 : -1;
    if (count <= 0)
        m_inFlight.remove(uuid);
    emit syncingChanged(uuid);
}
