/*
 * Keeps a set of typed items on disk between runs and hands out pointers to them while it is
 * valid. initialize() creates the directory, takes the lock and reads the manifest, and only its
 * success ends the invalidated state the cache starts in. registerItem() and removeItem() change
 * the directories at once, but the manifest is rewritten only by sync(), setPath() and the
 * destructor. The private methods expect m_mutex to be held already, as QMutex is not recursive.
 * invalidate() deletes the items, which ends the life of pointers handed out before.
 */
#ifndef KARVO_GENERICDATACACHE_H
#define KARVO_GENERICDATACACHE_H

#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <updater/lockfile.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrentFilter>

#include <algorithm>
#include <memory>

namespace Karvo {

namespace Internal {

// The manifest and directory steps of GenericDataCache that do not depend on
// its item type. Error texts are translated as the cache's.
bool isCacheEntryName(const QString &name);
// The entries right inside the cache whose names pass isItemName.
QStringList cacheEntries(const QString &cachePath, bool (*isItemName)(QStringView));
bool readCacheManifest(const QString &cachePath, const QString &type, const QString &version,
                       QStringList *entries, QString *errorString);
bool writeCacheManifest(const QString &cachePath, const QString &type, const QString &version,
                        const QStringList &entries, QString *errorString);
void moveCacheDirectory(const QString &source, const QString &target);

} // namespace Internal

// A directory of items, one sub-directory per item named by its checksum,
// listed in "manifest.json" and locked by "cache.lock" against a second
// user. T derives from CacheableItem and also provides
// persistentRepositoryPath(), which obsoleteItems() fills before it compares
// items in parallel, the static hasChecksumForm(name), by which clear()
// knows the entries that are the cache's own, and setChecksum(), which gives
// an item read from the manifest the key it is listed under. The cache owns its items, and
// replaces whatever stands at an item's path, a stray file included.
template<typename T>
class GenericDataCache
{
    Q_DECLARE_TR_FUNCTIONS(GenericDataCache)
    Q_DISABLE_COPY(GenericDataCache)

public:
    // Copy leaves the item's former directory as it was; Move takes its contents away.
    enum RegisterMode {
        Copy = 0,
        Move = 1
    };

    // Leaves the path empty, which initialize() refuses, so setPath() and initialize() must
    // follow.
    GenericDataCache() = default;
    GenericDataCache(const QString &path, const QString &type, const QString &version);
    virtual ~GenericDataCache();

    bool initialize();
    bool isValid() const;
    QString errorString() const;

    QString path() const;
    void setPath(const QString &path);
    void setType(const QString &type);
    void setVersion(const QString &version);

    bool clear();
    bool sync();

    // The pointers stay the cache's property: removing or replacing an item, clear(), setPath()
    // and the destructor delete them.
    QList<T *> items() const;
    T *itemByChecksum(const QByteArray &checksum) const;
    T *itemByPath(const QString &path) const;

    bool registerItem(T *item, bool replace, RegisterMode mode);
    bool removeItem(const QByteArray &checksum);

    QList<T *> obsoleteItems() const;

private:
    void invalidate();
    bool toDisk();
    bool fromDisk();
    bool remove(const QByteArray &checksum);
    void setErrorString(const QString &error) const;

