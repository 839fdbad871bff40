/*
 * Arranges one tab's terminals as a tree of nested splitters with the panes as leaves, and keeps
 * that tree valid while panes are split, closed, zoomed and restored. The widget hierarchy is the
 * only record of the tree, and panes(), of() and tabTitle() walk it afresh on each call. A pane
 * that joins goes through adopt(), whose connections lead to echo(), which repeats input into the
 * panes chosen by broadcastTargets(). Code that changes the tree calls updatePanels() and
 * updateMarkers() afterwards, because side panels and broadcast frames depend on which panes
 * exist.
 */
#include "ui/iterm/tab_panes.h"

#include "core/app_globals.h"
#include "core/controller_registry.h"
#include "core/host_storage.h"
#include "core/logging.h"
#include "core/notices.h"
#include "core/translator.h"
#include "session/my_term.h"
#include "ui/iterm/broadcast_frame.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/iterm/iterm_state.h"
#include "ui/term_view/my_term_view.h"
#include "ui/terminal/terminal_widget.h"
#include "vt/terminal_model.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMenu>
#include <QRegularExpression>
#include <QSplitter>

namespace {

// Keys and values shared by layout(), which writes them, and build(), which reads them. Two panes
// side by side give {"split":"right","sizes":[300,500],"panes":[a,b]}, where sizes and panes match
// by index.
const QString kSplit = QStringLiteral("split");
const QString kSizes = QStringLiteral("sizes");
const QString kPanes = QStringLiteral("panes");
const QString kRight = QStringLiteral("right");
const QString kDown = QStringLiteral("down");

// Input repeated into a pane must not be repeated again from there.
int echoDepth = 0;

// "web(2)" and "web" are panes of the same host: the tab keeps its name.
QString baseTitle(const QString &title)
{
    // Anchored at the end, so only a final number goes: "web(2)" becomes "web", while "web(2)x"
    // stays as it is.
    static const QRegularExpression numbered(QStringLiteral("\\(\\d+\\)$"));
    QString base = title;
    base.remove(numbered);
    return base;
}

QString paneTitle(const SSHAccountPtr &account)
{
    // No account, or port 0, stands for a local shell; makePane() makes the same test. Otherwise a
    // missing name and an empty one both fall back to the host.
    if (!account || account->port == 0)
        return QStringLiteral("Bash");
    return account->name.value_or(QString()).isEmpty() ? account->host : *account->name;
}

BroadcastFrame *frameOf(const MyTermView *pane)
{
    // No pointer to the frame is stored, so it is looked up here; the result is null until
    // updateMarkers() has made one for this pane.
    return pane->terminalWidget()->findChild<BroadcastFrame *>(QString(),
                                                               Qt::FindDirectChildrenOnly);
}

} // namespace

TabPanes::TabPanes(MyTermView *first, ItermState *tabs, QWidget *parent)
    : QWidget(parent)
    , m_tabs(tabs)
    , m_area(new QWidget(this))
    , m_areaLayout(new QHBoxLayout(m_area))
    , m_panelSlot(new QWidget(this))
{
    setObjectName(QStringLiteral("tabPanes"));
    m_area->setObjectName(QStringLiteral("paneArea"));
    m_panelSlot->setObjectName(QStringLiteral("paneSidePanel"));
    m_areaLayout->setContentsMargins(0, 0, 0, 0);
    auto *slotLayout = new QHBoxLayout(m_panelSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    slotLayout->setSpacing(0);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_area, 1);
    row->addWidget(m_panelSlot);
    m_panelSlot->hide();

    adopt(first);
    setRoot(first);
    // Assigned directly, since setFocusedPane() would also look up the tab's title, register the
    // view and emit focusedPaneChanged.
    m_focused = first;
    // The signal covers the whole application, so every tab hears it and reacts only to focus
    // landing inside one of its own panes. Focus going nowhere, or to a widget outside the panes
    // such as the shared side panel, leaves m_focused as it was.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (!now)
            return;
        for (MyTermView *pane : panes()) {
            if (pane == now || pane->isAncestorOf(now)) {
                setFocusedPane(pane);
                return;
            }
        }
    });
    if (m_tabs)
        connect(m_tabs, &ItermState::broadcastAllChanged, this, &TabPanes::updateMarkers);
}

