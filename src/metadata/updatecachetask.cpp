/*
 * Brings the cache up to date after a run: new items are registered first, then obsolete ones
 * removed, use marked, size trimmed and the result synced. The table of updates is shared with its
 * owner and loses just the items that the cache took over. A failed registration skips the removal
 * and trimming, but still syncs.
 */
#include "updatecachetask.h"

#include "cachetaskexception.h"
#include "metadatacache.h"
#include "metadatajobhelpers_p.h"

#include <QCoreApplication>

namespace Karvo {

namespace {

CacheTaskException cacheFailure(const MetadataCache &cache)
{
    return CacheTaskException(cache.errorString() + QLatin1Char(' ')
        + QCoreApplication::translate("Karvo::MetadataJob",
            "Clearing the cache directory and restarting the application may solve this."));
}

} // namespace

UpdateCacheTask::UpdateCacheTask(MetadataCache *cache, QHash<QString, Metadata *> *updates)
    : m_cache(cache)
    , m_updates(updates)
{
}

void UpdateCacheTask::doTask(QPromise<void> &promise)
{
    QStringList registered;
    bool failed = false;
    for (auto it = m_updates->cbegin(); it != m_updates->cend(); ++it) {
        Metadata *item = it.value();
        if (!m_cache->registerItem(item, true, MetadataCache::Move)) {
            failed = true;
            break;
        }
        item->setPersistentRepositoryPath(item->repository().url());
        registered.append(it.key());
    }
    // Removing a key inside the loop above would invalidate its iterator. If the second of three
    // items fails, the first leaves the table and the other two stay.
    for (const QString &key : std::as_const(registered))
        m_updates->remove(key);

    if (failed) {
        // Built before sync(), so the text reported is that of the failed registration.
        const CacheTaskException failure = cacheFailure(*m_cache);
        m_cache->sync();
        promise.setException(failure);
        return;
    }

    const QList<Metadata *> obsolete = m_cache->obsoleteItems();
    for (const Metadata *item : obsolete)
        m_cache->removeItem(item->checksum());

    // The cache holds no more than one run's meta data may come to; only new
    // items make it grow.
    m_cache->markActiveItemsUsed();
    if (!registered.isEmpty())
        m_cache->trim(MaxRunMetaDataEntries, MaxRunMetaDataSize);
    if (!m_cache->sync())
        promise.setException(cacheFailure(*m_cache));
}

} // namespace Karvo
