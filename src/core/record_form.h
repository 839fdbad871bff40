#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

// The JSON forms every record (host, group, key, command) has, written once
// for all of them over each record's table of fields (record_fields.h, next
// to the record's definition). A record derives from RecordForm<itself>.
template<typename Record> struct RecordForm
{
    // The form shared by the store and cloud sync (fixed key order).
    nlohmann::ordered_json toJson() const;
    // Appends exactly toJson().dump() to out, without building the tree.
    void appendJson(std::string &out) const;
    // nullptr and a reason in *error (when given) for a malformed object;
    // never a partly filled record.
    static std::shared_ptr<Record> fromJson(const nlohmann::ordered_json &json,
                                            QString *error = nullptr);
    // Field-by-field comparison (records themselves compare by identity).
    bool hasSameFields(const Record &other) const;
};
