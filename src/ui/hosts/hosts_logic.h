#pragma once

#include "core/controller.h"
#include "ui/hosts/hosts_state.h"

#include <QCoro/QCoroTask>
#include <functional>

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
    // uuid of the host in the form while editing; "" otherwise.
    QString editingUuid() const { return m_editUuid; }

    // The list the hosts table shows: the search result when it is not
    // empty, otherwise every saved host.
    const QList<SSHAccountPtr> &shownHosts() const;

    // A tab title no open view uses: base, else base(1), base(2), …
    QString uniqueTitle(const QString &base) const;

    // Opens a local shell tab ("Bash", "Bash(1)", …). A shell that cannot be
    // started opens no tab and is shown as a failure toast.
    // folder: where the shell starts ("" for ours).
    void addLocalTerm(const QString &folder = QString());

    // Opens the saved host at a position of the shown list and records when
    // it was opened.
    void addTermExist(int index);

    // Opens a tab for a host that is not saved (command-line quick connect).
    // folder: where the shell changes to after the login ("" for none).
    void openTerm(const SSHAccountPtr &account, const QString &folder = QString());

    // Pings the first saved hosts shortly after start and starts the
    // automatic update check.
    void onInit() override;

    // The update check run at start (manual = false: silent when the program
    // is up to date). The cloud layer installs it; without one nothing runs.
    using UpdateCheck = std::function<void(bool manual)>;
    static void setUpdateCheck(UpdateCheck check);

    // Rebuilds searchResult from the search text (empty: all hosts).
    void _onSearchChanged();
    // Shows the hosts of one group ("" for all).
    void filterGroup(const QString &uuid);

    // Quick connect from the form; save also stores the host. False when the
    // form was refused (empty address or port, or a port outside 1–65535).
    bool addTerm(bool save);
    // Loads the host at a position of the shown list into the form.
    void editModel(int index);
    // Writes the form back into the host that editModel loaded.
    bool saveEdit();
    void quitEditModel();
    // Deletes the host at a position of the shown list.
    void removeAccount(int index);

    // One ICMP echo to the address, or without an answer a TCP connect to
    // the SSH port (sshPort; when not given, that of the first saved host
    // with the address, else 22). The time lands in pingTimes, the method in
    // tcpPinged.
    void getPing(const QString &address, int sshPort = -1);

private:
    bool checkAddressAndPort(const QString &address, const QString &port, int *value) const;
    void showSession(class MyTerm *term, const QString &title);

    HostsState *m_state;
    ItermLogic *m_itermLogic;
    HostStorage *m_hostStorage;
    // The host being edited, by identity: the shown list may change meanwhile.
    QString m_editUuid;
};
