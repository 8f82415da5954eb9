/*
 * Makes an extraction's target directory together with its missing parents, and takes them away
 * again if the guard dies without release(). tryCreate() records the missing levels and the
 * destructor walks that record backwards, so a directory that stood before is not touched.
 */
#include "directoryguard.h"

#include <common/errors.h>
#include <common/globals.h>

#include <QDir>
#include <QFileInfo>

namespace Karvo {

DirectoryGuard::DirectoryGuard(const QString &path)
    : m_path(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')))
{
}

// Removes the levels that tryCreate() made, innermost first, as long as they
// are empty; what the extraction wrote into them stays.
DirectoryGuard::~DirectoryGuard()
{
    if (!m_created || m_released)
        return;
    for (auto it = m_createdLevels.crbegin(); it != m_createdLevels.crend(); ++it) {
        if (!QDir().rmdir(*it)) {
            qCWarning(lcInstallerInstallLog) << "Cannot delete directory" << *it;
            return;
        }
    }
}

// Returns the directories it created, outermost first.
QStringList DirectoryGuard::tryCreate()
{
    if (m_path.isEmpty())
        return {};

    const QFileInfo info(m_path);
    if (info.exists()) {
        if (info.isDir())
            return {};
        throw Error(tr("Path \"%1\" exists but is not a directory.")
                        .arg(QDir::toNativeSeparators(m_path)));
    }

    // Has to run before mkpath(), after which no level would be missing. With only /opt present,
    // /opt/a/b is noted first and /opt/a is put before it, which gives /opt/a, /opt/a/b.
    QStringList levels;
    QString level = QDir::cleanPath(info.absoluteFilePath());
    while (!QFileInfo(level).exists()) {
        levels.prepend(level);
        const int slash = level.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        level.truncate(slash);
    }

    m_created = QDir().mkpath(m_path);
    if (!m_created)
        throw Error(tr("Cannot create directory \"%1\".").arg(QDir::toNativeSeparators(m_path)));
    m_createdLevels = levels;
    return levels;
}

void DirectoryGuard::release()
{
    m_released = true;
}

} // namespace Karvo
