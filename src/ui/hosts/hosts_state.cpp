#include "ui/hosts/hosts_state.h"

HostsState::HostsState(QObject *parent)
    : QObject(parent)
    , hostController(new TextController({}, this))
    , portController(new TextController(QStringLiteral("22"), this))
    , usernameController(new TextController({}, this))
    , passwordController(new TextController({}, this))
    , nameController(new TextController({}, this))
    , remarkController(new TextController({}, this))
    , environmentController(new TextController({}, this))
    , startupCommandController(new TextController({}, this))
    , authLabelController(new TextController({}, this))
    , groupController(new TextController({}, this))
    , searchController(new TextController({}, this))
{
    // Clearing the shown name is how the form forgets its group choice.
    connect(groupController, &TextController::textChanged, this, [this](const QString &text) {
        if (text.isEmpty())
            setGroupChoice(std::nullopt);
    });
}

void HostsState::setAuthType(int type)
{
    if (m_authType == type)
        return;
    m_authType = type;
    emit authTypeChanged();
}

void HostsState::setKeyUuid(const QString &uuid)
{
    if (m_keyUuid == uuid)
        return;
    m_keyUuid = uuid;
    emit keyUuidChanged();
}

void HostsState::setJumpHost(const QString &uuid)
{
    if (m_jumpHost == uuid)
        return;
    m_jumpHost = uuid;
    emit jumpHostChanged();
}

void HostsState::setSessionLog(const QString &format)
{
    if (m_sessionLog == format)
        return;
    m_sessionLog = format;
    emit sessionLogChanged();
}

void HostsState::setKeepSecretLocal(bool keep)
{
    if (m_keepSecretLocal == keep)
        return;
    m_keepSecretLocal = keep;
    emit keepSecretLocalChanged();
}

void HostsState::setShowMore(bool show)
{
    if (m_showMore == show)
        return;
    m_showMore = show;
    emit showMoreChanged();
}

void HostsState::setIsEdit(bool edit)
{
    if (m_isEdit == edit)
        return;
    m_isEdit = edit;
    emit isEditChanged();
}

void HostsState::setEditIndex(int index)
{
    if (m_editIndex == index)
        return;
    m_editIndex = index;
    emit editIndexChanged();
}

void HostsState::setSearchResult(const QList<SSHAccountPtr> &result, Filter filter,
                                 const QString &groupUuid)
{
    m_searchResult = filter == Filter::None ? QList<SSHAccountPtr>() : result;
    m_filter = filter;
    m_filterGroup = filter == Filter::Group ? groupUuid : QString();
    emit searchResultChanged();
}

void HostsState::setGroupChoice(const std::optional<QString> &uuid)
{
    if (m_groupChoice == uuid)
        return;
    m_groupChoice = uuid;
    emit groupChoiceChanged();
}

void HostsState::setPingMethod(const QString &key, bool tcp)
{
    if (tcp == m_tcpPinged.contains(key))
        return;
    if (tcp)
        m_tcpPinged.insert(key);
    else
        m_tcpPinged.remove(key);
    emit pingMethodsChanged();
}

// Replaces any earlier time for the key and emits even when the number is the same.
void HostsState::setPingTime(const QString &key, int ms)
{
    m_pingTimes.insert(key, ms);
    emit pingTimesChanged();
}

void HostsState::setSyncLabel(const QString &label)
{
    if (m_syncLabel == label)
        return;
    m_syncLabel = label;
    emit syncLabelChanged();
}

void HostsState::setTunnels(const HostTunnels &tunnels)
{
    if (m_tunnels == tunnels)
        return;
    m_tunnels = tunnels;
    emit tunnelsChanged();
}
