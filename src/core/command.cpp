/*
 * Builds command snippets and supplies the field table that their JSON forms follow. The table has
 * to be specialised before the explicit instantiation at the end, which compiles the RecordForm
 * members for Command.
 */
#include "core/command.h"

#include "core/record_fields.h"
#include "core/uuid.h"

using RecordFields::Field;
using RecordFields::Rule;

Command::Command(QString name_, QString statement_, int parameterCount_, qint64 timestamp_,
                 bool isSyn_)
    : name(std::move(name_))
    , statement(std::move(statement_))
    , parameterCount(parameterCount_)
    , uuid(Uuid::create())
    , timestamp(timestamp_)
    , isSyn(isSyn_)
{}

template<> struct RecordFields::Table<Command>
{
    static constexpr const char *name = "Command";
    // The constructor takes no uuid, so even this blank record starts with a fresh one.
    static CommandPtr blank() { return Command::create(QString(), QString(), 0, 0, false); }
    static constexpr auto fields = RecordFields::withBookkeeping<Command>(
        Field{"name", &Command::name, Rule::Required},
        Field{"statement", &Command::statement, Rule::Required},
        Field{"parameterCount", &Command::parameterCount, Rule::Required},
        Field{"uuid", &Command::uuid, Rule::FreshUuid});
};

template struct RecordForm<Command>;
