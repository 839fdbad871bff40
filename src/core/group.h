#pragma once

#include "core/local_date_time.h"
#include "core/record_form.h"

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <string>

struct Group;
using GroupPtr = std::shared_ptr<Group>;

// A coloured group of hosts. Groups are stored by name (unique among them)
// and referenced from hosts by uuid; shared by pointer, compared by identity.
// Its JSON forms (RecordForm) follow the table of fields in group.cpp.
struct Group : RecordForm<Group>
{
    // lastTime defaults to now. Without a uuid the group gets a fresh one;
    // an empty uuid stays empty (the "all hosts" pseudo-group is built so).
    Group(QString name, quint32 color, int hostCount,
          std::optional<LocalDateTime> lastTime = std::nullopt,
          std::optional<QString> uuid = std::nullopt);

    QString name;
    quint32 color = 0; // ARGB
    // Hosts given at construction; only the pseudo-group shows it.
    int hostCount = 0;
    LocalDateTime lastTime; // creation; groups are listed oldest first
    QString uuid;
    qint64 timestamp = 0;
    bool isSyn = false;
    qint64 version = 0;

    static GroupPtr create(QString name, quint32 color, int hostCount,
                           std::optional<LocalDateTime> lastTime = std::nullopt,
                           std::optional<QString> uuid = std::nullopt)
    {
        return std::make_shared<Group>(std::move(name), color, hostCount, lastTime,
                                       std::move(uuid));
    }
};
