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

    // Marks the items the current run uses used now.
    void markActiveItemsUsed();
    // Removes the items the current run does not use, least recently used
    // first, while the items together hold more than maxEntries entries or
    // maxBytes bytes (Metadata::footprint). An item that cannot be removed
    // stays, with a warning.
    void trim(qint64 maxEntries, qint64 maxBytes);
};

} // namespace Karvo

#endif // KARVO_METADATACACHE_H
