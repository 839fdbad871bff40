#include "app/app_startup.h"
#include "app/first_frame_probe.h"
#include "app/kestrun_application.h"
#include "app/quick_connect.h"
#include "app/single_instance.h"
#include "app/store_unlock.h"
#include "async/start_owned.h"
#include "core/build_settings.h"
#include "core/translator.h"
#include "platform/process_hardening.h"
#include "ui/common/theme.h"

#include <QLocale>
#include <cstdio>

int main(int argc, char *argv[])
{
    // Before anything is read that a core file could carry away: host
    // passwords, pass phrases, the sync password, private keys.
    ProcessHardening::forbidCoreDumps();
    FirstFrameProbe::mark("main");
    KestrunApplication app(argc, argv);
    FirstFrameProbe::mark("application");
    QApplication::setApplicationName(QStringLiteral("Kestrun"));
    QApplication::setOrganizationName(QStringLiteral("Kestrun"));
    // Ties the window to the installed launcher and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.kestrun.Kestrun"));
    QStringList arguments = QApplication::arguments();
    QString error;
    const std::optional<int> passwordFd = StoreUnlock::takePasswordFd(arguments, &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "kestrun: %s\n", qPrintable(error));
        return 2;
    }

    // A later start only passes its command line on: one window per user.
    SingleInstance instance(SingleInstance::socketPathFor(BuildSettings::dataDir()));
    if (!QuickConnect::parse(arguments, &error) && !error.isEmpty()) {
        std::fprintf(stderr, "kestrun: %s\n", qPrintable(error));
        if (instance.handOver({}))
            return 2;
    } else if (instance.handOver(arguments)) {
        return 0;
    }

    FirstFrameProbe::mark("single instance");
    AppStartup startup;
    // The master password dialog, if one is needed, speaks the interface's
    // language and wears its theme.
    const auto [language, country] = Translator::localeForSystem(QLocale::system().uiLanguages());
    Translator::instance().setLocale(language, country);
    Theme::apply(&app);
    // Nothing reads the store before its key is there: from the keyring or
    // the master password, asked on the loop.
    startOwned(
        &app, StoreUnlock::run(BuildSettings::dataDir(), passwordFd),
        [&startup, &instance, &app, arguments](bool unlocked) {
            if (!unlocked) {
                app.exit(3);
                return;
            }
            FirstFrameProbe::mark("store key");
            startup.start();
            instance.listen();
            QObject::connect(&instance, &SingleInstance::argumentsReceived, &app,
                             [&startup](const QStringList &later) {
                                 QuickConnect::openFromArguments(later);
                                 startup.raiseWindow();
                             });
            // "kestrun ssh://user@host[:port]" or "kestrun user@host -p port"
            // opens a quick-connect tab.
            QuickConnect::openFromArguments(arguments);
        },
        QStringLiteral("store unlock"));

    const int code = app.exec();
    startup.shutdown();
    return code;
}