TabPanes::~TabPanes()
{
    // The panes are deleted after the members, by ~QWidget: nothing they
    // or the focus do on the way may reach this object's handlers.
    disconnect(qApp, nullptr, this, nullptr);
    if (m_tabs)
        disconnect(m_tabs, nullptr, this, nullptr);
    for (MyTermView *pane : panes()) {
        disconnect(pane, nullptr, this, nullptr);
        disconnect(pane->terminalWidget(), nullptr, this, nullptr);
        // A panel shown here belongs to its pane's session: it goes back
        // before the pane (and its session) is deleted, so it never outlives
        // them.
        pane->setPanelHost(nullptr);
    }
}

TabPanes *TabPanes::of(const QWidget *widget)
{
    // The search starts at the parent, so a TabPanes passed in is not its own answer. A null
    // widget gives nullptr.
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *panes = qobject_cast<TabPanes *>(w))
            return panes;
    }
    return nullptr;
}

// Walks the tree depth first in splitter order, so a pane's neighbours in the list are its
// neighbours in the layout; closePane() picks the next focus from this order. Hidden panes are
// included, so zooming does not change the result.
QList<MyTermView *> TabPanes::panes() const
{
    QList<MyTermView *> found;
    std::function<void(QWidget *)> walk = [&](QWidget *w) {
        if (auto *pane = qobject_cast<MyTermView *>(w)) {
            found.append(pane);
        } else if (auto *splitter = qobject_cast<QSplitter *>(w)) {
            for (int i = 0; i < splitter->count(); ++i)
                walk(splitter->widget(i));
        }
    };
    if (m_root)
        walk(m_root);
    return found;
}

QList<QSplitter *> TabPanes::splitters() const
{
    return m_area->findChildren<QSplitter *>(QStringLiteral("paneSplitter"));
}

// Finds the title by asking which registered view lies inside this widget, so a rename needs no
// notice here. It works only while the registered pane is still in the tree; once that pane is
// taken out, the answer is empty.
QString TabPanes::tabTitle() const
{
    if (!m_tabs)
        return {};
    const auto &views = m_tabs->views();
    for (auto it = views.cbegin(); it != views.cend(); ++it) {
        if (it.value() && of(it.value()) == this)
            return it.key();
    }
    return {};
}

void TabPanes::adopt(MyTermView *pane)
{
    QPointer<MyTermView> source = pane;
    TerminalWidget *terminal = pane->terminalWidget();
    connect(terminal, &TerminalWidget::keySent, this, [this, source](const QKeyEvent *e) {
        // Sent as a key press, so that every pane does with it what it does
        // with a typed one (its own key modes, following a typed cd).
        if (source)
            echo(source, [e](MyTermView *target) {
                QKeyEvent event(e->type(), e->key(), e->modifiers(), e->nativeScanCode(),
                                e->nativeVirtualKey(), e->nativeModifiers(), e->text(),
                                e->isAutoRepeat(), e->count());
                QCoreApplication::sendEvent(target->terminalWidget(), &event);
            });
    });
    connect(terminal, &TerminalWidget::textSent, this, [this, source](const QString &text) {
        if (source)
            echo(source,
                 [&text](MyTermView *target) { target->term()->terminal()->sendText(text); });
    });
    // Each pane's paste is bracketed only when its own program asked.
    connect(terminal, &TerminalWidget::pasted, this, [this, source](const QString &text) {
        if (source)
            echo(source, [&text](MyTermView *target) { target->terminalWidget()->paste(text); });
    });
    // The pointer serves only as a key, as the pane is already being destroyed. Left in the set,
    // it could make a later pane at the same address count as excluded.
    connect(pane, &QObject::destroyed, this, [this, pane] { m_excluded.remove(pane); });
}

void TabPanes::setRoot(QWidget *root)
{
    // Taking the old root out of the layout neither deletes nor reparents it. Callers that have
    // moved the old root elsewhere set m_root to nullptr first.
    if (m_root)
        m_areaLayout->removeWidget(m_root);
    m_root = root;
    if (root) {
        root->setParent(m_area);
        m_areaLayout->addWidget(root);
        root->show();
    }
}

