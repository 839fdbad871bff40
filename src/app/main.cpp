#include "app/app_startup.h"
#include "app/kestrun_application.h"
#include "app/quick_connect.h"

int main(int argc, char *argv[])
{
    KestrunApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrun"));
    QApplication::setOrganizationName(QStringLiteral("Kestrun"));
    AppStartup startup;
    startup.start();

    // "kestrun ssh://user@host[:port]" or "kestrun user@host -p port" opens a
    // quick-connect tab.
    QuickConnect::openFromArguments(QApplication::arguments());

    const int code = app.exec();
    startup.shutdown();
    return code;
}
