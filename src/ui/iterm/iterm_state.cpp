#include "ui/iterm/iterm_state.h"

ItermState::ItermState(QObject *parent)
    : QObject(parent)
{
    // The "normal" entry stands for "no tab": an empty view.
    m_views.insert(normalTitle, new QWidget);
}

ItermState::~ItermState()
{
    for (const QPointer<QWidget> &view : std::as_const(m_views)) {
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

void ItermState::updateTermInfo(const QString &title, const QVariantMap &values)
{
    QVariantMap &entry = m_termInfo[title];
    for (auto it = values.begin(); it != values.end(); ++it)
        entry.insert(it.key(), it.value());
    emit termInfoChanged(title);
}

void ItermState::removeTermInfo(const QString &title)
{
    if (m_termInfo.remove(title) > 0)
        emit termInfoChanged(title);
}
