/*
 * Builds command records and converts them to and from JSON. Writing has two routes, a JSON tree
 * from toJson and text appended straight to a buffer by appendJson, and fromJson reads the same
 * field names back. A field added to the record has to be added to both writers, the reader and
 * hasSameFields.
 */
#include "core/command.h"

#include "core/record_json.h"
#include "core/uuid.h"

#include <limits>

using namespace RecordJson;

Command::Command(QString name_, QString statement_, int parameterCount_, qint64 timestamp_,
                 bool isSyn_)
    : name(std::move(name_))
    , statement(std::move(statement_))
    , parameterCount(parameterCount_)
    , uuid(Uuid::create())
    , timestamp(timestamp_)
    , isSyn(isSyn_)
{}

Json Command::toJson() const
{
    // The ordered JSON type keeps insertion order, so these lines fix the order of the keys in the
    // output.
    Json j = Json::object();
    j["name"] = toUtf8(name);
    j["statement"] = toUtf8(statement);
    j["parameterCount"] = parameterCount;
    j["uuid"] = toUtf8(uuid);
    j["timestamp"] = timestamp;
    j["isSyn"] = isSyn;
    j["version"] = version;
    return j;
}

void Command::appendJson(std::string &out) const
{
    out.push_back('{');
    // The true marks the first key of the object; later keys go without it.
    appendKey(out, "name", true);
    appendString(out, name);
    appendKey(out, "statement");
    appendString(out, statement);
    appendKey(out, "parameterCount");
    appendInt(out, parameterCount);
    appendKey(out, "uuid");
    appendString(out, uuid);
    appendBookkeepingAndClose(out, timestamp, isSyn, version);
}

CommandPtr Command::fromJson(const Json &json, QString *error)
{
    constexpr qint64 i64min = std::numeric_limits<qint64>::min();
    constexpr qint64 i64max = std::numeric_limits<qint64>::max();
    // The reader gathers errors while the fields are read, so a single ok() check after the last
    // field covers them all.
    FieldReader r(json, "Command");
    QString name = r.requiredText("name");
    QString statement = r.requiredText("statement");
    const qint64 parameterCount = r.requiredInt("parameterCount", std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max());
    // Kept optional so that a missing uuid can be told from an empty one: missing leaves the fresh
    // uuid from the constructor, while an empty one is taken over as it is.
    auto uuid = r.optionalText("uuid");
    const qint64 timestamp = r.optionalInt("timestamp", 0, i64min, i64max);
    const qint64 version = r.optionalInt("version", 0, i64min, i64max);
    const bool isSyn = r.optionalBool("isSyn", false);
    if (!r.ok()) {
        if (error)
            *error = r.error();
        return nullptr;
    }
    auto command =
        create(std::move(name), std::move(statement), int(parameterCount), timestamp, isSyn);
    if (uuid)
        command->uuid = std::move(*uuid);
    // Not a constructor argument, so it is set afterwards.
    command->version = version;
    return command;
}

bool Command::hasSameFields(const Command &o) const
{
    return name == o.name && statement == o.statement && parameterCount == o.parameterCount &&
           uuid == o.uuid && timestamp == o.timestamp && isSyn == o.isSyn && version == o.version;
}
