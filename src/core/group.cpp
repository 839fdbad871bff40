/*
 * Builds host groups and supplies the field table that their JSON forms follow, specialised before
 * the RecordForm instantiation that relies on it.
 */
#include "core/group.h"

#include "core/record_fields.h"
#include "core/uuid.h"

using RecordFields::Field;
using RecordFields::Rule;

// An absent argument, not an empty one, triggers the default.
Group::Group(QString name_, quint32 color_, int hostCount_, std::optional<LocalDateTime> lastTime_,
             std::optional<QString> uuid_)
    : name(std::move(name_))
    , color(color_)
    , hostCount(hostCount_)
    , lastTime(lastTime_ ? *lastTime_ : LocalDateTime::now())
    , uuid(uuid_ ? std::move(*uuid_) : Uuid::create())
{}

template<> struct RecordFields::Table<Group>
{
    static constexpr const char *name = "Group";
    // Passing an explicit time and uuid keeps the constructor from reading the clock and drawing a
    // uuid for a blank record.
    static GroupPtr blank() { return Group::create(QString(), 0, 0, LocalDateTime(), QString()); }
    static constexpr auto fields = RecordFields::withBookkeeping<Group>(
        Field{"uuid", &Group::uuid, Rule::FreshUuid}, Field{"name", &Group::name, Rule::Required},
        // ARGB, written as an unsigned number.
        Field{"color", &Group::color, Rule::Required},
        Field{"lastTime", &Group::lastTime, Rule::Now},
        Field{"hostCount", &Group::hostCount, Rule::Required});
};

template struct RecordForm<Group>;
