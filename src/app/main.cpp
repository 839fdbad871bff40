#include "app/app_startup.h"
#include "app/kestrun_application.h"
#include "app/quick_connect.h"
#include "core/controller_registry.h"
#include "core/notices.h"
#include "core/ssh_account.h"
#include "ui/hosts/hosts_logic.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    KestrunApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrun"));
    QApplication::setOrganizationName(QStringLiteral("Kestrun"));
    AppStartup startup;
    startup.start();

    // "kestrun ssh://user@host[:port]" or "kestrun user@host -p port" opens a
    // quick-connect tab; the credentials dialog asks for the password.
    QString error;
    if (const auto target = QuickConnect::parse(QApplication::arguments(), &error)) {
        auto account = SSHAccount::create(target->host, target->port, target->user);
        if (auto *hosts = findController<HostsLogic>())
            hosts->openTerm(account);
    } else if (!error.isEmpty()) {
        std::fprintf(stderr, "kestrun: %s\n", qPrintable(error));
        Notices::showToastFail(QStringLiteral("kestrun"), error);
    }

    const int code = app.exec();
    startup.shutdown();
    return code;
}