QSplitter *TabPanes::newSplitter(Qt::Orientation orientation)
{
    auto *splitter = new QSplitter(orientation);
    splitter->setObjectName(QStringLiteral("paneSplitter"));
    splitter->setChildrenCollapsible(false);
    splitter->setHandleWidth(4);
    // A shade lighter than the panes around it, so the divider can be found.
    splitter->setStyleSheet(
        QStringLiteral("QSplitter::handle{background:%1;}")
            .arg(AppGlobals::instance().sidebarColor().lighter(220).name(QColor::HexArgb)));
    return splitter;
}

MyTermView *TabPanes::makePane(const SSHAccountPtr &account, const QString &folder,
                               HostStorage *storage)
{
    const QString title = paneTitle(account);
    MyTerm *term = nullptr;
    if (!account || account->port == 0) {
        QString error;
        term = MyTerm::createLocal(
            SSHAccount::create(QStringLiteral("host"), 0, QStringLiteral("username")), title,
            &error, nullptr, folder);
        // A shell that fails to start shows its error and yields nullptr, so split() gives up
        // before it has touched the tree.
        if (!term) {
            qCWarning(lcUi) << "local shell did not start:" << error;
            Notices::showToastFail(i18n(QStringLiteral("失败")), error);
            return nullptr;
        }
    } else {
        term = new MyTerm(account, title, false, storage);
        term->setStartDirectory(folder);
    }
    return new MyTermView(term, title);
}

MyTermView *TabPanes::split(Qt::Orientation orientation, MyTermView *at, bool local)
{
    if (!at)
        at = m_focused;
    // A pane of another tab is refused, since the insertion would change that tab's splitters from
    // here.
    if (!at || !panes().contains(at))
        return nullptr;
    // Splitting a local pane gives another local one whatever the flag says. The null account
    // passed below is what makes makePane() take its local branch.
    const bool wantLocal = local || at->term()->isLocal();
    MyTermView *pane = makePane(wantLocal ? SSHAccountPtr() : at->term()->account(),
                                at->term()->workingDirectory(), findController<HostStorage>());
    if (!pane)
        return nullptr;
    insertPane(pane, orientation, at);
    return pane;
}

void TabPanes::insertPane(MyTermView *pane, Qt::Orientation orientation, MyTermView *at)
{
    // Zoom has to end first: hidden panes report a size of 0, and the sizes saved for the zoom
    // know nothing of the new pane.
    if (m_zoomed)
        setZoomed(false);
    adopt(pane);
    auto *parentSplitter = qobject_cast<QSplitter *>(at->parentWidget());
    if (parentSplitter && parentSplitter->orientation() == orientation) {
        // Beside its siblings: the pane split gives half its room.
        const int index = parentSplitter->indexOf(at);
        QList<int> sizes = parentSplitter->sizes();
        // The other siblings keep their room: with sizes 400 and 601, splitting the second gives
        // 400, 301 and 300. The odd pixel stays with the pane that was split.
        const int half = sizes.value(index) / 2;
        parentSplitter->insertWidget(index + 1, pane);
        if (index < sizes.size()) {
            sizes[index] -= half;
            sizes.insert(index + 1, half);
            parentSplitter->setSizes(sizes);
        }
    } else {
        QSplitter *splitter = newSplitter(orientation);
        if (parentSplitter) {
            // The new splitter takes the place of the pane and then takes the pane in, so the
            // parent ends with as many children as before. Its sizes are read first and put back
            // because the insertion disturbs them.
            const int index = parentSplitter->indexOf(at);
            const QList<int> sizes = parentSplitter->sizes();
            parentSplitter->insertWidget(index, splitter);
            splitter->addWidget(at);
            parentSplitter->setSizes(sizes);
        } else {
            // The pane was the root and now goes inside the splitter, so it stops being the root
            // before setRoot() installs the splitter.
            m_areaLayout->removeWidget(at);
            m_root = nullptr;
            splitter->addWidget(at);
            setRoot(splitter);
        }
        splitter->addWidget(pane);
        // QSplitter scales these to the space there is; only their being equal matters, which
        // gives each pane half.
        splitter->setSizes({10000, 10000});
        splitter->show();
    }
    // Qt hides a widget when its parent changes, so the moved pane and the new one are both shown
    // explicitly.
    at->show();
    pane->show();
    updatePanels();
    updateMarkers();
    pane->focusTerminal();
    // If the focus change has already come in through focusChanged, this returns at once; if the
    // window could not take the focus, it makes the switch itself.
    setFocusedPane(pane);
    emit panesChanged();
}

