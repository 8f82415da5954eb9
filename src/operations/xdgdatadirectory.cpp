#include "xdgdatadirectory.h"

#include "madedirectories.h"

#include <common/confinement/confineddirectory.h>
#include <core/packagemanagercore.h>

#include <QDir>
#include <QFile>

namespace Karvo {

// Whether the probe file can be opened for writing in the directory, or
// made there. A link is followed while it stays beneath the directory's
// folder; a FIFO, socket, device or folder there never opens. Where no such
// file stands, a file of a name of its own is made and removed again: a run
// that probes the directory at the same time never gets in the way.
static bool acceptsFile(const ConfinedDirectory &root, const QString &directory, const QString &probeFile)
{
    const QString path = QDir(directory).absoluteFilePath(probeFile);
    QString reason;
    const QString file = root.linkedPath(path, &reason);
    if (file.isEmpty())
        return false;
    QFile probe;
    switch (root.entryType(file)) {
    case ConfinedDirectory::EntryType::File:
        if (root.openFile(&probe, file, QIODevice::ReadWrite | QIODevice::ExistingOnly, {}, &reason))
            return true;
        if (root.entryType(file) != ConfinedDirectory::EntryType::None)
            return false;
        Q_FALLTHROUGH();
    case ConfinedDirectory::EntryType::None: {
        QString probeName;
        if (!root.openFileBeside(&probe, file, &probeName, &reason))
            return false;
        probe.close();
        return root.removeFile(probeName, &reason);
    }
    default:
        return false;
    }
}

QString xdgDataDirectory(const PackageManagerCore *core, const QString &subfolder, const QString &probeFile,
                         QStringList *made)
{
    QStringList candidates;
    if (core && core->hasAdminRights())
        candidates.append(QStringLiteral("/usr/local/share"));
    candidates += QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    candidates.append(QDir::home().absoluteFilePath(QStringLiteral(".local/share")));

    QString directory;
    QString reason;
    for (const QString &candidate : std::as_const(candidates)) {
        directory = QDir::cleanPath(QDir(candidate).absoluteFilePath(subfolder));
        const std::shared_ptr<ConfinedDirectory> root = ConfinedDirectory::forPath(directory);
        if (!makeDirectoryRecorded(*root, directory, made, &reason))
            continue;
        if (acceptsFile(*root, directory, probeFile))
            return directory;
    }
    makeDirectoryRecorded(*ConfinedDirectory::forPath(directory), directory, made, &reason);
    return directory;
}

} // namespace Karvo
