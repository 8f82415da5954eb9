/*
 * Steps an index through names fetched beforehand, so iterating sends no requests.
 */
#include "remotefileengineiterator.h"

namespace Karvo {

RemoteFileEngineIterator::RemoteFileEngineIterator(QDir::Filters filters,
        const QStringList &nameFilters, const QStringList &entries)
    : QAbstractFileEngineIterator(filters, nameFilters)
    , m_entries(entries)
{
}

bool RemoteFileEngineIterator::hasNext() const
{
    // The index starts at -1, before the first name. An empty list compares -1 < -1, so there is
    // no next entry.
    return m_index < m_entries.size() - 1;
}

QString RemoteFileEngineIterator::next()
{
    if (!hasNext())
        return QString();
    ++m_index;
    return currentFilePath();
}

QString RemoteFileEngineIterator::currentFileName() const
{
    return m_index >= 0 && m_index < m_entries.size() ? m_entries.at(m_index) : QString();
}

} // namespace Karvo