    // Held from initialize() until invalidate(), so that the manifest and directories have one
    // user at a time.
    std::unique_ptr<ZvUpdater::LockFile> m_lock;
    mutable QMutex m_mutex;
    // Keyed by checksum, which is also the name of the item's directory. It is empty whenever the
    // cache is invalidated.
    QHash<QByteArray, T *> m_items;
    QString m_path;
    QString m_type;
    QString m_version = QStringLiteral("1.0.0");
    // Mutable, as const getters record their failures here too.
    mutable QString m_error;
    bool m_invalidated = true;
};

// The result of initialize() is not passed on, so a caller has to ask isValid() and errorString().
template<typename T>
GenericDataCache<T>::GenericDataCache(const QString &path, const QString &type, const QString &version)
    : m_path(path)
    , m_type(type)
    , m_version(version)
{
    initialize();
}

template<typename T>
GenericDataCache<T>::~GenericDataCache()
{
    QMutexLocker locker(&m_mutex);
    if (!m_invalidated) {
        // The manifest is written first, since invalidate() empties m_items and gives up the lock;
        // the other way round an empty list would be saved.
        toDisk();
        invalidate();
    }
}

// A cache that cannot be used is said by its owner, once, when it needs
// the cache: the error is kept, not logged.
template<typename T>
bool GenericDataCache<T>::initialize()
{
    QMutexLocker locker(&m_mutex);
    if (!m_invalidated)
        return true;

    if (m_path.isEmpty()) {
        m_error = tr("Cannot initialize cache with empty path.");
        return false;
    }
    if (!createDirectoryWithParents(m_path)) {
        m_error = tr("Cannot create directory \"%1\" for cache.").arg(m_path);
        return false;
    }
    // An earlier attempt that failed in fromDisk() leaves its lock held, so it is released before
    // a new one replaces it.
    if (m_lock && !m_lock->unlock()) {
        m_error = tr("Cannot initialize cache: %1").arg(m_lock->errorString());
        return false;
    }
    m_lock = std::make_unique<ZvUpdater::LockFile>(m_path + QLatin1String("/cache.lock"));
    if (!m_lock->lock()) {
        m_error = tr("Cannot initialize cache: %1").arg(m_lock->errorString());
        return false;
    }
    // Read only under the lock, so that no other user of the cache rewrites the manifest
    // meanwhile.
    if (!fromDisk())
        return false;

    m_invalidated = false;
    return true;
}

template<typename T>
bool GenericDataCache<T>::isValid() const
{
    QMutexLocker locker(&m_mutex);
    return !m_invalidated;
}

template<typename T>
QString GenericDataCache<T>::errorString() const
{
    QMutexLocker locker(&m_mutex);
    return m_error;
}

template<typename T>
QString GenericDataCache<T>::path() const
{
    QMutexLocker locker(&m_mutex);
    return m_path;
}

template<typename T>
void GenericDataCache<T>::setPath(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    // Saves the items under the old path before it is replaced. The cache is invalidated even if
    // the path is the same, so initialize() has to follow.
    if (!m_invalidated)
        toDisk();
    m_path = path;
    invalidate();
}

template<typename T>
void GenericDataCache<T>::setType(const QString &type)
{
    QMutexLocker locker(&m_mutex);
    // Does not reread anything: the new type counts when the manifest is next written or read. The
    // same holds for setVersion().
    m_type = type;
}

template<typename T>
void GenericDataCache<T>::setVersion(const QString &version)
{
    QMutexLocker locker(&m_mutex);
    m_version = version;
}

template<typename T>
bool GenericDataCache<T>::clear()
{
    QMutexLocker locker(&m_mutex);
    if (m_invalidated) {
        setErrorString(tr("Cannot clear invalidated cache."));
        return false;
    }

    // The manifest goes first, so that if an item cannot be removed afterwards, no list still
    // names the items already deleted.
    QFile manifest(m_path + QLatin1String("/manifest.json"));
    if (manifest.exists() && !manifest.remove()) {
        setErrorString(tr("Cannot remove manifest file: %1").arg(manifest.errorString()));
        invalidate();
        return false;
    }

    // Entries named like items are the cache's own, registered or not.
    QStringList paths = Internal::cacheEntries(m_path, &T::hasChecksumForm);
    // Adds registered items whose directory the name test did not find, without listing any path
    // twice.
    for (const T *item : std::as_const(m_items)) {
        if (!paths.contains(item->path()))
            paths.append(item->path());
    }
    bool success = true;
    // Each path has its own try, so one failure does not keep the rest from being removed. The
    // cache is invalidated in either case, and errorString() keeps the last error.
    for (const QString &path : std::as_const(paths)) {
        try {
            removePath(path, false);
        } catch (const Error &error) {
            setErrorString(tr("Error while clearing cache: %1").arg(error.message()));
            success = false;
        }
    }
    // Comes before rmdir() because the lock file stands inside the directory.
    invalidate();

    // Fails, as it should, while anything else is left in the directory.
    QDir().rmdir(m_path);
    return success;
}

template<typename T>
bool GenericDataCache<T>::sync()
{
    QMutexLocker locker(&m_mutex);
    if (m_invalidated) {
        setErrorString(tr("Cannot synchronize invalidated cache."));
        return false;
    }
    return toDisk();
}

template<typename T>
QList<T *> GenericDataCache<T>::items() const
{
    QMutexLocker locker(&m_mutex);
    if (m_invalidated) {
        setErrorString(tr("Cannot retrieve items from invalidated cache."));
        return QList<T *>();
    }
    // Copied from a hash, so the order of the items means nothing.
    return m_items.values();
}

template<typename T>
T *GenericDataCache<T>::itemByChecksum(const QByteArray &checksum) const
{
    QMutexLocker locker(&m_mutex);
    if (m_invalidated) {
        setErrorString(tr("Cannot retrieve item from invalidated cache."));
        return nullptr;
    }
    // An unknown checksum gives null without setting an error; only an invalidated cache sets one.
    return m_items.value(checksum);
}

template<typename T>
T *GenericDataCache<T>::itemByPath(const QString &path) const
{
    // Needs no check for an invalidated cache, whose m_items is empty and so gives null. Both
    // paths are brought to forward slashes, so either spelling finds the item.
    QMutexLocker locker(&m_mutex);
    const QString wanted = QDir::fromNativeSeparators(path);
    const auto found = std::find_if(m_items.cbegin(), m_items.cend(), [&wanted](const T *item) {
        return QDir::fromNativeSeparators(item->path()) == wanted;
    });
    return found == m_items.cend() ? nullptr : *found;
}

// The cache owns the item only once this returns true; after false it still belongs to the caller.
// The new entry reaches the manifest with the next toDisk().
template<typename T>
bool GenericDataCache<T>::registerItem(T *item, bool replace, RegisterMode mode)
{
    QMutexLocker locker(&m_mutex);
    if (m_invalidated) {
        setErrorString(tr("Cannot register item to invalidated cache."));
        return false;
    }
    if (!item) {
        setErrorString(tr("Cannot register null item."));
        return false;
    }
    const QByteArray checksum = item->checksum();
    // The checksum names a directory inside the cache, never the cache itself.
    if (!item->isValid() || !Internal::isCacheEntryName(QString::fromLatin1(checksum))) {
        setErrorString(tr("Cannot register invalid item with checksum %1").arg(QString::fromLatin1(checksum)));
        return false;
    }
    if (m_items.contains(checksum)) {
        if (!replace) {
            setErrorString(tr("Cannot register item with checksum %1. An item with the same checksum "
                              "already exists in cache.").arg(QString::fromLatin1(checksum)));
            return false;
        }
        // Deletes the old object as well as its directory, so pointers to the replaced item end
        // here.
        remove(checksum);
    }

    const QString target = m_path + QLatin1Char('/') + QString::fromLatin1(checksum);
    try {
        // Clears what may stand at the path without being registered, such as the remains of a
        // failed copy, which would mix with the new files or stop the rename.
        removePath(target, false);

        switch (mode) {
        case Move:
            Internal::moveCacheDirectory(item->path(), target);
            break;
        case Copy:
            copyDirectoryContents(item->path(), target);
            break;
        // Reached only by a value outside the enum; the throw turns it into the same kind of error
        // as a failed copy.
        default:
            throw Error(tr("Unknown register mode selected!"));
        }
    } catch (const Error &error) {
        setErrorString(tr("Error while copying item to path \"%1\": %2").arg(target, error.message()));
        return false;
    }

    // The item is checked again at its new place, and only one that is valid there is listed.
    item->setPath(target);
    if (!item->isValid())
        return false;
    m_items.insert(checksum, item);
    return true;
}

// Only adds the locking to remove(), which registerItem() calls with the mutex already held.
template<typename T>
bool GenericDataCache<T>::removeItem(const QByteArray &checksum)
{
    QMutexLocker locker(&m_mutex);
    return remove(checksum);
}

template<typename T>
QList<T *> GenericDataCache<T>::obsoleteItems() const
{
    QMutexLocker locker(&m_mutex);
    // The list and its items cannot change during the pass, because the mutex stays locked until
    // the result is complete. An invalidated cache gives an empty list.
    const QList<T *> registered = m_items.values();
    // The parallel pass below must only read the items.
    for (T *item : registered)
        item->persistentRepositoryPath();

    // An active item is never reported. Each other one is compared until some item obsoletes it:
    // with three items that is at most three comparisons, one of them with itself.
    const auto isObsolete = [&registered](T *item) {
        if (item->isActive())
            return false;
        return std::any_of(registered.cbegin(), registered.cend(), [item](T *other) {
            return other->obsoletes(item);
        });
    };
    // Appends without a lock of its own, because SequentialReduce lets one thread at a time in
    // here; OrderedReduce keeps the order of the registered list.
    const auto collect = [](QList<T *> &result, T *item) {
        result.append(item);
    };
    // A task of the global pool lends its thread while it waits for the
    // filter: with every other thread busy, or a pool of one, the filter
    // would otherwise wait for the waiting task.
    QThreadPool *pool = QThreadPool::globalInstance();
    const bool inPool = pool->contains(QThread::currentThread());
    if (inPool)
        pool->releaseThread();
    // Takes the thread back when the filter has returned or thrown, so the pool's count is
    // balanced on either way out.
    const auto reserve = qScopeGuard([pool, inPool] {
        if (inPool)
            pool->reserveThread();
    });
    return QtConcurrent::blockingFilteredReduced<QList<T *>>(pool, registered, isObsolete, collect,
        QtConcurrent::OrderedReduce | QtConcurrent::SequentialReduce);
}

template<typename T>
void GenericDataCache<T>::invalidate()
{
    // Deletes the objects only; their directories stay for the next initialize().
    qDeleteAll(m_items);
    m_items.clear();
    if (m_lock && !m_lock->unlock())
        setErrorString(tr("Error while invalidating cache: %1").arg(m_lock->errorString()));
    // Set even if the lock could not be released, since the items are gone by now.
    m_invalidated = true;
}

template<typename T>
bool GenericDataCache<T>::toDisk()
{
    QStringList entries;
    entries.reserve(m_items.size());
    // Only the keys are saved. fromDisk() turns each back into a checksum and, joined to the cache
    // path, into the item's directory.
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
        entries.append(QString::fromLatin1(it.key()));

    QString error;
    if (Internal::writeCacheManifest(m_path, m_type, m_version, entries, &error))
        return true;
    setErrorString(error);
    return false;
}

template<typename T>
bool GenericDataCache<T>::fromDisk()
{
    QStringList entries;
    // Writes into m_error directly, so a failure is kept but not logged, like the others in
    // initialize().
    if (!Internal::readCacheManifest(m_path, m_type, m_version, &entries, &m_error))
        return false;
    for (const QString &entry : std::as_const(entries)) {
        const QByteArray checksum = entry.toLatin1();
        // A checksum listed twice is taken once; a second insert would overwrite the first
        // pointer, and that object would never be deleted.
        if (m_items.contains(checksum))
            continue;
        auto *item = new T(m_path + QLatin1Char('/') + entry);
        item->setChecksum(checksum);
        m_items.insert(checksum, item);
    }
    return true;
}

template<typename T>
bool GenericDataCache<T>::remove(const QByteArray &checksum)
{
    if (m_invalidated) {
        setErrorString(tr("Cannot remove item from invalidated cache."));
        return false;
    }
    // Takes the item out of the hash and deletes it on leaving, whatever happens to its files. If
    // removePath() throws, the item is therefore no longer registered, though some of its files
    // may remain.
    const std::unique_ptr<T> item(m_items.take(checksum));
    if (!item) {
        setErrorString(tr("Cannot remove item specified by checksum %1: no such item exists.")
                       .arg(QString::fromLatin1(checksum)));
        return false;
    }
    try {
        removePath(item->path(), false);
    } catch (const Error &error) {
        setErrorString(tr("Error while removing directory \"%1\": %2").arg(item->path(), error.message()));
        return false;
    }
    return true;
}

template<typename T>
void GenericDataCache<T>::setErrorString(const QString &error) const
{
    // Takes no lock, so the caller must hold m_mutex; errorString() reads the text under the same
    // mutex.
    m_error = error;
    qCWarning(lcInstallerInstallLog).noquote() << error;
}

} // namespace Karvo

#endif // KARVO_GENERICDATACACHE_H
