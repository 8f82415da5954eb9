/*
 * Keeps a set of paths and removes them from disk on request or on destruction. A path leaves the
 * set before its removal is tried, so a failed removal is logged and not repeated.
 */
#include "temppathdeleter.h"

#include "errors.h"
#include "fileutils.h"

#include <QDebug>

namespace Karvo {

TempPathDeleter::TempPathDeleter(const QString &path)
{
    m_paths.insert(path);
}

TempPathDeleter::TempPathDeleter(const QStringList &paths)
    : m_paths(paths.cbegin(), paths.cend())
{
}

TempPathDeleter::~TempPathDeleter()
{
    releaseAndDeleteAll();
}

void TempPathDeleter::add(const QString &path)
{
    m_paths.insert(path);
}

void TempPathDeleter::add(const QStringList &paths)
{
    for (const QString &path : paths)
        m_paths.insert(path);
}

QStringList TempPathDeleter::paths() const
{
    return m_paths.values();
}

void TempPathDeleter::releaseAndDelete(const QString &path)
{
    // Paths not held are ignored, so nothing foreign is deleted.
    if (!m_paths.remove(path))
        return;

    try {
        // The destructor ends up here, and an exception leaving it would terminate the program.
        removePath(path, false);
    } catch (const Error &error) {
        qCritical() << Q_FUNC_INFO << "Exception caught:" << error.message();
    } catch (...) {
        qCritical() << Q_FUNC_INFO << "Unknown exception caught.";
    }
}

void TempPathDeleter::releaseAndDeleteAll()
{
    // Iterates over a copy, since each call takes its path out of the set.
    const QSet<QString> paths = m_paths;
    for (const QString &path : paths)
        releaseAndDelete(path);
}

} // namespace Karvo
