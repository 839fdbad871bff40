#include "app/initial_binding.h"

#include "cloud/cloud_sync.h"
#include "cloud/http_service.h"
#include "core/app_globals.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "ui/home/home_logic.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/menu/menu_logic.h"
#include "ui/setting/setting_logic.h"

#include <QJsonValue>

void InitialBinding::dependencies()
{
    ControllerRegistry &registry = ControllerRegistry::instance();
    // The store file lives in the data folder (KESTRUN_DATA_DIR in tests).
    registry.lazyPut<HostStorage>([]() -> HostStorage * { return new HostStorage; });
    registry.lazyPut<HostsLogic>([]() -> HostsLogic * { return new HostsLogic; });
    registry.lazyPut<MenuLogic>([]() -> MenuLogic * { return new MenuLogic; });
    registry.lazyPut<ItermLogic>([]() -> ItermLogic * { return new ItermLogic; });
    registry.lazyPut<HomeLogic>([]() -> HomeLogic * { return new HomeLogic; });
    registry.lazyPut<SettingLogic>([]() -> SettingLogic * { return new SettingLogic; });

    registry.lazyPut<CloudSync>([]() -> CloudSync * {
        return new CloudSync(findController<HostStorage>(), &httpService());
    });

    HostStorage *storage = registry.find<HostStorage>();
    // Built now, not at the first press of "云同步": it is what sends the
    // store's deletions to the cloud.
    registry.find<CloudSync>();
    // Registered before its page exists: the page is built after the
    // window's first frame, the language and login state are wanted before.
    registry.find<SettingLogic>();
    AppGlobals &globals = AppGlobals::instance();
    globals.setSidebarColor(sidebarTint(storage->configs(), globals.sidebarColor()));
}

QColor InitialBinding::sidebarTint(const QJsonObject &configs, const QColor &current)
{
    const QJsonValue bg = configs.value(QStringLiteral("bg"));
    if (!bg.isString() || bg.toString().isEmpty())
        return current;
    const QJsonValue opacity = configs.value(QStringLiteral("sidebarColorOpacity"));
    double percent = 0;
    if (opacity.isDouble())
        percent = opacity.toDouble();
    else if (opacity.isString())
        percent = opacity.toString().toDouble();
    percent = qBound(0.0, percent, 100.0);
    return QColor(0, 0, 0, qRound(percent / 100.0 * 255.0));
}
