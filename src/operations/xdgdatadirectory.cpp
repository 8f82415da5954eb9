#include "xdgdatadirectory.h"

#include <core/packagemanagercore.h>

#include <QDir>
#include <QFile>

namespace Karvo {

static bool acceptsFile(const QString &directory, const QString &probeFile)
{
    QFile probe(QDir(directory).absoluteFilePath(probeFile));
    const bool existed = probe.exists();
    if (!probe.open(QIODevice::ReadWrite))
        return false;
    probe.close();
    if (!existed)
        probe.remove();
    return true;
}

QString xdgDataDirectory(const PackageManagerCore *core, const QString &subfolder, const QString &probeFile)
{
    QStringList candidates;
    if (core && core->hasAdminRights())
        candidates.append(QStringLiteral("/usr/local/share"));
    candidates += QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    candidates.append(QDir::home().absoluteFilePath(QStringLiteral(".local/share")));

    QString directory;
    for (const QString &candidate : std::as_const(candidates)) {
        directory = QDir(candidate).absoluteFilePath(subfolder);
        if (!QDir().mkpath(directory))
            continue;
        if (acceptsFile(directory, probeFile))
            return directory;
    }
    QDir().mkpath(directory);
    return directory;
}

} // namespace Karvo
