#include "xdgdatadirectory.h"

#include "madedirectories.h"

#include <common/confinement/confineddirectory.h>
#include <core/packagemanagercore.h>

#include <QDir>
#include <QFile>

namespace Karvo {

// Whether the probe file can be opened for writing in the directory, or
// made there. A link is followed while it stays beneath the directory's
// folder; a FIFO, socket, device or folder there never opens.
static bool acceptsFile(const ConfinedDirectory &root, const QString &directory, const QString &probeFile)
{
    const QString path = QDir(directory).absoluteFilePath(probeFile);
    QString reason;
    const QString file = root.linkedPath(path, &reason);
    if (file.isEmpty())
        return false;
    switch (root.entryType(file)) {
    case ConfinedDirectory::EntryType::None:
        return root.createFile(file, &reason) && root.removeFile(file, &reason);
    case ConfinedDirectory::EntryType::File: {
        QFile probe;
        return root.openFile(&probe, file, QIODevice::ReadWrite | QIODevice::ExistingOnly, {}, &reason);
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
