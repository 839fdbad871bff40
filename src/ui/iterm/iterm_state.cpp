/*
 * Keeps the record of open tabs and announces changes to it by signals. A tab is known by its
 * title, which ties together the ordered list, the view map and the activity set, so a rename has
 * to move all of them together. Members are written before the signals go out, so a slot that
 * reads back sees the new state.
 */
#include "ui/iterm/iterm_state.h"

#include "ui/iterm/tab_panes.h"
#include "ui/iterm/tab_session_view.h"

ItermState::ItermState(QObject *parent)
    : QObject(parent)
{
    // The "normal" entry stands for "no tab": an empty view.
    m_views.insert(normalTitle, new QWidget);
}

ItermState::~ItermState()
{
    for (const QPointer<QWidget> &view : std::as_const(m_views)) {
        // A tab's view is its focused pane; the tab is the panes around it.
        QWidget *tab = view ? TabPanes::of(view) : nullptr;
        if (!tab)
            tab = view;
        // A view with a parent is left to that parent. If two entries lead to the same tab,
        // deleting it clears the second QPointer, so nothing is deleted twice.
        if (tab && !tab->parent())
            delete tab;
    }
}

void ItermState::setTitles(const QStringList &titles)
{
    if (m_titles == titles)
        return;
    m_titles = titles;
    emit titlesChanged();
}

void ItermState::setView(const QString &title, QWidget *view)
{
    // A replaced view is not deleted: when focus moves within a tab, the old pane still lives in
    // its TabPanes.
    m_views.insert(title, view);
    emit viewsChanged();
}

void ItermState::removeView(const QString &title)
{
    if (m_views.remove(title) > 0)
        emit viewsChanged();
}

void ItermState::setCurrentTitle(const QString &title)
{
    if (m_currentTitle == title)
        return;
    m_currentTitle = title;
    emit currentTitleChanged(m_currentTitle);
}

void ItermState::setActivity(const QString &title, bool active)
{
    if (m_activity.contains(title) == active)
        return;
    if (active)
        m_activity.insert(title);
    else
        m_activity.remove(title);
    emit activityChanged(title, active);
}

void ItermState::renameTitle(const QString &from, const QString &to)
{
    const qsizetype at = m_titles.indexOf(from);
    if (at < 0 || from == to || m_views.contains(to) || to == normalTitle)
        return;
    m_views.insert(to, m_views.take(from));
    if (m_activity.remove(from))
        m_activity.insert(to);
    m_titles[at] = to;
    if (m_currentTitle == from)
        m_currentTitle = to;
    // Emitted only once titles, views, activity and current title all agree.
    emit viewsChanged();
    emit titlesChanged();
    if (m_currentTitle == to)
        emit currentTitleChanged(m_currentTitle);
}

TermInfo *ItermState::termInfo(const QString &title) const
{
    // The map also holds the "normal" view, so the title must be in the list too.
    if (!m_titles.contains(title))
        return nullptr;
    auto *session = dynamic_cast<TabSessionView *>(m_views.value(title).data());
    return session ? session->termInfo() : nullptr;
}

void ItermState::setBroadcastAll(bool on)
{
    if (m_broadcastAll == on)
        return;
    m_broadcastAll = on;
    emit broadcastAllChanged(on);
}
