#pragma once

#include "core/local_date_time.h"
#include "core/record_form.h"
#include "core/record_json.h"
#include "core/uuid.h"

#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>

// Each record describes its fields once, in key order, and the JSON writer,
// the direct writer, the reader and the comparison below all walk that one
// table. Included only where a record defines its table and instantiates
// RecordForm for itself.
namespace RecordFields {

// What reading a field does when its key is absent or null, and whether
// writing may leave it out.
enum class Rule
{
    Required,      // the record is rejected
    Optional,      // the member keeps the blank record's default
    FreshUuid,     // a new uuid (text)
    Now,           // the current time (date-time)
    OmitWhenEmpty, // empty text (or false); an empty text or a false is not written at all
};

// One member and its key. Text is JSON text, std::optional<QString> text or
// null, integers JSON integers within the member type's range, date-times
// ISO 8601 text (to the microsecond).
template<typename Record, typename T> struct Field
{
    const char *key;
    T Record::*member;
    Rule rule = Rule::Optional;
};

// The closing keys most records share: when the record last changed, and
// whether and in which version it is in the cloud.
template<typename Record>
constexpr auto bookkeeping = std::tuple{
    Field{"timestamp", &Record::timestamp},
    Field{"isSyn", &Record::isSyn},
    Field{"version", &Record::version},
};

// A record's own fields followed by the bookkeeping ones.
template<typename Record, typename... OwnFields> constexpr auto withBookkeeping(OwnFields... own)
{
    return std::tuple_cat(std::tuple{own...}, bookkeeping<Record>);
}

// Specialised by each record, next to its definition:
//   static constexpr const char *name;          // in reader errors
//   static std::shared_ptr<Record> blank();    // what the reader fills in
//   static constexpr auto fields = std::tuple{Field{...}, ...};
//                              (or withBookkeeping<Record>(Field{...}, ...))
template<typename Record> struct Table;

namespace detail {

using RecordJson::Json;

template<typename T> constexpr bool isInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template<typename T> bool leftOut(const T &value, Rule rule)
{
    if constexpr (std::is_same_v<T, QString>)
        return rule == Rule::OmitWhenEmpty && value.isEmpty();
    else if constexpr (std::is_same_v<T, bool>)
        return rule == Rule::OmitWhenEmpty && !value;
    else
        return false;
}

template<typename T> Json treeValue(const T &value)
{
    if constexpr (std::is_same_v<T, QString>)
        return RecordJson::toUtf8(value);
    else if constexpr (std::is_same_v<T, std::optional<QString>>)
        return RecordJson::optionalToJson(value);
    else if constexpr (std::is_same_v<T, LocalDateTime>)
        return RecordJson::toUtf8(value.toIsoString());
    else if constexpr (std::is_same_v<T, std::optional<LocalDateTime>>)
        return value ? treeValue(*value) : Json(nullptr);
    else
        return Json(value); // bool, or an integer of the member's signedness
}

template<typename T> void appendValue(std::string &out, const T &value)
{
    if constexpr (std::is_same_v<T, QString>) {
        RecordJson::appendString(out, value);
    } else if constexpr (std::is_same_v<T, std::optional<QString>>) {
        RecordJson::appendOptionalString(out, value);
    } else if constexpr (std::is_same_v<T, LocalDateTime>) {
        out.push_back('"');
        value.appendIsoString(out);
        out.push_back('"');
    } else if constexpr (std::is_same_v<T, std::optional<LocalDateTime>>) {
        if (value)
            appendValue(out, *value);
        else
            out.append("null");
    } else if constexpr (std::is_same_v<T, bool>) {
        RecordJson::appendBool(out, value);
    } else {
        static_assert(isInteger<T>);
        RecordJson::appendInt(out, qint64(value));
    }
}

template<typename T>
void readValue(RecordJson::FieldReader &r, const char *key, Rule rule, T &member)
{
    if constexpr (std::is_same_v<T, QString>) {
        if (rule == Rule::Required)
            member = r.requiredText(key);
        else if (auto text = r.optionalText(key))
            member = std::move(*text);
        else if (rule == Rule::FreshUuid)
            member = Uuid::create();
        else if (rule == Rule::OmitWhenEmpty)
            member.clear();
    } else if constexpr (std::is_same_v<T, std::optional<QString>>) {
        member = r.optionalText(key);
    } else if constexpr (std::is_same_v<T, LocalDateTime>) {
        const auto time = r.optionalDateTime(key);
        member = time ? *time : LocalDateTime::now();
    } else if constexpr (std::is_same_v<T, std::optional<LocalDateTime>>) {
        member = r.optionalDateTime(key);
    } else if constexpr (std::is_same_v<T, bool>) {
        member = r.optionalBool(key, member);
    } else {
        static_assert(isInteger<T> && (std::is_signed_v<T> || sizeof(T) < sizeof(qint64)));
        constexpr qint64 min = qint64(std::numeric_limits<T>::min());
        constexpr qint64 max = qint64(std::numeric_limits<T>::max());
        member = T(rule == Rule::Required ? r.requiredInt(key, min, max)
                                          : r.optionalInt(key, qint64(member), min, max));
    }
}

} // namespace detail

} // namespace RecordFields

template<typename Record> nlohmann::ordered_json RecordForm<Record>::toJson() const
{
    const Record &self = static_cast<const Record &>(*this);
    auto j = nlohmann::ordered_json::object();
    std::apply(
        [&](const auto &...field) {
            auto write = [&](const auto &f) {
                const auto &value = self.*(f.member);
                if (!RecordFields::detail::leftOut(value, f.rule))
                    j[f.key] = RecordFields::detail::treeValue(value);
            };
            (write(field), ...);
        },
        RecordFields::Table<Record>::fields);
    return j;
}

template<typename Record> void RecordForm<Record>::appendJson(std::string &out) const
{
    const Record &self = static_cast<const Record &>(*this);
    out.push_back('{');
    bool first = true;
    std::apply(
        [&](const auto &...field) {
            auto write = [&](const auto &f) {
                const auto &value = self.*(f.member);
                if (RecordFields::detail::leftOut(value, f.rule))
                    return;
                RecordJson::appendKey(out, f.key, first);
                first = false;
                RecordFields::detail::appendValue(out, value);
            };
            (write(field), ...);
        },
        RecordFields::Table<Record>::fields);
    out.push_back('}');
}

template<typename Record>
std::shared_ptr<Record> RecordForm<Record>::fromJson(const nlohmann::ordered_json &json,
                                                     QString *error)
{
    using Table = RecordFields::Table<Record>;
    RecordJson::FieldReader reader(json, Table::name);
    std::shared_ptr<Record> record = Table::blank();
    std::apply(
        [&](const auto &...field) {
            (RecordFields::detail::readValue(reader, field.key, field.rule,
                                             (*record).*(field.member)),
             ...);
        },
        Table::fields);
    if (!reader.ok()) {
        if (error)
            *error = reader.error();
        return nullptr;
    }
    return record;
}

template<typename Record> bool RecordForm<Record>::hasSameFields(const Record &other) const
{
    const Record &self = static_cast<const Record &>(*this);
    return std::apply(
        [&](const auto &...field) {
            return ((self.*(field.member) == other.*(field.member)) && ...);
        },
        RecordFields::Table<Record>::fields);
}
