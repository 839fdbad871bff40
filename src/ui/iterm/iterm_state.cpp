/*
 * Holds the titles, views and current title of the terminal tabs and signals their changes.
 * Setting an equal list or title emits nothing, which spares the page needless rebuilds. Views are
 * held as QPointer, so one deleted elsewhere reads as null.
 */
#include "ui/iterm/iterm_state.h"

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
        // A view with a parent is deleted by that parent; only those never placed in a window are
        // left to this object.
        if (view && !view->parent())
            delete view.data();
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
    // An earlier view under the same title is replaced in the map but not deleted.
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

TermInfo *ItermState::termInfo(const QString &title) const
{
    // Titles are checked first because the map also holds the "normal" entry, which is no session.
    if (!m_titles.contains(title))
        return nullptr;
    auto *session = dynamic_cast<TabSessionView *>(m_views.value(title).data());
    return session ? session->termInfo() : nullptr;
}
