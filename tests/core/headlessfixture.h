#ifndef HEADLESSFIXTURE_H
#define HEADLESSFIXTURE_H

#include "archivefixture.h"

#include <common/repository.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>

#include <QDir>
#include <QFile>
#include <QMap>

namespace KarvoTest {

// Writes "Updates.xml" into the repository folder, one "PackageUpdate" per
// entry (its child elements); the version 1.0 and a release date are added
// where an entry has none.
inline bool writeCatalogue(const QString &repository, const QList<QByteArray> &entries)
{
    QByteArray xml = "<Updates><ApplicationName>Product</ApplicationName>"
                     "<ApplicationVersion>1.0</ApplicationVersion>";
    for (const QByteArray &entry : entries) {
        xml += "<PackageUpdate>" + entry;
        if (!entry.contains("<Version"))
            xml += "<Version>1.0</Version>";
        if (!entry.contains("<ReleaseDate>"))
            xml += "<ReleaseDate>2024-01-01</ReleaseDate>";
        xml += "</PackageUpdate>";
    }
    xml += "</Updates>";
    QFile file(repository + QLatin1String("/Updates.xml"));
    return QDir().mkpath(repository) && file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size();
}

// The meta archive of a package at version 1.0, holding its meta files
// (file name to content).
inline QString writeMetaArchive(const QString &repository, const QString &name,
    const QMap<QString, QByteArray> &files)
{
    QList<FixtureEntry> entries{ { FixtureEntry::Directory, name, {}, {}, 0755 } };
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        entries.append({ FixtureEntry::File, name + QLatin1Char('/') + it.key(), {}, it.value() });
    const QString dir = repository + QLatin1Char('/') + name;
    if (!QDir().mkpath(dir))
        return QStringLiteral("Cannot create %1").arg(dir);
    return writeFixtureArchive(dir + QLatin1String("/1.0meta.7z"), entries);
}

// Fetches from the one repository, caching below the given folder.
inline void useRepository(Karvo::PackageManagerCore *core, const QUrl &repository,
    const QString &cache)
{
    Karvo::Settings &settings = Karvo::PackageManagerCorePrivate::get(core)->data.settings();
    settings.setLocalCachePath(cache);
    settings.setDefaultRepositories({ Karvo::Repository(repository, true) });
}

} // namespace KarvoTest

#endif // HEADLESSFIXTURE_H