void TabPanes::closePane(MyTermView *pane)
{
    if (!pane)
        pane = m_focused;
    const QList<MyTermView *> all = panes();
    const qsizetype at = all.indexOf(pane);
    if (at < 0)
        return;
    // The last pane is the tab itself, so closing it is handed to ItermLogic under the tab's title
    // and the tree is left alone here.
    if (all.size() == 1) {
        if (auto *logic = findController<ItermLogic>(); logic && !tabTitle().isEmpty())
            logic->closeTerm(tabTitle());
        return;
    }
    if (m_zoomed)
        setZoomed(false);
    // The following pane is next in line, or the one before when the last is closed: of A, B and
    // C, closing B leads to C and closing C leads to B.
    MyTermView *next = all.value(at + 1, all.value(at - 1));
    // Focus must move while the pane is still in the tree. tabTitle() finds this tab through its
    // registered pane, and after the detaching below it would come back empty, leaving the tab
    // registered under a pane about to be deleted.
    if (pane == m_focused)
        setFocusedPane(next);
    pane->setPanelHost(nullptr);
    auto *splitter = qobject_cast<QSplitter *>(pane->parentWidget());
    pane->hide();
    pane->setParent(nullptr);
    if (splitter && splitter->count() == 1) {
        // A split with one pane left is no split: the pane takes its place.
        QWidget *only = splitter->widget(0);
        if (auto *outer = qobject_cast<QSplitter *>(splitter->parentWidget())) {
            // The remaining child may itself be a splitter. It goes in at the index of the split
            // it replaces, so the order within the outer splitter holds.
            const int index = outer->indexOf(splitter);
            const QList<int> sizes = outer->sizes();
            outer->insertWidget(index, only);
            outer->setSizes(sizes);
        } else {
            m_areaLayout->removeWidget(splitter);
            m_root = nullptr;
            setRoot(only);
        }
        only->show();
        splitter->hide();
        splitter->setParent(nullptr);
        splitter->deleteLater();
    }
    pane->stopMonitor();
    // Deletion waits for the event loop, because closing can start from a menu action made for
    // this very pane.
    pane->deleteLater();
    updatePanels();
    updateMarkers();
    if (m_focused)
        m_focused->focusTerminal();
    emit panesChanged();
}

void TabPanes::setFocusedPane(MyTermView *pane)
{
    if (!pane || pane == m_focused)
        return;
    QPointer<MyTermView> previous = m_focused;
    const QString title = tabTitle();
    m_focused = pane;
    if (m_tabs && !title.isEmpty()) {
        // The registered view is always meant to be the focused pane, so code that looks up the
        // tab by title reaches the session in use.
        m_tabs->setView(title, pane);
        // The tab is named after the focused pane's host.
        if (previous && baseTitle(previous->title()) != baseTitle(pane->title())) {
            // Going from "web" to "web(2)" keeps the tab's name, while going to "db(3)" asks for
            // "db". The title read earlier is still the tab's current one, which renameTab() needs
            // to find it.
            if (auto *logic = findController<ItermLogic>())
                logic->renameTab(title, baseTitle(pane->title()));
        }
    }
    updatePanels();
    emit focusedPaneChanged(pane);
}

