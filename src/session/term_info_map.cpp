/*
 * Creates, fills and removes entries silently, except that removing an existing one emits
 * changed(); after setValue() the writer calls refresh().
 */
#include "session/term_info_map.h"

void TermInfoMap::ensureEntry(const QString &title)
{
    if (!m_entries.contains(title))
        m_entries.insert(title, QVariantMap());
}

void TermInfoMap::setValue(const QString &title, const QString &key, const QVariant &value)
{
    m_entries[title].insert(key, value);
}

void TermInfoMap::remove(const QString &title)
{
    if (m_entries.remove(title) > 0)
        emit changed(title);
}
