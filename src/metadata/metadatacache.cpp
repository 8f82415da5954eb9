#include "metadatacache.h"

namespace Karvo {

namespace {

QString cacheType()
{
    return QStringLiteral("Metadata");
}

QString cacheVersion()
{
    return QStringLiteral("1.2.0");
}

} // namespace

MetadataCache::MetadataCache()
{
    setType(cacheType());
    setVersion(cacheVersion());
}

MetadataCache::MetadataCache(const QString &path)
    : GenericDataCache(path, cacheType(), cacheVersion())
{
}

} // namespace Karvo