bool TabPanes::moveFocus(Direction direction)
{
    if (!m_focused)
        return false;
    // Zoomed, the other panes are hidden and the focused one fills the tab, so positions would say
    // nothing about who lies beside whom.
    if (m_zoomed)
        setZoomed(false);
    const auto rectOf = [this](const MyTermView *pane) {
        return QRect(pane->mapTo(this, QPoint(0, 0)), pane->size());
    };
    const QRect from = rectOf(m_focused);
    MyTermView *best = nullptr;
    qint64 bestScore = 0;
    for (MyTermView *pane : panes()) {
        if (pane == m_focused)
            continue;
        const QRect r = rectOf(pane);
        // How far the pane lies on that side, and how far it is off the
        // line through the focused pane: the nearest one in line wins.
        qint64 ahead = 0;
        qint64 across = 0;
        switch (direction) {
        case Direction::Left:
            // QRect::right() is the last pixel inside, so a 400 wide pane at 0 ends at 399. Past
            // the 4 pixel handle its neighbour starts at 404, which makes the distance 5. Zero or
            // less means the pane overlaps or lies on another side, and it is skipped.
            ahead = from.left() - r.right();
            across = qAbs(r.center().y() - from.center().y());
            break;
        case Direction::Right:
            ahead = r.left() - from.right();
            across = qAbs(r.center().y() - from.center().y());
            break;
        case Direction::Up:
            ahead = from.top() - r.bottom();
            across = qAbs(r.center().x() - from.center().x());
            break;
        case Direction::Down:
            ahead = r.top() - from.bottom();
            across = qAbs(r.center().x() - from.center().x());
            break;
        }
        if (ahead <= 0)
            continue;
        // Being out of line costs double. A pane 5 ahead but 200 off the line scores 405 and loses
        // to one 300 ahead and in line, which scores 300. On a tie the earlier pane in layout
        // order stays.
        const qint64 score = ahead + 2 * across;
        if (!best || score < bestScore) {
            best = pane;
            bestScore = score;
        }
    }
    if (!best)
        return false;
    best->focusTerminal();
    setFocusedPane(best);
    return true;
}

void TabPanes::setZoomed(bool on)
{
    // With a single pane there is nothing to hide, so the request is treated as switching zoom
    // off.
    if (on && panes().size() < 2)
        on = false;
    if (m_zoomed == on)
        return;
    m_zoomed = on;
    const QList<MyTermView *> all = panes();
    if (on) {
        m_sizesBeforeZoom.clear();
        // Sizes are recorded before anything is hidden, since a hidden child counts as 0 in
        // QSplitter::sizes().
        for (QSplitter *splitter : splitters())
            m_sizesBeforeZoom.insert(splitter, splitter->sizes());
        for (MyTermView *pane : all)
            pane->setVisible(pane == m_focused);
        // Splitters on the path to the focused pane stay, or it would vanish with them; the rest
        // hide so that no empty area takes up room.
        for (QSplitter *splitter : splitters())
            splitter->setVisible(splitter->isAncestorOf(m_focused));
    } else {
        for (QSplitter *splitter : splitters())
            splitter->show();
        for (MyTermView *pane : all)
            pane->show();
        // The saved splitter pointers are still valid, because insertPane() and closePane() leave
        // zoom before they change the tree.
        for (auto it = m_sizesBeforeZoom.cbegin(); it != m_sizesBeforeZoom.cend(); ++it)
            it.key()->setSizes(it.value());
        // layout() takes an entry in this map to mean that the live sizes are distorted, so none
        // may remain after the zoom.
        m_sizesBeforeZoom.clear();
    }
    if (m_focused)
        m_focused->focusTerminal();
    emit zoomedChanged(on);
}

void TabPanes::setBroadcast(bool on)
{
    if (m_broadcast == on)
        return;
    m_broadcast = on;
    updateMarkers();
    emit broadcastChanged(on);
}

void TabPanes::setExcluded(MyTermView *pane, bool out)
{
    if (!pane || isExcluded(pane) == out)
        return;
    if (out)
        m_excluded.insert(pane);
    else
        m_excluded.remove(pane);
    updateMarkers();
    emit exclusionChanged();
}

bool TabPanes::receivesBroadcast(const MyTermView *pane) const
{
    // Either switch is enough, the tab's own or the one for all tabs, and exclusion overrides
    // both.
    return pane && !isExcluded(pane) && (m_broadcast || (m_tabs && m_tabs->broadcastAll()));
}

void TabPanes::updateMarkers()
{
    for (MyTermView *pane : panes()) {
        BroadcastFrame *frame = frameOf(pane);
        const bool shown = receivesBroadcast(pane);
        // Frames are made on first need and afterwards only hidden, so a pane that never receives
        // broadcast input has none.
        if (shown && !frame)
            frame = new BroadcastFrame(pane->terminalWidget());
        if (frame) {
            frame->setVisible(shown);
            frame->raise();
        }
    }
}

void TabPanes::updatePanels()
{
    const QList<MyTermView *> all = panes();
    // With several panes their side panels share one slot at the tab's edge, and only the focused
    // pane's panel shows. A lone pane carries its panel itself. The parent checks spare a panel
    // that is already in the right place from being moved again.
    const bool several = all.size() > 1;
    for (MyTermView *pane : all) {
        QWidget *column = pane->panelColumn();
        if (several) {
            if (column->parentWidget() != m_panelSlot)
                pane->setPanelHost(m_panelSlot);
            column->setVisible(pane == m_focused);
        } else if (column->parentWidget() != pane) {
            pane->setPanelHost(nullptr);
        }
    }
    m_panelSlot->setVisible(several);
}

