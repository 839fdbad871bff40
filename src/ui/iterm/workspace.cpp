/*
 * Turns the open tabs into a JSON array in the configuration and opens them again from it.
 * capture() writes one object per tab through paneEntry(), save() stores the array when it differs
 * from the stored one, and restore() reads each object back through paneAccount() and has
 * HostsLogic open it. A tab of several panes also carries its layout, whose leaves have the same
 * form as a tab's own fields, so both helpers serve tabs and panes alike.
 */
#include "ui/iterm/workspace.h"

#include "core/host_storage.h"
#include "core/logging.h"
#include "session/my_term.h"
#include "ui/hosts/hosts_logic.h"
#include "ui/iterm/iterm_state.h"
#include "ui/iterm/tab_panes.h"
#include "ui/term_view/my_term_view.h"

#include <QJsonObject>

namespace {

// These names are the stored format: after changing one, entries already stored no longer match
// what restore() looks up.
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
    // A missing key counts as on, a null storage as off, so callers may pass a null storage.
    return storage && storage->configs().value(QLatin1String(kRestoreKey)).toBool(true);
}

namespace {

const QString kPanes = QStringLiteral("panes");
const QString kFocusPane = QStringLiteral("focusPane");

// What reopens one pane's session: its kind, its host and its folder.
QJsonObject paneEntry(const MyTerm *term, const HostStorage *storage)
{
    QJsonObject entry;
    if (term->isLocal()) {
        entry.insert(kKind, QStringLiteral("local"));
    } else {
        const SSHAccountPtr account = term->account();
        entry.insert(kKind, QStringLiteral("ssh"));
        // A saved host is kept by uuid alone, so reopening uses the host as it is saved then. Any
        // other needs its address, port and user name here, as nothing else records them.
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
    return entry;
}

// The account a stored pane names: nullptr for a local shell, and nothing
// (false) for a host that is gone or an entry that makes no sense.
bool paneAccount(const QJsonObject &entry, HostStorage *storage, SSHAccountPtr *account)
{
    // A null account with true means a local shell, so callers must test the result before they
    // look at the pointer.
    if (entry.value(kKind).toString() == QLatin1String("local")) {
        *account = nullptr;
        return true;
    }
    if (entry.contains(kHost)) {
        *account = storage ? storage->getSSHOne(entry.value(kHost).toString()) : nullptr;
        if (!*account)
            qCInfo(lcUi) << "a tab of the last run had a host that is gone";
        return *account != nullptr;
    }
    const QString address = entry.value(kAddress).toString();
    // A missing port becomes 22; a stored 0 or 70000 is refused.
    const int port = entry.value(kPort).toInt(22);
    if (address.isEmpty() || port <= 0 || port > 65535)
        return false;
    *account = SSHAccount::create(address, port, entry.value(kUser).toString());
    return true;
}

} // namespace

QJsonArray Workspace::capture(const ItermState *tabs, const HostStorage *storage)
{
    QJsonArray entries;
    if (!tabs)
        return entries;
    for (const QString &title : tabs->titles()) {
        const auto *view = qobject_cast<const MyTermView *>(tabs->views().value(title).data());
        // A tab whose view is no terminal, or has no session, is left out of the array.
        if (!view || !view->term())
            continue;
        const TabPanes *panes = TabPanes::of(view);
        const QList<MyTermView *> all = panes ? panes->panes() : QList<MyTermView *>();
        // The tab's own fields are its first pane's, as a tab of one pane
        // always had them.
        const MyTermView *first = all.isEmpty() ? view : all.first();
        QJsonObject entry = paneEntry(first->term(), storage);
        // A single pane writes no layout, and restore() then leaves the opened tab as it is.
        if (all.size() > 1) {
            entry.insert(kPanes, panes->layout([storage](const MyTermView *pane) {
                return paneEntry(pane->term(), storage);
            }));
            // The view listed for the tab is its focused pane, so this is the focus as a place in
            // layout order: 1 for the second of three panes. The cast serves only the lookup in a
            // list of non-const pointers.
            entry.insert(kFocusPane, int(all.indexOf(const_cast<MyTermView *>(view))));
        }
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
        // With the setting off and no key left there is nothing to remove, and the store is not
        // written.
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
        // Stored A, B, C are opened as C, B, A and so stand as A, B, C again.
        const QJsonObject entry = entries.at(i).toObject();
        const QString folder = entry.value(kFolder).toString();
        // Whether a tab really opened is judged by the count of titles before and after; without a
        // tab list nothing is counted.
        const qsizetype before = tabs ? tabs->titles().size() : 0;
        SSHAccountPtr account;
        if (!paneAccount(entry, storage, &account))
            continue;
        if (!account)
            hosts->addLocalTerm(folder);
        else
            hosts->openTerm(account, folder);
        if (!tabs || tabs->titles().size() == before)
            continue;
        ++opened;
        const QJsonObject layout = entry.value(kPanes).toObject();
        // Relies on the tab just opened being the current one.
        if (TabPanes *panes = TabPanes::of(tabs->views().value(tabs->currentTitle()));
            panes && !layout.isEmpty()) {
            panes->restoreLayout(layout, [storage](const QJsonObject &leaf) -> MyTermView * {
                SSHAccountPtr paneHost;
                // A leaf whose host is gone gives nullptr and is left out, while the rest of the
                // layout is still built.
                if (!paneAccount(leaf, storage, &paneHost))
                    return nullptr;
                return TabPanes::makePane(paneHost, leaf.value(kFolder).toString(), storage);
            });
            const QList<MyTermView *> all = panes->panes();
            // value() gives nullptr for a place past the end, such as 2 when two panes came back;
            // the focus is then left alone.
            if (MyTermView *focus = all.value(entry.value(kFocusPane).toInt(0))) {
                focus->focusTerminal();
                panes->setFocusedPane(focus);
            }
        }
        // Remembers the title the tab has now, as titles are not stored. It is applied after the
        // loop, because every tab opened later becomes current in its turn.
        if (entry.value(kCurrent).toBool())
            current = tabs->currentTitle();
    }
    if (tabs && !current.isEmpty())
        tabs->setCurrentTitle(current);
    return opened;
}
