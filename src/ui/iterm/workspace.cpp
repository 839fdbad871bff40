#include "ui/iterm/workspace.h"

#include "core/host_storage.h"
#include "core/logging.h"
#include "session/my_term.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/iterm/iterm_state.h"
#include "ui/term_view/my_term_view.h"

#include <QJsonObject>

namespace {

const QString kKind = QStringLiteral("kind");
const QString kHost = QStringLiteral("host");
const QString kAddress = QStringLiteral("address");
const QString kPort = QStringLiteral("port");
const QString kUser = QStringLiteral("username");
const QString kFolder = QStringLiteral("folder");
const QString kCurrent = QStringLiteral("current");

} // namespace

bool Workspace::enabled(const HostStorage *storage)
{
    return storage && storage->configs().value(QLatin1String(kRestoreKey)).toBool(true);
}

QJsonArray Workspace::capture(const ItermState *tabs, const HostStorage *storage)
{
    QJsonArray entries;
    if (!tabs)
        return entries;
    for (const QString &title : tabs->titles()) {
        const auto *view = qobject_cast<const MyTermView *>(tabs->views().value(title).data());
        if (!view || !view->term())
            continue;
        const MyTerm *term = view->term();
        QJsonObject entry;
        if (term->isLocal()) {
            entry.insert(kKind, QStringLiteral("local"));
        } else {
            const SSHAccountPtr account = term->account();
            entry.insert(kKind, QStringLiteral("ssh"));
            if (storage && storage->getSSHOne(account->uuid)) {
                entry.insert(kHost, account->uuid);
            } else {
                entry.insert(kAddress, account->host);
                entry.insert(kPort, account->port);
                entry.insert(kUser, term->userName());
            }
        }
        const QString folder = term->workingDirectory();
        if (!folder.isEmpty())
            entry.insert(kFolder, folder);
        if (title == tabs->currentTitle())
            entry.insert(kCurrent, true);
        entries.append(entry);
    }
    return entries;
}

void Workspace::save(HostStorage *storage, const ItermState *tabs)
{
    if (!storage)
        return;
    const QJsonValue stored = storage->configs().value(QLatin1String(kKey));
    if (!enabled(storage)) {
        if (stored.isUndefined())
            return;
        storage->removeConfig(QLatin1String(kKey));
    } else {
        const QJsonArray now = capture(tabs, storage);
        // Kept while the program runs too: nothing is written while nothing
        // changed.
        if (stored == QJsonValue(now))
            return;
        storage->setConfig(QLatin1String(kKey), now);
    }
    storage->storeConfig();
}

int Workspace::restore(HostStorage *storage, HostsLogic *hosts, ItermState *tabs)
{
    if (!hosts || !enabled(storage))
        return 0;
    const QJsonArray entries = storage->configs().value(QLatin1String(kKey)).toArray();
    int opened = 0;
    QString current;
    // A new tab goes in front of the others: the last one first.
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const QJsonObject entry = entries.at(i).toObject();
        const QString folder = entry.value(kFolder).toString();
        const qsizetype before = tabs ? tabs->titles().size() : 0;
        if (entry.value(kKind).toString() == QLatin1String("local")) {
            hosts->addLocalTerm(folder);
        } else if (entry.contains(kHost)) {
            const SSHAccountPtr host = storage->getSSHOne(entry.value(kHost).toString());
            if (!host) {
                qCInfo(lcUi) << "a tab of the last run had a host that is gone";
                continue;
            }
            hosts->openTerm(host, folder);
        } else {
            const QString address = entry.value(kAddress).toString();
            const int port = entry.value(kPort).toInt(22);
            if (address.isEmpty() || port <= 0 || port > 65535)
                continue;
            hosts->openTerm(SSHAccount::create(address, port, entry.value(kUser).toString()),
                            folder);
        }
        if (!tabs || tabs->titles().size() == before)
            continue;
        ++opened;
        if (entry.value(kCurrent).toBool())
            current = tabs->currentTitle();
    }
    if (tabs && !current.isEmpty())
        tabs->setCurrentTitle(current);
    return opened;
}
