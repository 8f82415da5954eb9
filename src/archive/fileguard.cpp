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
    QMutexLocker locker(&m_mutex);
    if (m_paths.contains(path))
        return false;
    m_paths.append(path);
    return true;
}

void FileGuard::release(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    m_paths.removeOne(path);
}

} // namespace Karvo
