/*
 * Builds, saves, loads and compares saved hosts. The tree writer and the text writer must agree on
 * key order, on null for unset optionals and on when jumpHost is left out, because the text form
 * is meant to equal the dumped tree. Loading runs the other way through one FieldReader: every
 * field is read first, then a single check decides between an error and a complete account. A new
 * field therefore has to be added to both writers, the loader and hasSameFields.
 */
#include "core/ssh_account.h"

#include "core/record_json.h"
#include "core/uuid.h"

#include <limits>

using namespace RecordJson;

namespace {

// Held as qint64 because FieldReader takes 64-bit bounds; they keep the later casts of port and
// syncStatus to int lossless.
constexpr qint64 kIntMax = std::numeric_limits<int>::max();
constexpr qint64 kIntMin = std::numeric_limits<int>::min();
constexpr qint64 kInt64Max = std::numeric_limits<qint64>::max();
constexpr qint64 kInt64Min = std::numeric_limits<qint64>::min();

} // namespace

SSHAccount::SSHAccount(QString host_, int port_, QString username_)
    : host(std::move(host_))
    , port(port_)
    , username(std::move(username_))
    , uuid(Uuid::create())
{}

// Takes the uuid as given, even an empty one; fromJson uses this form to keep a stored identity.
SSHAccount::SSHAccount(QString host_, int port_, QString username_, QString uuid_)
    : host(std::move(host_))
    , port(port_)
    , username(std::move(username_))
    , uuid(std::move(uuid_))
{}

Json SSHAccount::toJson() const
{
    // ordered_json keeps insertion order, so the order of these assignments is the order of keys
    // in the output.
    Json j = Json::object();
    j["uuid"] = toUtf8(uuid);
    j["host"] = toUtf8(host);
    j["port"] = port;
    j["username"] = toUtf8(username);
    j["password"] = optionalToJson(password);
    j["keyPath"] = optionalToJson(keyPath);
    j["name"] = optionalToJson(name);
    j["remark"] = optionalToJson(remark);
    j["group"] = optionalToJson(group);
    j["lastTime"] = lastTime ? Json(toUtf8(lastTime->toIsoString())) : Json(nullptr);
    j["syncStatus"] = syncStatus;
    j["timestamp"] = timestamp;
    j["isSyn"] = isSyn;
    j["keyBoard"] = keyBoard;
    j["version"] = version;
    // Written last and only when set; an empty value leaves no key at all, unlike the optionals
    // above, which are written as null.
    if (!jumpHost.isEmpty())
        j["jumpHost"] = toUtf8(jumpHost);
    return j;
}

void SSHAccount::appendJson(std::string &out) const
{
    out.push_back('{');
    appendKey(out, "uuid", true);
    appendString(out, uuid);
    appendKey(out, "host");
    appendString(out, host);
    appendKey(out, "port");
    appendInt(out, port);
    appendKey(out, "username");
    appendString(out, username);
    appendKey(out, "password");
    appendOptionalString(out, password);
    appendKey(out, "keyPath");
    appendOptionalString(out, keyPath);
    appendKey(out, "name");
    appendOptionalString(out, name);
    appendKey(out, "remark");
    appendOptionalString(out, remark);
    appendKey(out, "group");
    appendOptionalString(out, group);
    appendKey(out, "lastTime");
    if (lastTime) {
        // The ISO text consists of digits, "-", "T", ":" and ".", none of which needs escaping, so
        // it goes straight between the quotes without passing through a QString.
        out.push_back('"');
        lastTime->appendIsoString(out);
        out.push_back('"');
    } else {
        out.append("null");
    }
    appendKey(out, "syncStatus");
    appendInt(out, syncStatus);
    appendKey(out, "timestamp");
    appendInt(out, timestamp);
    appendKey(out, "isSyn");
    appendBool(out, isSyn);
    // keyBoard sits between isSyn and version here, so appendBookkeepingAndClose, which writes
    // those two next to each other, cannot be used.
    appendKey(out, "keyBoard");
    appendBool(out, keyBoard);
    appendKey(out, "version");
    appendInt(out, version);
    // Must use the same test as toJson, or the two forms would differ for direct connections.
    if (!jumpHost.isEmpty()) {
        appendKey(out, "jumpHost");
        appendString(out, jumpHost);
    }
    out.push_back('}');
}

SSHAccountPtr SSHAccount::fromJson(const Json &json, QString *error)
{
    FieldReader r(json, "SSHAccount");
    QString host = r.requiredText("host");
    // A missing or null port is an error; the default of 22 in the struct is not applied to loaded
    // records.
    const qint64 port = r.requiredInt("port", kIntMin, kIntMax);
    QString username = r.requiredText("username");
    auto password = r.optionalText("password");
    auto keyPath = r.optionalText("keyPath");
    auto name = r.optionalText("name");
    auto remark = r.optionalText("remark");
    auto group = r.optionalText("group");
    auto uuid = r.optionalText("uuid");
    auto lastTime = r.optionalDateTime("lastTime");
    const qint64 syncStatus = r.optionalInt("syncStatus", 0, kIntMin, kIntMax);
    const qint64 timestamp = r.optionalInt("timestamp", 0, kInt64Min, kInt64Max);
    const qint64 version = r.optionalInt("version", 0, kInt64Min, kInt64Max);
    const bool isSyn = r.optionalBool("isSyn", false);
    const bool keyBoard = r.optionalBool("keyBoard", false);
    auto jumpHost = r.optionalText("jumpHost");
    // Nothing has been allocated yet, so a failure in any field, even the last one read, leaves no
    // partial account behind. The caller may pass no error pointer.
    if (!r.ok()) {
        if (error)
            *error = r.error();
        return nullptr;
    }
    // A uuid is made only for a record that has none or null. An empty text counts as present and
    // is kept as it is.
    auto account = std::make_shared<SSHAccount>(std::move(host), int(port), std::move(username),
                                                uuid ? std::move(*uuid) : Uuid::create());
    account->password = std::move(password);
    account->keyPath = std::move(keyPath);
    account->name = std::move(name);
    account->remark = std::move(remark);
    account->group = std::move(group);
    account->lastTime = lastTime;
    account->syncStatus = int(syncStatus);
    account->timestamp = timestamp;
    account->isSyn = isSyn;
    account->version = version;
    account->keyBoard = keyBoard;
    // Absent, null and "" all end up as an empty text, which the writers leave out again.
    account->jumpHost = jumpHost.value_or(QString());
    return account;
}

bool SSHAccount::hasSameFields(const SSHAccount &o) const
{
    // Optionals compare equal when both are unset or both hold equal values, so an unset name
    // differs from an empty one.
    return host == o.host && port == o.port && username == o.username && password == o.password &&
           keyPath == o.keyPath && name == o.name && remark == o.remark && group == o.group &&
           lastTime == o.lastTime && syncStatus == o.syncStatus && uuid == o.uuid &&
           timestamp == o.timestamp && isSyn == o.isSyn && version == o.version &&
           keyBoard == o.keyBoard && jumpHost == o.jumpHost;
}
