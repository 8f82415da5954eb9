#ifndef KARVOTOOLS_DEPOTMILL_H
#define KARVOTOOLS_DEPOTMILL_H

#include <archive/abstractarchive.h>

#include <QDomDocument>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QDomNodeList;
QT_END_NAMESPACE

namespace KarvoTools {

// One package collected from a package directory or a repository.
struct PackageInfo
{
    QString name;
    QString version;
    QString directory;
    QStringList dependencies;
    QStringList archiveFiles; // each archive followed by its ".sha1" file
    QString metaArchive;
    QString catalogueEntry; // the repository's "PackageUpdate" element as text
    QString contentSha1;
    bool writeContentSha1 = false;
};

using PackageInfoVector = QList<PackageInfo>;

enum FilterType {
    Include = 0,
    Exclude = 1
};

// What one repository generation reads and where it writes.
struct RepositoryInfo
{
    QStringList packageDirectories;
    QStringList repositoryDirectories;
    QString repositoryDirectory;
};

// Collecting packages. Both throw Karvo::Error; createListOfPackages removes
// the names it found from packagesToFilter.
PackageInfoVector createListOfPackages(const QStringList &packagesDirectories,
    QStringList *packagesToFilter, FilterType filterType, QStringList packagesUpdatedWithSha);
PackageInfoVector createListOfRepositoryPackages(const QStringList &repositoryDirectories,
    QStringList *packagesToFilter, FilterType filterType);

QString makePathAbsolute(const QString &path);
void copyWithException(const QString &source, const QString &target, const QString &kind);
QHash<QString, QString> buildPathToVersionMapping(const PackageInfoVector &info);
void printDepotmillOptions();

// The catalogue "Updates.xml" and one meta folder per package in outDir.
void copyMetaData(const QString &outDir, const QString &dataDir, const PackageInfoVector &packages,
    const QString &appName, const QString &appVersion, const QStringList &uniteMetadatas);
void copyScriptFiles(const QDomNodeList &childNodes, const PackageInfo &info,
    bool &hasDownloadableArchives, const QString &targetDir);

// The archives of every package and their ".sha1" files in repoDir.
void copyComponentData(const QStringList &packageDirs, const QString &repoDir,
    PackageInfoVector *const infos, const QString &archiveSuffix,
    Karvo::AbstractArchive::CompressionLevel compression);
void createArchive(const QString &filename, const QStringList &data,
    Karvo::AbstractArchive::CompressionLevel level);

// Meta archives and whole repository generations.
void compressMetaDirectories(const QString &repoDir, const QString &existingUnite7zUrl,
    const QHash<QString, QString> &versionMapping, bool createSplitMetadata,
    bool createUnifiedMetadata);
QStringList unifyMetadata(const QString &repoDir, const QString &existingUnite7zUrl,
    QDomDocument doc);
void splitMetadata(const QStringList &entryList, const QString &repoDir, QDomDocument doc,
    const QHash<QString, QString> &versionMapping);
QString existingUniteMeta7z(const QString &repositoryDir);
void filterNewComponents(const QString &repositoryDir, PackageInfoVector &packages);
PackageInfoVector collectPackages(RepositoryInfo info, QStringList *filteredPackages,
    FilterType filterType, bool updateNewComponents, QStringList packagesUpdatedWithSha);
void createRepository(RepositoryInfo info, PackageInfoVector *packages, const QString &tmpMetaDir,
    bool createComponentMetadata, bool createUnifiedMetadata, const QString &archiveSuffix,
    Karvo::AbstractArchive::CompressionLevel level);

} // namespace KarvoTools

#endif // KARVOTOOLS_DEPOTMILL_H
