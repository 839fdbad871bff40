#include "app/app_startup.h"
#include "app/kestrun_application.h"

int main(int argc, char *argv[])
{
    KestrunApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrun"));
    QApplication::setOrganizationName(QStringLiteral("Kestrun"));
    AppStartup startup;
    startup.start();
    const int code = app.exec();
    startup.shutdown();
    return code;
}
