/*
 * Resets what one case leaves in the process-wide singletons and on disk, and prepares the store
 * for the next. Seeding has to follow wipe(), which deletes the whole data folder.
 */
#include "app_fixture.h"

#include "core/app_globals.h"
#include "core/build_settings.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "ui/dialogs/message_box.h"
#include "ui/terminal/terminal_appearance.h"

#include <QDir>

namespace AppFixture {

void forgetProcessState()
{
    ControllerRegistry::instance().clear();
    AppGlobals::instance().reset();
    TerminalAppearance::instance().restore({});
    MessageBox::clearNextAnswer();
}

void wipe()
{
    forgetProcessState();
    QDir dir(BuildSettings::dataDir());
    dir.removeRecursively();
    QDir().mkpath(dir.path());
}

void seedStore(const QList<QPair<QString, QJsonValue>> &configs, int hostCount)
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

} // namespace AppFixture
