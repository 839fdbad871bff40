/*
 * Opens, selects, closes and cycles terminal tabs by changing ItermState, whose signals make the
 * page follow. Titles are the keys throughout: they give the order of the strip and look up each
 * view. switchTab and closeTerm both select through addTermsTitle, so focus moves in one place.
 */
#include "ui/iterm/iterm_logic.h"

#include "ui/iterm/tab_session_view.h"

ItermLogic::ItermLogic(QObject *parent)
    : Controller(parent)
    , m_state(new ItermState(this))
{}

void ItermLogic::addTermsTitle(const QString &title)
{
    if (!m_state->titles().contains(title)) {
        QStringList titles = m_state->titles();
        titles.prepend(title);
        m_state->setTitles(titles);
    }
    m_state->setCurrentTitle(title);
    // Looked up after the title change, whose signal lets the page put the view on screen before
    // it receives the focus.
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
    // Held here because removeView drops the map's entry, while the view is still needed at the
    // end.
    QPointer<QWidget> view = m_state->views().value(title);
    if (auto *session = dynamic_cast<TabSessionView *>(view.data()))
        session->stopMonitor();

    titles.removeAt(position);
    m_state->setTitles(titles);
    m_state->removeView(title);
    // With tabs A, B, C, closing B (position 1) selects A at index 0; closing A selects B, which
    // has moved to index 0.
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
    // C++ keeps the sign in %, hence the added n: with three tabs, current 0 and step -1 give -1,
    // then 2, the last tab. An unknown current title starts at the first tab.
    const qsizetype next = current < 0 ? 0 : ((current + step) % n + n) % n;
    addTermsTitle(titles.at(next));
}

void ItermLogic::sendCommandToAll(const QString &text)
{
    const QStringList titles = m_state->titles();
    for (const QString &title : titles) {
        if (auto *session = dynamic_cast<TabSessionView *>(m_state->views().value(title).data()))
            session->sendCommand(text);
    }
}

void ItermLogic::closeCurrentTerm()
{
    if (m_state->currentTitle() != ItermState::normalTitle)
        closeTerm(m_state->currentTitle());
}