QList<MyTermView *> TabPanes::broadcastTargets(MyTermView *from) const
{
    QList<MyTermView *> targets;
    // Exclusion works both ways: such a pane receives nothing, and typing in it is not passed on.
    if (isExcluded(from))
        return targets;
    // The switch for all tabs takes precedence and covers this tab too, whatever m_broadcast says.
    // Each pane is checked against the exclusions of its own tab, and views that are not inside a
    // TabPanes are passed over.
    if (m_tabs && m_tabs->broadcastAll()) {
        for (const QString &title : m_tabs->titles()) {
            TabPanes *tab = of(m_tabs->views().value(title));
            if (!tab)
                continue;
            for (MyTermView *pane : tab->panes()) {
                if (pane != from && !tab->isExcluded(pane))
                    targets.append(pane);
            }
        }
    } else if (m_broadcast) {
        for (MyTermView *pane : panes()) {
            if (pane != from && !isExcluded(pane))
                targets.append(pane);
        }
    }
    return targets;
}

void TabPanes::echo(MyTermView *from, const std::function<void(MyTermView *)> &input)
{
    // Input fed to a target makes its terminal emit the same signals, which land here again while
    // the outer call is running. The counter is shared by all tabs, because a target's handler may
    // belong to another TabPanes.
    if (echoDepth > 0)
        return;
    const QList<MyTermView *> targets = broadcastTargets(from);
    ++echoDepth;
    for (MyTermView *target : targets)
        input(target);
    --echoDepth;
}

void TabPanes::addPaneActions(QMenu *menu, MyTermView *pane)
{
    QPointer<MyTermView> target = pane;
    auto add = [&](const char *name, const QString &text, const QKeySequence &keys,
                   std::function<void()> action) {
        // An entry does nothing once its pane is gone, even those that act on the whole tab.
        QAction *entry = menu->addAction(text, this, [target, action = std::move(action)] {
            if (target)
                action();
        });
        entry->setObjectName(QString::fromLatin1(name));
        if (!keys.isEmpty())
            entry->setShortcut(keys);
        return entry;
    };
    menu->addSeparator();
    add("splitRightAction", i18n(QStringLiteral("向右拆分")),
        QKeySequence(QStringLiteral("Ctrl+Shift+D")),
        [this, target] { split(Qt::Horizontal, target); });
    add("splitDownAction", i18n(QStringLiteral("向下拆分")),
        QKeySequence(QStringLiteral("Ctrl+Shift+E")),
        [this, target] { split(Qt::Vertical, target); });
    // A local pane gets no such entry, since its plain split already opens a local shell.
    if (!pane->term()->isLocal()) {
        add("splitLocalAction", i18n(QStringLiteral("向右拆分本地终端")), {},
            [this, target] { split(Qt::Horizontal, target, true); });
    }
    if (panes().size() > 1) {
        add("zoomPaneAction",
            m_zoomed ? i18n(QStringLiteral("还原窗格")) : i18n(QStringLiteral("放大窗格")),
            QKeySequence(QStringLiteral("Ctrl+Shift+Z")), [this, target] {
                // Zoom enlarges the focused pane, so the pane the menu belongs to must have the
                // focus first.
                if (target != m_focused) {
                    target->focusTerminal();
                    setFocusedPane(target);
                }
                setZoomed(!m_zoomed);
            });
    }
    add("closePaneAction", i18n(QStringLiteral("关闭窗格")),
        QKeySequence(QStringLiteral("Ctrl+Shift+W")), [this, target] { closePane(target); });
    menu->addSeparator();
    QAction *tab = add("broadcastTabAction", i18n(QStringLiteral("输入到此标签页的所有窗格")), {},
                       [this] { setBroadcast(!m_broadcast); });
    tab->setCheckable(true);
    // Check marks show the state at the time the menu is filled; they are not updated from the
    // broadcast signals.
    tab->setChecked(m_broadcast);
    if (m_tabs) {
        QPointer<ItermState> tabs = m_tabs;
        QAction *all =
            add("broadcastAllAction", i18n(QStringLiteral("输入到所有标签页")), {}, [tabs] {
                if (tabs)
                    tabs->setBroadcastAll(!tabs->broadcastAll());
            });
        all->setCheckable(true);
        all->setChecked(m_tabs->broadcastAll());
    }
    QAction *out = add("excludePaneAction", i18n(QStringLiteral("此窗格不接收广播输入")), {},
                       [this, target] { setExcluded(target, !isExcluded(target)); });
    out->setCheckable(true);
    out->setChecked(isExcluded(pane));
}

