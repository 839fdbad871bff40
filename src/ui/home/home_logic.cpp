/*
 * Switches the home page by key through HomeState and, at init, moves to the hosts page when the
 * storage holds saved hosts.
 */
#include "ui/home/home_logic.h"

#include "core/controller_registry.h"
#include "core/host_storage.h"

HomeLogic::HomeLogic(QObject *parent)
    : Controller(parent)
    , m_state(new HomeState(this))
{}

void HomeLogic::pageItemToTop(const QString &key)
{
    m_state->setCurrentPage(key);
}

void HomeLogic::onInit()
{
    HostStorage *storage = findController<HostStorage>();
    if (storage && !storage->hosts().isEmpty())
        pageItemToTop(QStringLiteral("hosts"));
}
