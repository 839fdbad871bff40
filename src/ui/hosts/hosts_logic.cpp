#include "ui/hosts/hosts_logic.h"

#include "async/start_owned.h"
#include "core/controller_registry.h"
#include "core/group.h"
#include "core/host_storage.h"
#include "core/local_date_time.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/secure_item.h"
#include "core/translator.h"
#include "platform/host_ping.h"
#include "session/my_term.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/iterm/tab_panes.h"
#include "ui/menu/menu_logic.h"
#include "ui/term_view/my_term_view.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

// Both lookups happen once, here, so the two controllers have to be registered earlier. The store
// may be null and is tested before use; the tab logic is needed by every path that opens a
// terminal.
HostsLogic::HostsLogic(QObject *parent)
    : Controller(parent)
    , m_state(new HostsState(this))
    , m_itermLogic(findController<ItermLogic>())
    , m_hostStorage(findController<HostStorage>())
{}

const QList<SSHAccountPtr> &HostsLogic::shownHosts() const
{
    // A filter in force shows what it kept, also nothing.
    if (m_state->filter() != HostsState::Filter::None || !m_hostStorage)
        return m_state->searchResult();
    return m_hostStorage->hosts();
}

QString HostsLogic::uniqueTitle(const QString &base) const
{
    return m_itermLogic->uniqueTitle(base);
}

void HostsLogic::showSession(MyTerm *term, const QString &title)
{
    auto *view = new MyTermView(term, title);
    // Every tab is a set of panes, at first this one.
    new TabPanes(view, m_itermLogic->state());
    m_itermLogic->state()->setView(title, view);
    m_itermLogic->addTermsTitle(title);
    if (auto *menu = findController<MenuLogic>())
        menu->showTerminal();
}

void HostsLogic::addLocalTerm(const QString &folder)
{
    const QString title = uniqueTitle(QStringLiteral("Bash"));
    QString error;
    MyTerm *term = MyTerm::createLocal(
        SSHAccount::create(QStringLiteral("host"), 0, QStringLiteral("username")), title, &error,
        nullptr, folder);
    if (!term) {
        qCWarning(lcUi) << "local shell did not start:" << error;
        Notices::showToastFail(i18n(QStringLiteral("失败")), error);
        return;
    }
    showSession(term, title);
}

void HostsLogic::addTermExist(int index)
{
    const QList<SSHAccountPtr> &shown = shownHosts();
    if (index < 0 || index >= shown.size())
        return;
    // A shared pointer of its own keeps the host alive whatever storing it does to the list.
    const SSHAccountPtr host = shown.at(index);
    host->lastTime = LocalDateTime::now();
    if (m_hostStorage)
        m_hostStorage->storageAccount(host);
    openTerm(host);
}

void HostsLogic::openTerm(const SSHAccountPtr &account, const QString &folder)
{
    const QString base =
        account->name.value_or(QString()).isEmpty() ? account->host : *account->name;
    const QString title = uniqueTitle(base);
    auto *term = new MyTerm(account, title, false, m_hostStorage);
    term->setStartDirectory(folder);
    showSession(term, title);
}

