#include "app/app_startup.h"
#include "app/first_frame_probe.h"
#include "app/kestrun_application.h"
#include "app/quick_connect.h"
#include "app/single_instance.h"
#include "core/build_settings.h"
#include "platform/process_hardening.h"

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
    const QStringList arguments = QApplication::arguments();

    // A later start only passes its command line on: one window per user.
    SingleInstance instance(SingleInstance::socketPathFor(BuildSettings::dataDir()));
    QString error;
    if (!QuickConnect::parse(arguments, &error) && !error.isEmpty()) {
        std::fprintf(stderr, "kestrun: %s\n", qPrintable(error));
        if (instance.handOver({}))
            return 2;
    } else if (instance.handOver(arguments)) {
        return 0;
    }

    FirstFrameProbe::mark("single instance");
    AppStartup startup;
    startup.start();
    instance.listen();
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &app,
                     [&startup](const QStringList &later) {
                         QuickConnect::openFromArguments(later);
                         startup.raiseWindow();
                     });

    // "kestrun ssh://user@host[:port]" or "kestrun user@host -p port" opens a
    // quick-connect tab.
    QuickConnect::openFromArguments(arguments);

    const int code = app.exec();
    startup.shutdown();
    return code;
}