QJsonObject TabPanes::layout(const std::function<QJsonObject(const MyTermView *)> &leaf) const
{
    std::function<QJsonObject(QWidget *)> walk = [&](QWidget *w) {
        if (auto *pane = qobject_cast<MyTermView *>(w))
            return leaf(pane);
        QJsonObject node;
        auto *splitter = qobject_cast<QSplitter *>(w);
        if (!splitter)
            return node;
        node.insert(kSplit, splitter->orientation() == Qt::Horizontal ? kRight : kDown);
        QJsonArray sizes;
        QJsonArray children;
        // While zoomed, the live sizes would store hidden panes as 0, so the sizes from before the
        // zoom are written instead.
        const QList<int> now = m_sizesBeforeZoom.contains(splitter)
                                   ? m_sizesBeforeZoom.value(splitter)
                                   : splitter->sizes();
        for (int i = 0; i < splitter->count(); ++i) {
            sizes.append(now.value(i));
            children.append(walk(splitter->widget(i)));
        }
        node.insert(kSizes, sizes);
        node.insert(kPanes, children);
        return node;
    };
    return m_root ? walk(m_root) : QJsonObject();
}

QWidget *TabPanes::build(const QJsonObject &node,
                         const std::function<MyTermView *(const QJsonObject &)> &make,
                         MyTermView *first, bool &firstUsed)
{
    // A node without a split is a leaf. The first leaf reached takes the pane the tab already has
    // and make() is not called for it; later leaves are created by make(), and one that yields
    // nullptr is left out.
    if (!node.contains(kSplit)) {
        if (!firstUsed) {
            firstUsed = true;
            return first;
        }
        MyTermView *pane = make(node);
        if (pane)
            adopt(pane);
        return pane;
    }
    QSplitter *splitter =
        newSplitter(node.value(kSplit).toString() == kDown ? Qt::Vertical : Qt::Horizontal);
    QList<int> sizes;
    const QJsonArray children = node.value(kPanes).toArray();
    const QJsonArray stored = node.value(kSizes).toArray();
    for (qsizetype i = 0; i < children.size(); ++i) {
        if (QWidget *child = build(children.at(i).toObject(), make, first, firstUsed)) {
            splitter->addWidget(child);
            child->show();
            // A missing size or one below 1 becomes 1, so that no restored pane starts with zero
            // room: stored sizes 0 and 400 are applied as 1 and 400.
            sizes.append(std::max(1, stored.at(i).toInt(1)));
        }
    }
    // Panes that could not be made may leave one child or none, and then no splitter is needed.
    // The child is detached first, as deleting the splitter would delete it too.
    if (splitter->count() < 2) {
        QWidget *only = splitter->count() ? splitter->widget(0) : nullptr;
        if (only)
            only->setParent(nullptr);
        delete splitter;
        return only;
    }
    splitter->setSizes(sizes);
    return splitter;
}

void TabPanes::restoreLayout(const QJsonObject &layout,
                             const std::function<MyTermView *(const QJsonObject &)> &make)
{
    const QList<MyTermView *> now = panes();
    // Only a tab that still has its single pane is rebuilt, and a layout without a split has
    // nothing to add to it.
    if (now.size() != 1 || !layout.contains(kSplit))
        return;
    MyTermView *first = now.first();
    m_areaLayout->removeWidget(first);
    m_root = nullptr;
    bool firstUsed = false;
    QWidget *root = build(layout, make, first, firstUsed);
    // The existing pane cannot get lost: any leaf in the layout would have taken it first, and
    // with no leaf at all build() returns nullptr and the pane becomes the root again.
    setRoot(root ? root : first);
    updatePanels();
    updateMarkers();
    emit panesChanged();
}
