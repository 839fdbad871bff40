/*
 * Builds, saves, loads and compares stored keys. toJson and appendJson list the same fields in the
 * same order, one as a tree and one as text, so a field added to one must be added at the same
 * place in the other, and in fromJson and hasSameFields too. Loading reads all fields through one
 * FieldReader and creates the object only when none of them failed.
 */
#include "core/secure_item.h"

#include "core/record_json.h"
#include "core/uuid.h"

#include <limits>

using namespace RecordJson;

SecureItem::SecureItem(QString name_, QString type_, int length_, QString privateKey_,
                       QString privateKeyPassword_, qint64 timestamp_, bool isSyn_)
    : uuid(Uuid::create())
    , name(std::move(name_))
    , type(std::move(type_))
    , length(length_)
    , privateKey(std::move(privateKey_))
    , privateKeyPassword(std::move(privateKeyPassword_))
    , timestamp(timestamp_)
    , isSyn(isSyn_)
{}

Json SecureItem::toJson() const
{
    Json j = Json::object();
    j["uuid"] = toUtf8(uuid);
    j["name"] = toUtf8(name);
    j["type"] = toUtf8(type);
    j["length"] = length;
    j["privateKey"] = toUtf8(privateKey);
    j["privateKeyPassword"] = toUtf8(privateKeyPassword);
    j["timestamp"] = timestamp;
    j["isSyn"] = isSyn;
    j["version"] = version;
    return j;
}

void SecureItem::appendJson(std::string &out) const
{
    out.push_back('{');
    // The first key takes no leading comma; the others rely on the default.
    appendKey(out, "uuid", true);
    appendString(out, uuid);
    appendKey(out, "name");
    appendString(out, name);
    appendKey(out, "type");
    appendString(out, type);
    appendKey(out, "length");
    appendInt(out, length);
    appendKey(out, "privateKey");
    appendString(out, privateKey);
    appendKey(out, "privateKeyPassword");
    appendString(out, privateKeyPassword);
    appendBookkeepingAndClose(out, timestamp, isSyn, version);
}

SecureItemPtr SecureItem::fromJson(const Json &json, QString *error)
{
    constexpr qint64 i64min = std::numeric_limits<qint64>::min();
    constexpr qint64 i64max = std::numeric_limits<qint64>::max();
    FieldReader r(json, "SecureItem");
    QString name = r.requiredText("name");
    QString type = r.requiredText("type");
    const qint64 length =
        r.requiredInt("length", std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    QString privateKey = r.requiredText("privateKey");
    QString privateKeyPassword = r.requiredText("privateKeyPassword");
    auto uuid = r.optionalText("uuid");
    const qint64 timestamp = r.optionalInt("timestamp", 0, i64min, i64max);
    const qint64 version = r.optionalInt("version", 0, i64min, i64max);
    const bool isSyn = r.optionalBool("isSyn", false);
    // One check covers all the reads above, since the reader keeps its first error. The locals may
    // hold defaults at this point and must not be used before it.
    if (!r.ok()) {
        if (error)
            *error = r.error();
        return nullptr;
    }
    auto key = create(std::move(name), std::move(type), int(length), std::move(privateKey),
                      std::move(privateKeyPassword), timestamp, isSyn);
    // The constructor has just made a fresh uuid. A stored one replaces it so that references to
    // the key still resolve; a record without one keeps the fresh uuid.
    if (uuid)
        key->uuid = std::move(*uuid);
    key->version = version;
    return key;
}

bool SecureItem::hasSameFields(const SecureItem &o) const
{
    // The uuid takes part, so two keys created separately from the same text differ.
    return uuid == o.uuid && name == o.name && type == o.type && length == o.length &&
           privateKey == o.privateKey && privateKeyPassword == o.privateKeyPassword &&
           timestamp == o.timestamp && isSyn == o.isSyn && version == o.version;
}
