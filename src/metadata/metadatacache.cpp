/*
 * Stamps the items of the current run as used and trims the cache to its limits by removing
 * inactive items, oldest stamp first. trim() spares active items whatever their stamp, so the
 * stamps written by markActiveItemsUsed() count in later trims, once those items are inactive.
 */
#include "metadatacache.h"

#include <algorithm>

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

void MetadataCache::markActiveItemsUsed()
{
    const QList<Metadata *> cached = items();
    for (const Metadata *item : cached) {
        if (item->isActive())
            item->markUsed();
    }
}

void MetadataCache::trim(qint64 maxEntries, qint64 maxBytes)
{
    struct Held
    {
        Metadata *item;
        Metadata::Footprint footprint;
        QDateTime lastUse;
    };
    QList<Held> unused;
    Metadata::Footprint total;
    const QList<Metadata *> cached = items();
    for (Metadata *item : cached) {
        const Metadata::Footprint footprint = item->footprint();
        total.entries += footprint.entries;
        total.bytes += footprint.bytes;
        // Active items add to the total but are no candidates, so the cache can stay above its
        // limits when they alone exceed them.
        if (!item->isActive())
            unused.append({ item, footprint, item->lastUse() });
    }
    std::sort(unused.begin(), unused.end(), [](const Held &lhs, const Held &rhs) {
        return lhs.lastUse < rhs.lastUse;
    });
    for (const Held &held : std::as_const(unused)) {
        if (total.entries <= maxEntries && total.bytes <= maxBytes)
            break;
        if (!removeItem(held.item->checksum()))
            continue;
        // Only a removal that succeeded lowers the total; after a failed one the loop goes on to
        // the next oldest item.
        total.entries -= held.footprint.entries;
        total.bytes -= held.footprint.bytes;
    }
}

} // namespace Karvo
