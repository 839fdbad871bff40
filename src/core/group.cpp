/*
 * Builds group records and converts them to and from JSON, as a tree in toJson or as text appended
 * to a buffer in appendJson. fromJson reads the fields first and creates a group only if all of
 * them were acceptable. The writers, the reader and hasSameFields each name the fields on their
 * own and have to be changed together.
 */
#include "core/group.h"

#include "core/record_json.h"
#include "core/uuid.h"

#include <limits>

using namespace RecordJson;

Group::Group(QString name_, quint32 color_, int hostCount_, std::optional<LocalDateTime> lastTime_,
             std::optional<QString> uuid_)
    : name(std::move(name_))
    , color(color_)
    , hostCount(hostCount_)
    , lastTime(lastTime_ ? *lastTime_ : LocalDateTime::now())
    , uuid(uuid_ ? std::move(*uuid_) : Uuid::create())
{}

Json Group::toJson() const
{
    Json j = Json::object();
    j["uuid"] = toUtf8(uuid);
    j["name"] = toUtf8(name);
    // Written as an unsigned number, matching the range 0 to 0xFFFFFFFF that fromJson asks for.
    j["color"] = std::uint32_t(color);
    j["lastTime"] = toUtf8(lastTime.toIsoString());
    j["hostCount"] = hostCount;
    j["timestamp"] = timestamp;
    j["isSyn"] = isSyn;
    j["version"] = version;
    return j;
}

void Group::appendJson(std::string &out) const
{
    out.push_back('{');
    appendKey(out, "uuid", true);
    appendString(out, uuid);
    appendKey(out, "name");
    appendString(out, name);
    appendKey(out, "color");
    // Widened before writing so that a colour with the top bit set stays positive: 0xFFFFFFFF is
    // written as 4294967295, not -1.
    appendInt(out, qint64(color));
    appendKey(out, "lastTime");
    // appendIsoString adds the bare time, so the quotes around it are written here.
    out.push_back('"');
    lastTime.appendIsoString(out);
    out.push_back('"');
    appendKey(out, "hostCount");
    appendInt(out, hostCount);
    appendBookkeepingAndClose(out, timestamp, isSyn, version);
}

GroupPtr Group::fromJson(const Json &json, QString *error)
{
    constexpr qint64 i64min = std::numeric_limits<qint64>::min();
    constexpr qint64 i64max = std::numeric_limits<qint64>::max();
    FieldReader r(json, "Group");
    QString name = r.requiredText("name");
    const qint64 color = r.requiredInt("color", 0, 0xFFFFFFFFLL);
    const qint64 hostCount = r.requiredInt("hostCount", std::numeric_limits<int>::min(),
                                           std::numeric_limits<int>::max());
    auto uuid = r.optionalText("uuid");
    // When this is missing, the constructor fills in the time of loading, which then decides the
    // group's place among groups sorted by time.
    auto lastTime = r.optionalDateTime("lastTime");
    const qint64 timestamp = r.optionalInt("timestamp", 0, i64min, i64max);
    const qint64 version = r.optionalInt("version", 0, i64min, i64max);
    const bool isSyn = r.optionalBool("isSyn", false);
    if (!r.ok()) {
        if (error)
            *error = r.error();
        return nullptr;
    }
    // A missing uuid is replaced by a fresh one, but an empty uuid in the JSON is passed on and
    // stays empty.
    auto group = create(std::move(name), quint32(color), int(hostCount), lastTime,
                        uuid ? std::move(uuid) : std::optional<QString>(Uuid::create()));
    // The constructor does not take these three, so they are copied in afterwards.
    group->timestamp = timestamp;
    group->version = version;
    group->isSyn = isSyn;
    return group;
}

bool Group::hasSameFields(const Group &o) const
{
    return name == o.name && color == o.color && hostCount == o.hostCount &&
           lastTime == o.lastTime && uuid == o.uuid && timestamp == o.timestamp &&
           isSyn == o.isSyn && version == o.version;
}
