#pragma once

#include "core/local_date_time.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// The pieces the records' forms are made of (record_fields.h): reading
// fields with strict types, and writing JSON tokens straight into a text
// buffer. The direct writer produces byte for byte what nlohmann's dump()
// gives for toJson(), so saving ten thousand hosts does not build ten
// thousand JSON trees first.
namespace RecordJson {

using Json = nlohmann::ordered_json;

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD. Used for every text a
// record writes, so the tree form and the direct form agree.
std::string toUtf8(const QString &text);
QString fromUtf8(const std::string &text);

// Reads fields of one JSON object. The first failure is kept (with the field
// name) and every later read returns a default, so a record constructor can
// read all fields and then check ok() once.
class FieldReader
{
public:
    FieldReader(const Json &object, const char *recordName);

    bool ok() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }

    // Present, of type text.
    QString requiredText(const char *key);
    // Absent or null: nullopt; otherwise text.
    std::optional<QString> optionalText(const char *key);
    // Present, an integer number within [min, max].
    qint64 requiredInt(const char *key, qint64 min, qint64 max);
    // Absent or null: fallback; otherwise an integer number within [min, max].
    qint64 optionalInt(const char *key, qint64 fallback, qint64 min, qint64 max);
    // Absent or null: fallback; otherwise a boolean.
    bool optionalBool(const char *key, bool fallback);
    // Absent or null: nullopt; otherwise ISO 8601 date-time text.
    std::optional<LocalDateTime> optionalDateTime(const char *key);

private:
    const Json *find(const char *key) const;
    void fail(const char *key, const char *why);

    const Json &m_object;
    const char *m_recordName;
    QString m_error;
};

// The direct writer: appends JSON tokens exactly as dump() spells them.
void appendKey(std::string &out, const char *key, bool first = false);
void appendString(std::string &out, const QString &text);
void appendOptionalString(std::string &out, const std::optional<QString> &text);
void appendInt(std::string &out, qint64 value);
void appendBool(std::string &out, bool value);

// Helpers for the tree form.
Json optionalToJson(const std::optional<QString> &text);

} // namespace RecordJson
