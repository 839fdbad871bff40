/*
 * Shows the terminal tabs: a strip of titles above a stack that holds the current tab's terminals
 * or an empty state with a connect button. The page keeps no tab order of its own. Clicks, drops
 * and shortcuts call ItermLogic or the current TabPanes, and the signals of ItermState bring the
 * result back to refresh, rebuildTabs and highlightCurrent. watchOutput also listens to the
 * terminal models, so that output in a tab out of sight marks its title.
 */
#include "ui/iterm/iterm_page.h"

#include "core/controller_registry.h"
#include "core/translator.h"
#include "ui/common/flow_layout.h"
#include "ui/common/lottie_view.h"
#include "ui/frame/title_bar.h"
#include "ui/iterm/iterm_logic.h"
#include "ui/iterm/tab_panes.h"
#include "ui/iterm/terms_title.h"
#include "ui/menu/menu_logic.h"
#include "ui/terminal/terminal_widget.h"
#include "vt/terminal_model.h"

#include <QPushButton>

namespace {

// How long after a size change a terminal's output is taken for a redraw. Output 200 ms after the
// resize is ignored, output 700 ms after it marks the tab.
constexpr qint64 kRedrawAfterResizeMs = 500;

} // namespace
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

ItermPage::ItermPage(QWidget *parent)
    : QWidget(parent)
    , m_logic(findController<ItermLogic>())
    , m_emptyState(new QWidget(this))
    , m_connect(new QPushButton(m_emptyState))
    , m_strip(new QWidget(this))
    , m_stripLayout(new FlowLayout(2, 5, m_strip))
    , m_stack(new QStackedLayout)
{
    setObjectName(QStringLiteral("itermPage"));
    m_strip->setObjectName(QStringLiteral("tabStrip"));
    // 100 points stay free at the right end of the strip.
    m_stripLayout->setContentsMargins(8, 4, 100, 4);
    auto *page = new QVBoxLayout(this);
    // The window's drag strip lies over the top of every page; the tabs start
    // below it so that it never takes their clicks.
    page->setContentsMargins(0, TitleBar::barHeight, 0, 0);
    page->setSpacing(0);
    page->addWidget(m_strip);
    page->addLayout(m_stack, 1);
    m_emptyState->setObjectName(QStringLiteral("itermEmptyState"));
    auto *animation = new LottieView(QStringLiteral("static/img/normal_host.json"), m_emptyState);
    animation->setObjectName(QStringLiteral("itermEmptyAnimation"));
    animation->setFixedSize(240, 180);
    m_connect->setObjectName(QStringLiteral("itermConnect"));
    m_connect->setCursor(Qt::PointingHandCursor);
    m_connect->setMinimumSize(120, 34);
    m_connect->setStyleSheet(QStringLiteral(
        "QPushButton { background: #2e7d32; color: white; border: none; border-radius: 6px;"
        " padding: 6px 22px; font-weight: 600; }"
        "QPushButton:hover { background: #388e3c; }"
        "QPushButton:pressed { background: #1b5e20; }"));
    connect(m_connect, &QPushButton::clicked, this, [] {
        if (auto *menu = findController<MenuLogic>())
            menu->showHosts();
    });
    auto *emptyLayout = new QVBoxLayout(m_emptyState);
    emptyLayout->addStretch();
    emptyLayout->addWidget(animation, 0, Qt::AlignHCenter);
    emptyLayout->addSpacing(12);
    emptyLayout->addWidget(m_connect, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_emptyState);

    retranslate();
    connect(&Translator::instance(), &Translator::localeChanged, this, &ItermPage::retranslate);
    // The page also works without the controller: it then shows the empty state, and the shortcuts
    // do nothing.
    if (m_logic) {
        connect(m_logic->state(), &ItermState::currentTitleChanged, this, &ItermPage::refresh);
        // The shown widget depends on both the current title and the views, and either can change
        // without the other.
        connect(m_logic->state(), &ItermState::viewsChanged, this, &ItermPage::refresh);
        connect(m_logic->state(), &ItermState::titlesChanged, this, &ItermPage::rebuildTabs);
        connect(m_logic->state(), &ItermState::currentTitleChanged, this,
                &ItermPage::highlightCurrent);
        // Only the tab concerned is updated, so output in the background does not rebuild the
        // strip.
        connect(m_logic->state(), &ItermState::activityChanged, this,
                [this](const QString &title, bool active) {
                    for (TermsTitle *tab : std::as_const(m_tabs)) {
                        if (tab->title() == title)
                            tab->setActivity(active);
                    }
                });
        // Running this often is harmless, since models already watched are skipped.
        connect(m_logic->state(), &ItermState::viewsChanged, this, &ItermPage::watchOutput);
        connect(m_logic->state(), &ItermState::currentTitleChanged, this, &ItermPage::watchOutput);
    }
    // The signals report later changes only; tabs that were open before the page was built are
    // picked up here.
    rebuildTabs();
    refresh();
    addTabKeys();
}

