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

    // The list the hosts table shows: the search result when it is not
    // empty, otherwise every saved host.
    const QList<SSHAccountPtr> &shownHosts() const;

    // A tab title no open view uses: base, else base(1), base(2), …
    QString uniqueTitle(const QString &base) const;

    // Opens a local shell tab ("Bash", "Bash(1)", …). A shell that cannot be
    // started opens no tab and is shown as a failure toast.
    void addLocalTerm();

    // Opens the saved host at a position of the shown list and records when
    // it was opened.
    void addTermExist(int index);

    // Opens a tab for a host that is not saved (command-line quick connect).
    void openTerm(const SSHAccountPtr &account);

private:
    void showSession(class MyTerm *term, const QString &title);

    HostsState *m_state;
    ItermLogic *m_itermLogic;
    HostStorage *m_hostStorage;
};
