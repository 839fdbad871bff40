#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

class TermInfo;

// The open terminal tabs: their titles in order, the view of each and the tab
// shown. Each session keeps its own side-panel state (TermInfo).
class ItermState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList titles READ titles NOTIFY titlesChanged)
    Q_PROPERTY(
        QString currentTitle READ currentTitle WRITE setCurrentTitle NOTIFY currentTitleChanged)
    Q_PROPERTY(bool broadcastAll READ broadcastAll WRITE setBroadcastAll NOTIFY broadcastAllChanged)
public:
    static inline const QString normalTitle = QStringLiteral("normal");

    explicit ItermState(QObject *parent = nullptr);
    ~ItermState() override;

    const QStringList &titles() const { return m_titles; }
    void setTitles(const QStringList &titles);

    const QMap<QString, QPointer<QWidget>> &views() const { return m_views; }
    void setView(const QString &title, QWidget *view);
    void removeView(const QString &title);

    QString currentTitle() const { return m_currentTitle; }
    void setCurrentTitle(const QString &title);

    // The state of the session shown under title, or nullptr when no open
    // session has that title.
    TermInfo *termInfo(const QString &title) const;

    // Tabs that printed output while another tab was shown.
    bool hasActivity(const QString &title) const { return m_activity.contains(title); }
    void setActivity(const QString &title, bool active);

    // Gives the tab `from` the title `to` (free, not "normal"), keeping its
    // place, view and activity.
    void renameTitle(const QString &from, const QString &to);

    // Typing goes into every pane of every tab (but the panes left out).
    bool broadcastAll() const { return m_broadcastAll; }
    void setBroadcastAll(bool on);

signals:
    void titlesChanged();
    void viewsChanged();
    void currentTitleChanged(const QString &title);
    void activityChanged(const QString &title, bool active);
    void broadcastAllChanged(bool on);

private:
    QStringList m_titles;
    QMap<QString, QPointer<QWidget>> m_views;
    QString m_currentTitle = normalTitle;
    QSet<QString> m_activity;
    bool m_broadcastAll = false;
};