ItermPage::~ItermPage()
{
    // The views are children and outlive the members: their terminals must
    // not reach the page's bookkeeping while QWidget deletes them.
    for (QObject *model : std::as_const(m_watched))
        disconnect(model, nullptr, this, nullptr);
}

void ItermPage::addTabKeys()
{
    // The terminal lets exactly these keys through to the window (see
    // TerminalWidget::isWindowKey); they act while the page has the focus.
    auto add = [this](const QList<QKeySequence> &keys, auto action) {
        // The page owns its shortcuts, so they need no member and go away with it.
        auto *shortcut = new QShortcut(this);
        shortcut->setKeys(keys);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    add({QKeySequence(Qt::CTRL | Qt::Key_Tab)}, [this] {
        if (m_logic)
            m_logic->switchTab(1);
    });
    // Shift+Tab can arrive as Backtab, with or without Shift still reported, so all three forms
    // are bound to the same step.
    add({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
         QKeySequence(Qt::CTRL | Qt::Key_Backtab)},
        [this] {
            if (m_logic)
                m_logic->switchTab(-1);
        });
    add({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W)}, [this] {
        // A pane at a time; the tab goes with its last one.
        if (TabPanes *panes = currentPanes())
            panes->closePane();
        else if (m_logic)
            m_logic->closeCurrentTerm();
    });
    add({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)}, [this] {
        if (TabPanes *panes = currentPanes())
            panes->split(Qt::Horizontal);
    });
    add({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)}, [this] {
        if (TabPanes *panes = currentPanes())
            panes->split(Qt::Vertical);
    });
    add({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}, [this] {
        if (TabPanes *panes = currentPanes())
            panes->setZoomed(!panes->zoomed());
    });
    const QList<std::pair<Qt::Key, TabPanes::Direction>> moves{
        {Qt::Key_Left, TabPanes::Direction::Left},
        {Qt::Key_Right, TabPanes::Direction::Right},
        {Qt::Key_Up, TabPanes::Direction::Up},
        {Qt::Key_Down, TabPanes::Direction::Down},
    };
    // Each of the four shortcuts keeps its own copy of the direction, as the loop variable is gone
    // when the key is pressed.
    for (const auto &[key, direction] : moves) {
        add({QKeySequence(Qt::ALT | key)}, [this, direction] {
            if (TabPanes *panes = currentPanes())
                panes->moveFocus(direction);
        });
    }
}

// Null when no tab is open, which every caller has to test. Ctrl+Shift+W then falls back to
// closing the tab as a whole.
TabPanes *ItermPage::currentPanes() const
{
    if (!m_logic || m_logic->state()->currentTitle() == ItermState::normalTitle)
        return nullptr;
    return TabPanes::of(m_logic->state()->views().value(m_logic->state()->currentTitle()));
}

bool ItermPage::showsEmptyState() const
{
    return m_stack->currentWidget() == m_emptyState;
}

void ItermPage::retranslate()
{
    m_connect->setText(i18n(QStringLiteral("连接")));
}

void ItermPage::refresh()
{
    ItermState *state = m_logic ? m_logic->state() : nullptr;
    QWidget *view = nullptr;
    if (state && state->currentTitle() != ItermState::normalTitle)
        view = state->views().value(state->currentTitle()).data();
    // The tab's view is its focused pane; the page shows all its panes.
    if (TabPanes *panes = TabPanes::of(view))
        view = panes;
    // Taking a widget out of the layout does not delete it, so the session of a tab that is left
    // goes on. The stack thus holds the empty state and at most one tab's widget.
    if (m_shownView && m_shownView != view)
        m_stack->removeWidget(m_shownView);
    m_shownView = view;
    if (view) {
        if (m_stack->indexOf(view) < 0)
            m_stack->addWidget(view);
        m_stack->setCurrentWidget(view);
    } else {
        m_stack->setCurrentWidget(m_emptyState);
    }
}

