#include "ui/hosts/hosts_logic.h"

#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/local_date_time.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/translator.h"
#include "session/my_term.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/menu/menu_logic.h"
#include "ui/term_view/my_term_view.h"

HostsLogic::HostsLogic(QObject *parent)
    : Controller(parent)
    , m_state(new HostsState(this))
    , m_itermLogic(findController<ItermLogic>())
    , m_hostStorage(findController<HostStorage>())
{}

const QList<SSHAccountPtr> &HostsLogic::shownHosts() const
{
    if (!m_state->searchResult().isEmpty() || !m_hostStorage)
        return m_state->searchResult();
    return m_hostStorage->hosts();
}

QString HostsLogic::uniqueTitle(const QString &base) const
{
    const auto &views = m_itermLogic->state()->views();
    if (!views.contains(base))
        return base;
    // The placeholder entry guarantees a free number below views.size().
    for (qsizetype n = 1; n < views.size() + 1; ++n) {
        const QString candidate = QStringLiteral("%1(%2)").arg(base).arg(n);
        if (!views.contains(candidate))
            return candidate;
    }
    return base;
}

void HostsLogic::showSession(MyTerm *term, const QString &title)
{
    auto *view = new MyTermView(term, title);
    m_itermLogic->state()->setView(title, view);
    m_itermLogic->addTermsTitle(title);
    if (auto *menu = findController<MenuLogic>())
        menu->showTerminal();
}

void HostsLogic::addLocalTerm()
{
    const QString title = uniqueTitle(QStringLiteral("Bash"));
    QString error;
    MyTerm *term = MyTerm::createLocal(
        SSHAccount::create(QStringLiteral("host"), 0, QStringLiteral("username")), title,
        m_itermLogic->state()->termInfo(), &error);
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
    const SSHAccountPtr host = shown.at(index);
    host->lastTime = LocalDateTime::now();
    if (m_hostStorage)
        m_hostStorage->storageAccount(host);
    openTerm(host);
}

void HostsLogic::openTerm(const SSHAccountPtr &account)
{
    const QString base =
        account->name.value_or(QString()).isEmpty() ? account->host : *account->name;
    const QString title = uniqueTitle(base);
    auto *term =
        new MyTerm(account, title, false, m_itermLogic->state()->termInfo(), m_hostStorage);
    showSession(term, title);
}
