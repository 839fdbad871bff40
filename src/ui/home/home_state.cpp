/*
 * Hands out the home pages by key, builds them on first request and announces a change of the
 * current key.
 */
#include "ui/home/home_state.h"

#include "ui/codes/codes_page.h"
#include "ui/hosts/hosts_page.h"
#include "ui/iterm/iterm_page.h"
#include "ui/setting/setting_page.h"
#include "ui/user/login.h"

HomeState::HomeState(QObject *parent)
    : QObject(parent)
{}

HomeState::~HomeState()
{
    // Pages placed in the window die with it; the others are ours.
    const QList<QWidget *> pages{m_itermPage, m_hostsPage, m_codesPage, m_loginPage, m_settingPage};
    // The QPointer members read null for a page already destroyed, so only living pages without a
    // parent are deleted here.
    for (QWidget *page : pages) {
        if (page && !page->parent())
            delete page;
    }
}

QStringList HomeState::pageKeys()
{
    return {QStringLiteral("iterm"), QStringLiteral("hosts"), QStringLiteral("codes"),
            QStringLiteral("login"), QStringLiteral("setting")};
}

QWidget *HomeState::page(const QString &key) const
{
    // The getters build a missing page, so this lookup can create widgets; an unknown key gives
    // nullptr.
    if (key == QLatin1String("iterm"))
        return itermPage();
    if (key == QLatin1String("hosts"))
        return hostsPage();
    if (key == QLatin1String("codes"))
        return codesPage();
    if (key == QLatin1String("login"))
        return loginPage();
    if (key == QLatin1String("setting"))
        return settingPage();
    return nullptr;
}

bool HomeState::isBuilt(const QString &key) const
{
    // Tests the pointer itself, since the getter would build the page being asked about.
    if (key == QLatin1String("iterm"))
        return m_itermPage;
    if (key == QLatin1String("hosts"))
        return m_hostsPage;
    if (key == QLatin1String("codes"))
        return m_codesPage;
    if (key == QLatin1String("login"))
        return m_loginPage;
    if (key == QLatin1String("setting"))
        return m_settingPage;
    return false;
}

void HomeState::setCurrentPage(const QString &key)
{
    // A repeated key emits nothing, so listeners do not switch to the page already shown.
    if (m_currentPage == key)
        return;
    m_currentPage = key;
    emit currentPageChanged(m_currentPage);
}
