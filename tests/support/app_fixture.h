#pragma once

// What the cases of the whole application reach for besides the fixture.
#include "app/app_startup.h"
#include "core/app_globals.h"
#include "core/build_settings.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "ui/dialogs/message_box.h"

#include <QDir>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

// Every case starts the application the way main does, on a data folder of
// its own making, and tears it all down again (see RunningApp).
namespace AppFixture {

// Forgets the controllers, globals and canned answers of the case before,
// and empties the data folder.
void wipe();
// Only the first part of wipe(): what a new process would not remember.
void forgetProcessState();

// Writes settings and hosts into the store the application will open.
void seedStore(const QList<QPair<QString, QJsonValue>> &configs, int hostCount = 0);

} // namespace AppFixture
