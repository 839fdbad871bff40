#pragma once

#include "core/ssh_account.h"
#include "core/text_controller.h"
#include "ui/hosts/host_tunnels.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

// What the hosts page shows and edits: the form fields, the chosen
// authentication, edit mode, the search result and the ping times.
class HostsState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int authType READ authType WRITE setAuthType NOTIFY authTypeChanged)
    Q_PROPERTY(QString keyUuid READ keyUuid WRITE setKeyUuid NOTIFY keyUuidChanged)
    Q_PROPERTY(QString jumpHost READ jumpHost WRITE setJumpHost NOTIFY jumpHostChanged)
    Q_PROPERTY(QString sessionLog READ sessionLog WRITE setSessionLog NOTIFY sessionLogChanged)
    Q_PROPERTY(bool keepSecretLocal READ keepSecretLocal WRITE setKeepSecretLocal NOTIFY
                   keepSecretLocalChanged)
    Q_PROPERTY(bool showMore READ showMore WRITE setShowMore NOTIFY showMoreChanged)
    Q_PROPERTY(bool isEdit READ isEdit WRITE setIsEdit NOTIFY isEditChanged)
    Q_PROPERTY(int editIndex READ editIndex WRITE setEditIndex NOTIFY editIndexChanged)
    Q_PROPERTY(QString syncLabel READ syncLabel WRITE setSyncLabel NOTIFY syncLabelChanged)
public:
    explicit HostsState(QObject *parent = nullptr);

    TextController *const hostController;
    TextController *const portController;
    TextController *const usernameController;
    TextController *const passwordController;
    TextController *const nameController;
    TextController *const remarkController;
    // The host's shell settings: "NAME=value" entries separated by ";", and
    // the line typed once the shell starts.
    TextController *const environmentController;
    TextController *const startupCommandController;
    TextController *const authLabelController;
    TextController *const groupController;
    TextController *const searchController;

    // 0 password, 1 public key, 2 keyboard-interactive.
    int authType() const { return m_authType; }
    void setAuthType(int type);
    QString keyUuid() const { return m_keyUuid; }
    void setKeyUuid(const QString &uuid);
    // uuid of the saved host to connect through; "" for none.
    QString jumpHost() const { return m_jumpHost; }
    void setJumpHost(const QString &uuid);
    // The advanced tunnel settings of the host in the form.
    const HostTunnels &tunnels() const { return m_tunnels; }
    void setTunnels(const HostTunnels &tunnels);
    // The host's own session log: "plain", "raw" or "" for none.
    QString sessionLog() const { return m_sessionLog; }
    void setSessionLog(const QString &format);
    // The host's password stays on this computer (not synced).
    bool keepSecretLocal() const { return m_keepSecretLocal; }
    void setKeepSecretLocal(bool keep);
    bool showMore() const { return m_showMore; }
    void setShowMore(bool show);
    bool isEdit() const { return m_isEdit; }
    void setIsEdit(bool edit);
    int editIndex() const { return m_editIndex; }
    void setEditIndex(int index);
    // What decides the shown list: nothing (every host), the search text,
    // or a group.
    enum class Filter
    {
        None,
        Search,
        Group
    };
    const QList<SSHAccountPtr> &searchResult() const { return m_searchResult; }
    Filter filter() const { return m_filter; }
    // uuid of the group the shown list is filtered by; "" unless filter()
    // is Group.
    QString filterGroup() const { return m_filterGroup; }
    // The hosts a filter kept (empty when nothing matched) and which filter
    // it was; Filter::None clears the result.
    void setSearchResult(const QList<SSHAccountPtr> &result, Filter filter = Filter::Search,
                         const QString &groupUuid = {});
    void clearSearchResult() { setSearchResult({}, Filter::None); }
    // The group chosen in the form by uuid: nullopt when none was chosen,
    // "" for "ungrouped". groupController holds the chosen entry's name for
    // display only; names may repeat blanks the chooser does not show.
    const std::optional<QString> &groupChoice() const { return m_groupChoice; }
    void setGroupChoice(const std::optional<QString> &uuid);
    const QMap<QString, int> &pingTimes() const { return m_pingTimes; }
    void setPingTime(const QString &key, int ms);
    // Addresses whose last time was measured by a TCP connect to the SSH
    // port because ICMP got no answer.
    const QSet<QString> &tcpPinged() const { return m_tcpPinged; }
    void setPingMethod(const QString &key, bool tcp);
    QString syncLabel() const { return m_syncLabel; }
    void setSyncLabel(const QString &label);

signals:
    void authTypeChanged();
    void keyUuidChanged();
    void jumpHostChanged();
    void tunnelsChanged();
    void sessionLogChanged();
    void keepSecretLocalChanged();
    void showMoreChanged();
    void isEditChanged();
    void editIndexChanged();
    void searchResultChanged();
    void pingTimesChanged();
    void pingMethodsChanged();
    void groupChoiceChanged();
    void syncLabelChanged();

private:
    int m_authType = 0;
    QString m_keyUuid;
    QString m_jumpHost;
    HostTunnels m_tunnels;
    QString m_sessionLog;
    bool m_keepSecretLocal = false;
    bool m_showMore = false;
    bool m_isEdit = false;
    int m_editIndex = -1;
    QList<SSHAccountPtr> m_searchResult;
    Filter m_filter = Filter::None;
    QString m_filterGroup;
    std::optional<QString> m_groupChoice;
    QSet<QString> m_tcpPinged;
    QMap<QString, int> m_pingTimes;
    QString m_syncLabel = QStringLiteral("云同步");
};
