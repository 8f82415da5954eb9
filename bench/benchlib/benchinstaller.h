#ifndef BENCHINSTALLER_H
#define BENCHINSTALLER_H

#include "benchutils.h"

#include <tools/depotmill.h>
#include <tools/kitforge.h>

// Repositories and online installers for the benchmarks that run the built
// installer; their targets define TOLVANE_INSTALLER_TEMPLATE.

namespace KarvoBench {

// Writes the file; a failure ends the benchmark.
inline void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("Cannot write %s", qPrintable(path));
}

// A repository of the package folders below packages, with tar.gz archives
// made with the fastest compression. Throws Karvo::Error.
inline void createRepository(const QString &packages, const QString &repository)
{
    const KarvoTools::RepositoryInfo info{ { packages }, {}, repository };
    QStringList filter;
    KarvoTools::PackageInfoVector collected = KarvoTools::collectPackages(info, &filter,
        KarvoTools::Exclude, false, {});
    const QTemporaryDir meta;
    KarvoTools::createRepository(info, &collected, meta.path(), true, false, QStringLiteral("tar.gz"),
        Karvo::AbstractArchive::Fastest);
}

// An online installer, "bench-installer" in the work directory, of the
// packages below packages; returns its path. A failure ends the benchmark.
inline QString buildOnlineInstaller(const QDir &work, const QString &packages)
{
    const QString config = work.filePath(QStringLiteral("config.xml"));
    writeText(config, "<?xml version=\"1.0\"?>\n<Installer><Name>Bench</Name><Version>1.0.0</Version>"
        "<TargetDir>@HomeDir@/Bench</TargetDir><MaintenanceToolName>benchtool</MaintenanceToolName>"
        "</Installer>\n");
    KarvoTools::KitforgeArgs args;
    args.configFile = config;
    args.templateFile = QStringLiteral(TOLVANE_INSTALLER_TEMPLATE);
    args.target = work.filePath(QStringLiteral("bench-installer"));
    args.packageDirectories = { packages };
    args.onlineOnly = true;
    QString message;
    if (KarvoTools::createBinary(args, message) != 0)
        qFatal("%s", qPrintable(message));
    return args.target;
}

} // namespace KarvoBench

#endif // BENCHINSTALLER_H
