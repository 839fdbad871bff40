#include "ui/menu/menu_logic.h"

#include "cloud/http_service.h"
#include "core/controller_registry.h"
#include "ui/home/home_logic.h"

MenuLogic::MenuLogic(QObject *parent)
    : Controller(parent)
    , m_state(new MenuState(this))
    , m_homeLogic(findController<HomeLogic>())
{
    // Whatever request learns that the login is missing, the user is sent to
    // the login page, whichever page is open.
    connect(&httpService(), &HttpService::loginRequired, this, &MenuLogic::showLogin);
}

void MenuLogic::show(const QString &key)
{
    if (m_homeLogic)
        m_homeLogic->pageItemToTop(key);
    m_state->setCurrentMenu(key);
}

void MenuLogic::showHosts()
{
    show(QStringLiteral("hosts"));
}
void MenuLogic::showTerminal()
{
    show(QStringLiteral("iterm"));
}

void MenuLogic::showCodes()
{
    show(QStringLiteral("codes"));
    httpService().reloadUserInfo();
}

void MenuLogic::showSetting()
{
    show(QStringLiteral("setting"));
    httpService().reloadUserInfo();
}

void MenuLogic::showLogin()
{
    show(QStringLiteral("login"));
}
