#include "ui/hosts/hosts_logic.h"

#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "ui/iterm/iterm_logic.h"

HostsLogic::HostsLogic(QObject *parent)
    : Controller(parent)
    , m_state(new HostsState(this))
    , m_itermLogic(findController<ItermLogic>())
    , m_hostStorage(findController<HostStorage>())
{}

void HostsLogic::addLocalTerm() {}
