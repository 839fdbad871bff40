#pragma once

#include "core/record_form.h"

#include <QString>
#include <memory>
#include <string>

struct Command;
using CommandPtr = std::shared_ptr<Command>;

// A saved command snippet; its statement may carry named parameters.
// Its JSON forms (RecordForm) follow the table of fields in command.cpp.
struct Command : RecordForm<Command>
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
};