namespace {

// A function-local static is created on first use, so a check can be installed before any
// HostsLogic exists.
HostsLogic::UpdateCheck &updateCheck()
{
    static HostsLogic::UpdateCheck check;
    return check;
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The needle must already be lower case, since only the field is converted. A field without a
// value never matches.
bool contains(const std::optional<QString> &field, const QString &needle)
{
    return field && field->toLower().contains(needle);
}

// The store keeps the change in memory even when the write fails; the user
// must know it will be gone after a restart.
void hostNotWritten()
{
    Notices::showToastFail(i18n(QStringLiteral("保存失败")),
                           i18n(QStringLiteral("主机未能写入本地存储")));
}

} // namespace

// onInit() reads the check once, so it has to be installed before that runs.
void HostsLogic::setUpdateCheck(UpdateCheck check)
{
    updateCheck() = std::move(check);
}

void HostsLogic::onInit()
{
    if (!m_hostStorage)
        return;
    for (const SSHAccountPtr &host : m_hostStorage->hosts())
        m_state->setPingTime(host->host, -1);
    connect(m_state->searchController, &TextController::textChanged, this,
            &HostsLogic::_onSearchChanged);
    // The first 29 saved hosts are pinged, all at about the same moment.
    QTimer::singleShot(500, this, [this] {
        int counter = 0;
        for (const SSHAccountPtr &host : m_hostStorage->hosts()) {
            ++counter;
            if (counter >= 30)
                break;
            QTimer::singleShot(50, this, [this, address = host->host, port = host->port] {
                getPing(address, port);
            });
        }
    });
    if (updateCheck())
        updateCheck()(false);
}

void HostsLogic::_onSearchChanged()
{
    const QString text = m_state->searchController->text();
    if (text.isEmpty() || !m_hostStorage) {
        m_state->clearSearchResult();
        return;
    }
    const QString needle = text.toLower();
    QList<SSHAccountPtr> result;
    for (const SSHAccountPtr &host : m_hostStorage->hosts()) {
        if (host->host.toLower().contains(needle) || contains(host->name, needle) ||
            contains(host->remark, needle) || host->username.toLower().contains(needle))
            result.append(host);
    }
    m_state->setSearchResult(result, HostsState::Filter::Search);
}

void HostsLogic::filterGroup(const QString &uuid)
{
    if (uuid.isEmpty() || !m_hostStorage) {
        m_state->clearSearchResult();
        return;
    }
    QList<SSHAccountPtr> result;
    for (const SSHAccountPtr &host : m_hostStorage->hosts()) {
        if (host->group && host->group->contains(uuid))
            result.append(host);
    }
    m_state->setSearchResult(result, HostsState::Filter::Group, uuid);
}

// Expects trimmed text, so that blanks count as empty. Each refusal shows its own toast. value is
// meaningful only when true is returned: "70000" parses and is stored there, yet is refused as
// above 65535, while "22a" fails to parse.
bool HostsLogic::checkAddressAndPort(const QString &address, const QString &port, int *value) const
{
    if (address.isEmpty() || port.isEmpty()) {
        Notices::showToastFail(i18n(QStringLiteral("输入不能为空")),
                               i18n(QStringLiteral("请检查您的IP和端口是否正确输入")));
        return false;
    }
    bool ok = false;
    *value = port.toInt(&ok, 10);
    if (!ok || *value < 1 || *value > 65535) {
        Notices::showToastFail(i18n(QStringLiteral("端口不正确")),
                               i18n(QStringLiteral("端口必须是1到65535之间的整数")));
        return false;
    }
    return true;
}

bool HostsLogic::addTerm(bool save)
{
    HostsState *s = m_state;
    const QString address = s->hostController->text().trimmed();
    const QString portText = s->portController->text().trimmed();
    const QString username = s->usernameController->text().trimmed();
    const QString password = s->passwordController->text().trimmed();
    QString name = s->nameController->text().trimmed();
    const QString remark = s->remarkController->text().trimmed();
    if (name.isEmpty())
        name = address;
    int port = 0;
    if (!checkAddressAndPort(address, portText, &port))
        return false;

    s->setPingTime(address, -1);
    QTimer::singleShot(500, this, [this, address, port] { getPing(address, port); });

    // By uuid: a group's name may carry blanks that trimming would lose. A
    // group deleted since it was chosen leaves the host ungrouped, as
    // deleting a group does to its hosts.
    const QString groupUuid = s->groupChoice().value_or(QString());
    const GroupPtr group = m_hostStorage && !groupUuid.isEmpty()
                               ? m_hostStorage->getGroupOneByUUID(groupUuid)
                               : nullptr;
    auto host = SSHAccount::create(address, port, username);
    host->password = password;
    host->name = name;
    if (!remark.isEmpty())
        host->remark = remark;
    host->lastTime = LocalDateTime::now();
    host->group = group ? group->uuid : QString();
    host->timestamp = nowMs();
    host->isSyn = false;
    const QString keyUuid = s->keyUuid().trimmed();
    if (s->authType() == 1 && !keyUuid.isEmpty())
        host->keyPath = keyUuid;
    host->keyBoard = s->authType() == 2;
    host->jumpHost = s->jumpHost();
    host->environment = s->environmentController->text().trimmed();
    host->startupCommand = s->startupCommandController->text().trimmed();
    host->forwards = s->tunnels().forwards;
    host->agentForwarding = s->tunnels().agentForwarding;
    host->x11Forwarding = s->tunnels().x11Forwarding;
    host->sessionLog = s->sessionLog();
    host->keepSecretLocal = s->keepSecretLocal();
    if (save && m_hostStorage && !m_hostStorage->storageAccount(host))
        hostNotWritten();

    s->hostController->clear();
    s->usernameController->clear();
    s->passwordController->clear();
    s->nameController->clear();
    s->groupController->clear();
    s->setGroupChoice(std::nullopt);
    // The remark belongs to the host just made, not to the next one.
    s->remarkController->clear();
    s->environmentController->clear();
    s->startupCommandController->clear();
    s->portController->setText(QStringLiteral("22"));
    s->setJumpHost(QString());
    s->setTunnels({});
    s->setSessionLog(QString());
    s->setKeepSecretLocal(false);
    s->setShowMore(false);
    openTerm(host);
    return true;
}

void HostsLogic::editModel(int index)
{
    const QList<SSHAccountPtr> &shown = shownHosts();
    if (index < 0 || index >= shown.size())
        return;
    HostsState *s = m_state;
    const SSHAccountPtr host = shown.at(index);
    // Before the mode changes: the form leaves the edited host out of the
    // jump hosts it offers.
    m_editUuid = host->uuid;
    s->setIsEdit(true);
    s->setShowMore(true);
    s->setEditIndex(index);
    s->hostController->setText(host->host);
    s->portController->setText(QString::number(host->port));
    s->usernameController->setText(host->username);
    s->passwordController->setText(host->password.value_or(QString()));
    s->nameController->setText(host->name.value_or(QString()));
    s->remarkController->setText(host->remark.value_or(QString()));
    s->environmentController->setText(host->environment);
    s->startupCommandController->setText(host->startupCommand);
    s->setJumpHost(host->jumpHost);
    s->setTunnels({host->forwards, host->agentForwarding, host->x11Forwarding});
    s->setSessionLog(host->sessionLog);
    s->setKeepSecretLocal(host->keepSecretLocal);
    const QString keyPath = host->keyPath.value_or(QString());
    if (host->keyBoard) {
        s->setAuthType(2);
        s->authLabelController->setText(QStringLiteral("Keyboard interactive"));
    } else if (keyPath.isEmpty()) {
        s->setAuthType(0);
        s->authLabelController->setText(QStringLiteral("Password"));
    } else if (const SecureItemPtr key =
                   m_hostStorage ? m_hostStorage->getSecureOneByUID(keyPath) : nullptr) {
        qCInfo(lcUi).noquote() << QStringLiteral("证书存在");
        s->setAuthType(1);
        s->authLabelController->setText(QStringLiteral("Public Key"));
        s->setKeyUuid(key->uuid);
    } else {
        qCInfo(lcUi).noquote() << QStringLiteral("证书不存在");
        s->setAuthType(0);
        s->authLabelController->setText(QStringLiteral("Password"));
        s->setKeyUuid(QString());
    }
}

bool HostsLogic::saveEdit()
{
    HostsState *s = m_state;
    const QString address = s->hostController->text().trimmed();
    const QString portText = s->portController->text().trimmed();
    int port = 0;
    if (!checkAddressAndPort(address, portText, &port))
        return false;
    // The host that editModel loaded, whatever the shown list holds now.
    const SSHAccountPtr host = m_hostStorage ? m_hostStorage->getSSHOne(m_editUuid) : nullptr;
    if (!host) {
        quitEditModel();
        return false;
    }
    // The chosen group, by uuid; one deleted since it was chosen cannot be
    // applied, and the edit is not written rather than written without it.
    std::optional<QString> newGroup;
    if (const std::optional<QString> &choice = s->groupChoice()) {
        if (!choice->isEmpty() && !m_hostStorage->getGroupOneByUUID(*choice)) {
            Notices::showToastFail(i18n(QStringLiteral("分组不存在")),
                                   i18n(QStringLiteral("所选分组已被删除，请重新选择")));
            return false;
        }
        newGroup = *choice;
    }
    const QString keyUuid = s->keyUuid().trimmed();
    host->keyPath = s->authType() == 1 && !keyUuid.isEmpty() ? keyUuid : QString();
    host->name = s->nameController->text().trimmed();
    host->host = address;
    host->port = port;
    host->username = s->usernameController->text().trimmed();
    host->password = s->passwordController->text().trimmed();
    host->remark = s->remarkController->text().trimmed();
    host->timestamp = nowMs();
    host->keyBoard = s->authType() == 2;
    host->jumpHost = s->jumpHost() == host->uuid ? QString() : s->jumpHost();
    host->environment = s->environmentController->text().trimmed();
    host->startupCommand = s->startupCommandController->text().trimmed();
    host->forwards = s->tunnels().forwards;
    host->agentForwarding = s->tunnels().agentForwarding;
    host->x11Forwarding = s->tunnels().x11Forwarding;
    host->sessionLog = s->sessionLog();
    host->keepSecretLocal = s->keepSecretLocal();
    if (newGroup)
        host->group = *newGroup;
    host->version += 1;
    host->syncStatus = 0;
    const bool saved = m_hostStorage->storageAccount(host);
    quitEditModel();
    if (saved)
        Notices::showToastSuccess(i18n(QStringLiteral("修改成功")),
                                  i18n(QStringLiteral("主机信息已被修改并更新")));
    else
        hostNotWritten();
    _onSearchChanged();
    return saved;
}

void HostsLogic::quitEditModel()
{
    HostsState *s = m_state;
    m_editUuid.clear();
    s->setIsEdit(false);
    s->setShowMore(false);
    s->setEditIndex(-1);
    s->hostController->clear();
    s->usernameController->clear();
    s->passwordController->clear();
    s->nameController->clear();
    s->groupController->clear();
    s->setGroupChoice(std::nullopt);
    s->remarkController->clear();
    s->environmentController->clear();
    s->startupCommandController->clear();
    s->portController->setText(QStringLiteral("22"));
    s->setAuthType(0);
    s->setKeyUuid(QString());
    s->setJumpHost(QString());
    s->setTunnels({});
    s->setSessionLog(QString());
    s->setKeepSecretLocal(false);
    s->authLabelController->clear();
}

void HostsLogic::removeAccount(int index)
{
    // Works on its own copy of the list, so it stays valid while the host is removed from the
    // store.
    const QList<SSHAccountPtr> shown = shownHosts();
    if (index < 0 || index >= shown.size() || !m_hostStorage)
        return;
    const SSHAccountPtr host = shown.at(index);
    // Both fields are set before the call so that the store receives the host with them.
    host->timestamp = nowMs();
    host->isSyn = true;
    if (!m_hostStorage->removeAccount(host))
        Notices::showToastFail(i18n(QStringLiteral("删除失败")),
                               i18n(QStringLiteral("主机的删除未能写入本地存储")));
    _onSearchChanged();
}

void HostsLogic::getPing(const QString &address, int sshPort)
{
    if (sshPort <= 0 || sshPort > 65535) {
        sshPort = 22;
        if (m_hostStorage) {
            for (const SSHAccountPtr &host : m_hostStorage->hosts()) {
                if (host->host == address && host->port > 0 && host->port <= 65535) {
                    sshPort = host->port;
                    break;
                }
            }
        }
    }
    qCInfo(lcUi).noquote() << address + QStringLiteral(" start ping");
    startOwned(
        this, HostPing::ping(address, quint16(sshPort), 2000),
        [this, address](PingResult result) {
            m_state->setPingMethod(address, result.ok() && result.viaTcp);
            m_state->setPingTime(address, result.milliseconds());
            if (!result.ok())
                qCInfo(lcUi).noquote() << QStringLiteral("Ping error: ") + result.error;
        },
        QStringLiteral("ping"));
}
