/*
 * Turns each menu choice into one call of show(), which brings the page forward and then records
 * its key as the current menu. It also reacts when the HTTP service reports a missing login: a
 * stored token is cleared and a toast shown, while an empty one leads to the login page.
 */
#include "ui/menu/menu_logic.h"

#include "cloud/http_service.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/translator.h"
#include "ui/home/home_logic.h"
#include "ui/notice/toasts.h"

MenuLogic::MenuLogic(QObject *parent)
    : Controller(parent)
    , m_state(new MenuState(this))
    , m_homeLogic(findController<HomeLogic>())
{
    connect(&httpService(), &HttpService::loginRequired, this, &MenuLogic::loginRequired);
}

void MenuLogic::loginRequired()
{
    HostStorage *storage = findController<HostStorage>();
    if (!storage || storage->loginToken().isEmpty()) {
        showLogin();
        return;
    }
    // With the token emptied, a further report takes the branch above instead of repeating the
    // toast.
    storage->saveLoginToken(QString());
    storage->removeConfig(QStringLiteral("user_info"));
    storage->storeConfig();
    showToastFail(i18n(QStringLiteral("登录已过期")),
                  i18n(QStringLiteral("请重新登录后再使用云端功能")));
}

void MenuLogic::show(const QString &key)
{
    // Null if no HomeLogic was registered at construction; the key is still recorded then.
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
