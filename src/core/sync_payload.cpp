/*
 * Connects a record's JSON, SyncCipher's first format and the sync password held by the store.
 * Outgoing records pass through seal and encrypt. Incoming ones are decrypted and parsed by open
 * or tryOpen: open takes any failure for a wrong password and changes the store, while tryOpen
 * leaves it untouched and just returns nullopt.
 */
#include "core/sync_payload.h"

#include "core/host_storage.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/sync_cipher.h"
#include "core/translator.h"
#include "platform/secret_memory.h"

QString SyncPayload::encrypt(const HostStorage &storage, const QString &plain)
{
    return SyncCipher::encrypt(plain, storage.synPwd());
}

QString SyncPayload::seal(const HostStorage &storage, const nlohmann::ordered_json &record)
{
    std::string dumped = record.dump();
    QString plain = QString::fromStdString(dumped);
    // The clear text exists twice, as UTF-8 and as UTF-16; each copy is wiped as soon as the next
    // form has been made from it.
    SecretMemory::wipe(dumped);
    QString sealed = encrypt(storage, plain);
    SecretMemory::wipe(plain);
    return sealed;
}

std::optional<QString> SyncPayload::decrypt(HostStorage &storage, const QString &base64)
{
    if (auto plain = SyncCipher::decrypt(base64, storage.synPwd()))
        return plain;
    qCWarning(lcSync) << "a synced record did not decrypt; the sync password is forgotten";
    forgetWrongPassword(storage);
    return std::nullopt;
}

std::optional<nlohmann::ordered_json> SyncPayload::open(HostStorage &storage, const QString &base64,
                                                        const QString &what)
{
    std::optional<QString> plain = decrypt(storage, base64);
    // decrypt has already alerted and forgotten the password; doing so here too would alert twice.
    if (!plain)
        return std::nullopt;
    QByteArray utf8 = plain->toUtf8();
    SecretMemory::wipe(*plain);
    auto json = nlohmann::ordered_json::parse(utf8.constData(), utf8.constData() + utf8.size(),
                                              nullptr, /*allow_exceptions=*/false);
    SecretMemory::wipe(utf8);
    // With exceptions off, broken JSON comes back as a discarded value. Valid JSON such as 5 or
    // [1] is refused as well, since a record is an object.
    if (json.is_discarded() || !json.is_object()) {
        qCWarning(lcSync).noquote()
            << "a received" << what << "is not JSON; the sync password is forgotten";
        forgetWrongPassword(storage);
        return std::nullopt;
    }
    return json;
}

std::optional<nlohmann::ordered_json> SyncPayload::tryOpen(const HostStorage &storage,
                                                           const QString &base64)
{
    return parseDecrypted(SyncCipher::decrypt(base64, storage.synPwd()));
}

std::optional<nlohmann::ordered_json> SyncPayload::parseDecrypted(std::optional<QString> plain)
{
    if (!plain)
        return std::nullopt;
    QByteArray utf8 = plain->toUtf8();
    SecretMemory::wipe(*plain);
    auto json = nlohmann::ordered_json::parse(utf8.constData(), utf8.constData() + utf8.size(),
                                              nullptr, /*allow_exceptions=*/false);
    SecretMemory::wipe(utf8);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return json;
}

void SyncPayload::forgetWrongPassword(HostStorage &storage)
{
    Notices::showAlert(
        i18n(QStringLiteral("同步失败")),
        i18n(QStringLiteral("同步密码不正确，请重新输入，或在设置中清除云端主机后重新设置密码")));
    // Emptied before saving, so that the old password isn't what gets saved.
    storage.setSynPwd(QString());
    storage.saveSynPwd();
}
