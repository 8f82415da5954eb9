#ifndef KARVO_UPDATECACHETASK_H
#define KARVO_UPDATECACHETASK_H

#include <metadata/abstracttask.h>

#include <QHash>

namespace Karvo {

class Metadata;
class MetadataCache;

// Moves a run's new metadata items into the cache, drops the items they make
// obsolete and writes the manifest. Registered items leave the table: the
// cache owns them then.
class UpdateCacheTask : public AbstractTask<void>
{
public:
    UpdateCacheTask(MetadataCache *cache, QHash<QString, Metadata *> *updates);

    void doTask(QPromise<void> &promise) override;

private:
    MetadataCache *m_cache;
    QHash<QString, Metadata *> *m_updates;
};

} // namespace Karvo

#endif // KARVO_UPDATECACHETASK_H
