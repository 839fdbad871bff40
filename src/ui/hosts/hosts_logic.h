#pragma once

#include "core/controller.h"
#include "ui/hosts/hosts_state.h"

class HostStorage;
class ItermLogic;

// Controller of the hosts page. It finds the terminal tabs and the store when
// it is created.
class HostsLogic : public Controller
{
    Q_OBJECT
public:
    explicit HostsLogic(QObject *parent = nullptr);

    HostsState *state() const { return m_state; }
    ItermLogic *itermLogic() const { return m_itermLogic; }
    HostStorage *hostStorage() const { return m_hostStorage; }

    // Opens a local shell tab; the terminal session work connects here.
    void addLocalTerm();

private:
    HostsState *m_state;
    ItermLogic *m_itermLogic;
    HostStorage *m_hostStorage;
};
