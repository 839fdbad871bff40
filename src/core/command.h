#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

struct Command;
using CommandPtr = std::shared_ptr<Command>;

// A saved command snippet; its statement may carry named parameters.
struct Command
{
    // A new command gets a fresh uuid.
    Command(QString name, QString statement, int parameterCount, qint64 timestamp, bool isSyn);

    QString name;
    QString statement;
    int parameterCount = 0; // 0 at creation, not maintained afterwards
    QString uuid;
    qint64 timestamp = 0;
    bool isSyn = false;
    qint64 version = 0;

    static CommandPtr create(QString name, QString statement, int parameterCount, qint64 timestamp,
                             bool isSyn)
    {
        return std::make_shared<Command>(std::move(name), std::move(statement), parameterCount,
                                         timestamp, isSyn);
    }

    nlohmann::ordered_json toJson() const;
    void appendJson(std::string &out) const;
    // nullptr and a reason in *error for a malformed object.
    static CommandPtr fromJson(const nlohmann::ordered_json &json, QString *error = nullptr);

    bool hasSameFields(const Command &other) const;
};
