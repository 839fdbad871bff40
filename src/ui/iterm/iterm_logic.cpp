/*
 * Opens, selects, renames, moves and closes terminal tabs by changing the shared ItermState, whose
 * signals let the page follow. Tabs are identified by title: titles() holds their order in the
 * strip and views() the widget of each. Selecting always goes through addTermsTitle, which also
 * clears the activity mark and moves the keyboard focus. Titles must therefore stay unique, which
 * uniqueTitle sees to.
 */
#include "ui/iterm/iterm_logic.h"

#include "ui/iterm/tab_panes.h"
#include "ui/iterm/tab_session_view.h"
#include "ui/term_view/my_term_view.h"

#include <algorithm>

ItermLogic::ItermLogic(QObject *parent)
    : Controller(parent)
    , m_state(new ItermState(this))
{}

void ItermLogic::addTermsTitle(const QString &title)
{
    // A title already in the strip keeps its place, so selecting a tab does not reorder the
    // others.
    if (!m_state->titles().contains(title)) {
        QStringList titles = m_state->titles();
        titles.prepend(title);
        m_state->setTitles(titles);
    }
    m_state->setCurrentTitle(title);
    m_state->setActivity(title, false);
    QWidget *view = m_state->views().value(title);
    if (!view)
        return;
    if (auto *session = dynamic_cast<TabSessionView *>(view))
        session->focusTerminal();
    else
        view->setFocus(Qt::OtherFocusReason);
}

void ItermLogic::closeTerm(const QString &title)
{
    QStringList titles = m_state->titles();
    const qsizetype position = titles.indexOf(title);
    if (position < 0)
        return;
    // Held here because removeView drops the entry before the widget is deleted at the end.
    QPointer<QWidget> view = m_state->views().value(title);
    // The tab's view is its focused pane; every pane of the tab goes with it.
    if (TabPanes *panes = view ? TabPanes::of(view) : nullptr) {
        for (MyTermView *pane : panes->panes())
            pane->stopMonitor();
        view = panes;
    } else if (auto *session = dynamic_cast<TabSessionView *>(view.data())) {
        session->stopMonitor();
    }

    titles.removeAt(position);
    m_state->setActivity(title, false);
    m_state->setTitles(titles);
    m_state->removeView(title);
    if (titles.isEmpty())
        m_state->setCurrentTitle(ItermState::normalTitle);
    else
        addTermsTitle(titles.at(position > 0 ? position - 1 : 0));

    // A closed tab ends its session: nothing is left running out of sight.
    if (view)
        view->deleteLater();
}

void ItermLogic::switchTab(int step)
{
    const QStringList titles = m_state->titles();
    if (titles.isEmpty())
        return;
    const qsizetype current = titles.indexOf(m_state->currentTitle());
    const qsizetype n = titles.size();
    // The remainder of a negative number is negative in C++, hence the added n. With three tabs,
    // going left from the first gives (-1 % 3 + 3) % 3 = 2, the last. When the current title is
    // not in the strip, the first tab is chosen.
    const qsizetype next = current < 0 ? 0 : ((current + step) % n + n) % n;
    addTermsTitle(titles.at(next));
}

void ItermLogic::sendCommandToAll(const QString &text)
{
    const QStringList titles = m_state->titles();
    for (const QString &title : titles) {
        // views() gives one widget per tab, so a split tab gets the command once, in its focused
        // pane.
        if (auto *session = dynamic_cast<TabSessionView *>(m_state->views().value(title).data()))
            session->sendCommand(text);
    }
}

void ItermLogic::closeCurrentTerm()
{
    if (m_state->currentTitle() != ItermState::normalTitle)
        closeTerm(m_state->currentTitle());
}

QString ItermLogic::uniqueTitle(const QString &base, const QString &except) const
{
    const auto &views = m_state->views();
    // Checked against views() rather than titles(), as only views() holds the placeholder. With
    // "a" and "a(1)" taken, base "a" becomes "a(2)".
    auto taken = [&](const QString &t) { return t != except && views.contains(t); };
    if (!taken(base))
        return base;
    // The placeholder entry guarantees a free number below views.size() + 1.
    for (qsizetype n = 1; n < views.size() + 1; ++n) {
        const QString candidate = QStringLiteral("%1(%2)").arg(base).arg(n);
        if (!taken(candidate))
            return candidate;
    }
    return base;
}

QString ItermLogic::renameTab(const QString &title, const QString &wanted)
{
    // Line breaks and repeated blanks are reduced to single spaces, and a wanted title of blanks
    // only leaves the old one.
    const QString base = wanted.simplified();
    if (base.isEmpty() || !m_state->titles().contains(title))
        return title;
    // "normal" (the placeholder for "no tab") is taken, so it is never given.
    const QString next = uniqueTitle(base, title);
    m_state->renameTitle(title, next);
    return next;
}

void ItermLogic::moveTab(const QString &title, int to)
{
    QStringList titles = m_state->titles();
    const qsizetype from = titles.indexOf(title);
    if (from < 0)
        return;
    // The title was found, so the list is not empty and the upper bound is at least 0.
    titles.move(from, std::clamp<qsizetype>(to, 0, titles.size() - 1));
    m_state->setTitles(titles);
}

void ItermLogic::noteOutput(const QString &title)
{
    if (title != m_state->currentTitle() && m_state->titles().contains(title))
        m_state->setActivity(title, true);
}
