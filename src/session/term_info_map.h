#pragma once

#include <QHash>
#include <QObject>
#include <QVariantMap>

// The per-session figures of the side panel and the monitor strip, keyed by
// tab title. Writers change values and then call refresh() so the views that
// read the entry repaint once per step rather than once per value.
class TermInfoMap : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool contains(const QString &title) const { return m_entries.contains(title); }
    QVariantMap entry(const QString &title) const { return m_entries.value(title); }
    QVariant value(const QString &title, const QString &key) const
    {
        return m_entries.value(title).value(key);
    }
    bool hasValue(const QString &title, const QString &key) const
    {
        auto it = m_entries.constFind(title);
        return it != m_entries.constEnd() && it->contains(key);
    }
    QStringList titles() const { return m_entries.keys(); }

    // Puts an empty entry under the title when it has none.
    void ensureEntry(const QString &title);
    // Sets one value; creates the entry when missing.
    void setValue(const QString &title, const QString &key, const QVariant &value);
    void remove(const QString &title);

    // Tells the readers of the entry that it changed.
    void refresh(const QString &title) { emit changed(title); }

signals:
    void changed(const QString &title);

private:
    QHash<QString, QVariantMap> m_entries;
};
