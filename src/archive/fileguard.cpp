/*
 * Marks paths as taken without blocking until they are free: tryLock() inserts a path or reports
 * it held, and release() removes it. Both go through partOf(), so one path meets the same mutex
 * and set each time.
 */
#include "fileguard.h"

#include <QGlobalStatic>

namespace Karvo {

Q_GLOBAL_STATIC(FileGuard, globalFileGuard)

// Null once the process-wide guard has been destroyed at exit.
FileGuard *FileGuard::globalObject()
{
    return globalFileGuard();
}

bool FileGuard::tryLock(const QString &path)
{
    if (path.isEmpty())
        return false;
    Part &part = partOf(path);
    const std::lock_guard<std::mutex> locker(part.mutex);
    if (part.paths.contains(path))
        return false;
    part.paths.insert(path);
    return true;
}

void FileGuard::release(const QString &path)
{
    Part &part = partOf(path);
    const std::lock_guard<std::mutex> locker(part.mutex);
    // No owner is recorded: the path is freed whoever calls, and one that is not held is ignored.
    part.paths.remove(path);
}

FileGuard::Part &FileGuard::partOf(const QString &path)
{
    return m_parts[qHash(path) % m_parts.size()];
}

} // namespace Karvo