// Builds the strip anew from titles() instead of patching it, so each tab's index matches its
// position in that list. Everything a tab displays beyond its title must be set again here.
void ItermPage::rebuildTabs()
{
    for (TermsTitle *tab : std::as_const(m_tabs)) {
        m_stripLayout->removeWidget(tab);
        // Deleted later because a tab's own signal can lead here: closeRequested calls closeTerm,
        // which changes the titles while that tab is still emitting.
        tab->deleteLater();
    }
    m_tabs.clear();
    if (!m_logic)
        return;
    const QStringList titles = m_logic->state()->titles();
    for (int i = 0; i < titles.size(); ++i) {
        auto *tab = new TermsTitle(titles[i], i, m_strip);
        // Hovering is enough to select a tab. The first test matters because addTermsTitle would
        // add an unknown title as a new tab, and a widget awaiting deletion may still carry the
        // title of a closed one. The second avoids taking the focus again for the tab already
        // shown.
        connect(tab, &TermsTitle::hovered, this, [this](const QString &title) {
            if (m_logic->state()->titles().contains(title) &&
                m_logic->state()->currentTitle() != title)
                m_logic->addTermsTitle(title);
        });
        connect(tab, &TermsTitle::closeRequested, this,
                [this](const QString &title) { m_logic->closeTerm(title); });
        connect(tab, &TermsTitle::renameRequested, this,
                [this](const QString &title, const QString &wanted) {
                    m_logic->renameTab(title, wanted);
                });
        connect(tab, &TermsTitle::dropped, this, &ItermPage::dropTab);
        // The mark lives in the state, so it survives the rebuild.
        tab->setActivity(m_logic->state()->hasActivity(titles[i]));
        m_stripLayout->addWidget(tab);
        // A child created under a parent that is already visible starts hidden.
        tab->show();
        m_tabs.append(tab);
    }
    m_strip->setVisible(!titles.isEmpty());
    m_strip->updateGeometry();
    // The new widgets do not know yet which of them is current, and a change of titles alone need
    // not change the current one.
    highlightCurrent();
}

void ItermPage::highlightCurrent()
{
    const QString current = m_logic ? m_logic->state()->currentTitle() : QString();
    for (TermsTitle *tab : std::as_const(m_tabs))
        tab->setCurrent(tab->title() == current);
}

void ItermPage::dropTab(const QString &title, const QPoint &globalPos)
{
    // The tab dropped on takes the dragged one's place; beyond the last tab
    // (on the same row) it goes to the end, before the first to the front.
    const QPoint at = m_strip->mapFromGlobal(globalPos);
    int target = -1;
    for (TermsTitle *tab : std::as_const(m_tabs)) {
        const QRect r = tab->geometry();
        if (r.contains(at)) {
            // Moving takes the tab out first and inserts it at this index. With A, B, C, dropping
            // A on C gives B, C, A, and dropping C on A gives C, A, B.
            target = tab->index();
            break;
        }
    }
    // The strip can wrap, so the accepted height runs from the top of the first tab to the bottom
    // of the last. With three tabs, a drop left of the first gives 0 and one right of the last
    // gives 2; above or below the strip's tabs the order stays as it is.
    if (target < 0 && !m_tabs.isEmpty() && at.y() >= m_tabs.first()->geometry().top() &&
        at.y() <= m_tabs.last()->geometry().bottom())
        target = at.x() < m_tabs.first()->geometry().left() ? 0 : int(m_tabs.size()) - 1;
    if (target >= 0)
        m_logic->moveTab(title, target);
}

// Connects to each terminal model once and turns its output into noteOutput calls, which ignore
// the current tab. It runs again when views or the current tab change and then adds only models
// not seen before.
void ItermPage::watchOutput()
{
    if (!m_logic)
        return;
    // Every terminal of every tab (a tab may show several), watched once.
    const auto &views = m_logic->state()->views();
    for (auto it = views.cbegin(); it != views.cend(); ++it) {
        QWidget *view = it.value();
        if (!view || it.key() == ItermState::normalTitle)
            continue;
        // From the container the search below reaches all panes, not just the focused one.
        if (TabPanes *panes = TabPanes::of(view))
            view = panes;
        for (TerminalWidget *terminal : view->findChildren<TerminalWidget *>()) {
            TerminalModel *model = terminal->model();
            if (!model || m_watched.contains(model))
                continue;
            m_watched.insert(model);
            // The set holds bare addresses. An entry left behind would make a later model at the
            // same address look watched already.
            connect(model, &QObject::destroyed, this, [this, model] { m_watched.remove(model); });
            // A shell redraws its line when its terminal changes size (any
            // tab's does when the window does): that is not news.
            connect(model, &TerminalModel::sizeChanged, this,
                    [this, model] { m_resizedAt[model].start(); });
            connect(
                model, &TerminalModel::contentChanged, this,
                [this, model, view = QPointer<QWidget>(view)] {
                    // A terminal that was never resized has no entry, so its output counts at
                    // once. Each further resize starts its timer afresh.
                    const auto resized = m_resizedAt.constFind(model);
                    if (resized != m_resizedAt.cend() && resized->elapsed() < kRedrawAfterResizeMs)
                        return;
                    // The guarded pointer turns null when the tab's widget is deleted, even if its
                    // model still reports a change.
                    if (!view || !m_logic)
                        return;
                    // Looked up by view: the tab may have been renamed.
                    const auto &now = m_logic->state()->views();
                    for (auto v = now.cbegin(); v != now.cend(); ++v) {
                        // The captured widget is the container of a split tab, whereas the state
                        // holds its focused pane, so the pane's container is compared too. The
                        // first match ends the search, as a widget belongs to one tab.
                        if (v.value() == view || (v.value() && TabPanes::of(v.value()) == view)) {
                            m_logic->noteOutput(v.key());
                            return;
                        }
                    }
                });
        }
    }
}
