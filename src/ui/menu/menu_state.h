/*
 * Holds the current menu key and announces changes to it, so that the code that switches pages and
 * the entries that draw the highlight need not know each other.
 */
#pragma once

#include <QObject>
#include <QString>

// The highlighted side-menu entry.
class MenuState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentMenu READ currentMenu WRITE setCurrentMenu NOTIFY currentMenuChanged)
public:
    using QObject::QObject;

    QString currentMenu() const { return m_currentMenu; }
    void setCurrentMenu(const QString &key)
    {
        // Setting "hosts" on a fresh object emits nothing, since that is the initial value.
        if (m_currentMenu == key)
            return;
        m_currentMenu = key;
        emit currentMenuChanged(m_currentMenu);
    }

signals:
    void currentMenuChanged(const QString &key);

private:
    QString m_currentMenu = QStringLiteral("hosts");
};
