/*
 * Checks the start-up wiring from two sides: sidebarTint as a function of a settings object, and
 * dependencies() through the registry, the globals and the settings saved on disk. The second test
 * saves settings with one HostStorage, destroys it, and then expects the registered store to load
 * them and the sidebar colour to follow. The registry, the globals and the data folder outlive a
 * single test, so cleanup() resets them before the next one starts.
 */
#include "app/initial_binding.h"
#include "core/app_globals.h"
#include "core/build_settings.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "ui/home/home_logic.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/menu/menu_logic.h"

#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <QTest>

class TestInitialBinding : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        ControllerRegistry::instance().clear();
        AppGlobals::instance().reset();
        // Deletes the whole data folder, so the test has to run with dataDir() pointing at a
        // disposable place.
        QDir(BuildSettings::dataDir()).removeRecursively();
    }

    void tint_data()
    {
        QTest::addColumn<QJsonObject>("configs");
        QTest::addColumn<QColor>("expected");
        const QColor initial = QColor::fromRgba(0xFF141718);
        QTest::newRow("empty settings") << QJsonObject() << initial;
        // An empty bg counts as no picture: the opacity is ignored and the initial colour stays.
        QTest::newRow("bg empty") << QJsonObject{{"bg", ""}, {"sidebarColorOpacity", 40}}
                                  << initial;
        QTest::newRow("bg not text") << QJsonObject{{"bg", 5}} << initial;
        QTest::newRow("opacity 40")
            << QJsonObject{{"bg", "/x.png"}, {"sidebarColorOpacity", 40}} << QColor(0, 0, 0, 102);
        QTest::newRow("opacity 100")
            << QJsonObject{{"bg", "/x.png"}, {"sidebarColorOpacity", 100}} << QColor(0, 0, 0, 255);
        QTest::newRow("opacity 0")
            << QJsonObject{{"bg", "/x.png"}, {"sidebarColorOpacity", 0}} << QColor(0, 0, 0, 0);
        // The alpha is rounded, not cut off: 12.5 % of 255 is 31.875, which becomes 32.
        QTest::newRow("opacity 12.5")
            << QJsonObject{{"bg", "/x.png"}, {"sidebarColorOpacity", 12.5}} << QColor(0, 0, 0, 32);
        // With a picture set, a missing opacity counts as 0 and does not bring back the initial
        // colour.
        QTest::newRow("no opacity") << QJsonObject{{"bg", "/x.png"}} << QColor(0, 0, 0, 0);
    }

    void tint()
    {
        QFETCH(QJsonObject, configs);
        QFETCH(QColor, expected);
        QCOMPARE(InitialBinding::sidebarTint(configs, QColor::fromRgba(0xFF141718)), expected);
    }

    void registersLazilyThenLoadsTheStore()
    {
        {
            // The inner scope ends this store before dependencies() runs, so the values can reach
            // the second store only through what storeConfig() saved.
            HostStorage seed;
            seed.onInit();
            seed.setConfig(QStringLiteral("bg"), QStringLiteral("/pictures/x.png"));
            seed.setConfig(QStringLiteral("sidebarColorOpacity"), 40);
            seed.storeConfig();
        }
        InitialBinding::dependencies();
        ControllerRegistry &registry = ControllerRegistry::instance();
        QVERIFY(registry.isRegistered<HostsLogic>());
        QVERIFY(registry.isRegistered<MenuLogic>());
        QVERIFY(registry.isRegistered<ItermLogic>());
        QVERIFY(registry.isRegistered<HomeLogic>());
        // The store is created and loaded; the tint follows its settings.
        QCOMPARE(AppGlobals::instance().sidebarColor(), QColor(0, 0, 0, 102));
        auto *storage = registry.find<HostStorage>();
        QCOMPARE(storage->configs().value(QStringLiteral("bg")).toString(),
                 QStringLiteral("/pictures/x.png"));
        // Looking up MenuLogic builds HomeLogic (with its pages) first.
        auto *menu = registry.find<MenuLogic>();
        QVERIFY(menu->homeLogic());
        QCOMPARE(menu->homeLogic(), registry.find<HomeLogic>());
        QCOMPARE(menu->state()->currentMenu(), QStringLiteral("hosts"));
        QCOMPARE(menu->homeLogic()->state()->currentPage(), QStringLiteral("iterm"));
        QCOMPARE(registry.find<HostsLogic>()->hostStorage(), storage);
    }
};

QTEST_MAIN(TestInitialBinding)
#include "tst_initial_binding.moc"
