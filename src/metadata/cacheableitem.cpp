/*
 * Keeps the item's path and defines the pure virtual destructor, which derived destructors still
 * call.
 */
#include "cacheableitem.h"

namespace Karvo {

CacheableItem::CacheableItem(const QString &path)
    : m_path(path)
{
}

CacheableItem::~CacheableItem() = default;

QString CacheableItem::path() const
{
    return m_path;
}

void CacheableItem::setPath(const QString &path)
{
    m_path = path;
}

} // namespace Karvo
