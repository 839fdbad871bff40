#pragma once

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
// its own making, and tears it all down again.
namespace ShellFixture {

inline void wipe()
{
    ControllerRegistry::instance().clear();
    AppGlobals::instance().reset();
    MessageBox::clearNextAnswer();
    QDir dir(BuildSettings::dataDir());
    dir.removeRecursively();
    QDir().mkpath(dir.path());
}

// Writes settings and hosts into the store the application will open.
inline void seedStore(const QList<QPair<QString, QJsonValue>> &configs, int hostCount = 0)
{
    HostStorage storage;
    storage.onInit();
    for (const auto &[key, value] : configs)
        storage.setConfig(key, value);
    if (!configs.isEmpty())
        storage.storeConfig();
    for (int i = 0; i < hostCount; ++i)
        storage.storageAccount(
            SSHAccount::create(QStringLiteral("127.0.0.%1").arg(i + 1), 22, QStringLiteral("u")));
}

} // namespace ShellFixture
