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

// The package folder name below packages, installed by default, with its
// meta data; returns the folder for its data (what its archive holds).
inline QString writeDefaultPackage(const QString &packages, const QString &name,
                                   const QByteArray &displayName)
{
    const QDir package(packages + QLatin1Char('/') + name);
    package.mkpath(QStringLiteral("meta"));
    writeText(package.filePath(QStringLiteral("meta/package.xml")),
        "<?xml version=\"1.0\"?>\n<Package><DisplayName>" + displayName + "</DisplayName>"
        "<Version>1.0.0</Version><ReleaseDate>2026-01-01</ReleaseDate>"
        "<Default>true</Default></Package>\n");
    return package.filePath(QStringLiteral("data/") + name);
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
// packages below packages, made from the build's template or the one that
// TOLVANE_BENCH_TEMPLATE names; returns its path. A failure ends the benchmark.
inline QString buildOnlineInstaller(const QDir &work, const QString &packages)
{
    const QString config = work.filePath(QStringLiteral("config.xml"));
    writeText(config, "<?xml version=\"1.0\"?>\n<Installer><Name>Bench</Name><Version>1.0.0</Version>"
        "<TargetDir>@HomeDir@/Bench</TargetDir><MaintenanceToolName>benchtool</MaintenanceToolName>"
        "</Installer>\n");
    KarvoTools::KitforgeArgs args;
    args.configFile = config;
    // Another build's template, to compare two builds on the same work.
    args.templateFile = qEnvironmentVariable("TOLVANE_BENCH_TEMPLATE",
                                             QStringLiteral(TOLVANE_INSTALLER_TEMPLATE));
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
