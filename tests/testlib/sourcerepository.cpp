/*
 * Writes package folders and turns a folder of them into a repository a test can use. Call
 * writeSourcePackage() for the packages before generateRepository(), which collects what lies
 * below their root.
 */
#include "sourcerepository.h"

#include "fixturefiles.h"

#include <archive/abstractarchive.h>
#include <tools/depotmill.h>

#include <QTemporaryDir>

namespace KarvoTest {

bool writeSourcePackage(const QString &root, const QString &name, const QByteArray &body,
    const QMap<QString, QByteArray> &metaFiles)
{
    const QString directory = root + QLatin1Char('/') + name;
    bool written = writeFile(directory + QLatin1String("/meta/package.xml"),
        "<?xml version=\"1.0\"?>\n<Package><DisplayName>" + name.toUtf8()
            + "</DisplayName><Version>1.0</Version><ReleaseDate>2024-01-01</ReleaseDate>" + body
            + "</Package>\n");
    // The write stands left of the &&, so a failed file does not keep the later ones from being
    // written; one failure still makes the result false.
    for (auto it = metaFiles.cbegin(); it != metaFiles.cend(); ++it)
        written = writeFile(directory + QLatin1String("/meta/") + it.key(), it.value()) && written;
    return writeFile(directory + QLatin1String("/data/") + name + QLatin1String(".txt"), name.toUtf8())
        && written;
}

void generateRepository(const QString &packages, const QString &target)
{
    const KarvoTools::RepositoryInfo info{ { packages }, {}, target };
    QStringList filter;
    KarvoTools::PackageInfoVector collected = KarvoTools::collectPackages(info, &filter,
        KarvoTools::Exclude, false, {});
    // Working folder for the metadata, removed on return, also when createRepository() throws.
    QTemporaryDir meta;
    KarvoTools::createRepository(info, &collected, meta.path(), true, false, QStringLiteral("7z"),
        Karvo::AbstractArchive::Normal);
}

} // namespace KarvoTest
