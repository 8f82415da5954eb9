#ifndef KARVO_METADATACACHE_H
#define KARVO_METADATACACHE_H

#include "genericdatacache.h"
#include "metadata.h"

namespace Karvo {

// The cache of repository metadata directories.
class MetadataCache : public GenericDataCache<Metadata>
{
public:
    MetadataCache();
    explicit MetadataCache(const QString &path);
};

} // namespace Karvo

#endif // KARVO_METADATACACHE_H
