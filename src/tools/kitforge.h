#ifndef KARVOTOOLS_KITFORGE_H
#define KARVOTOOLS_KITFORGE_H

#include <archive/abstractarchive.h>
#include <common/resourcecollectionmanager.h>
#include <tools/depotmill.h>

#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QFile;
class QFileInfo;
QT_END_NAMESPACE

namespace KarvoTools {

// The record of one installer build.
struct KitforgeArgs
{
    QString target;
    QString configFile;
    QString templateFile;
    QStringList packageDirectories;
    QStringList repositoryDirectories;
    QString archiveSuffix = QStringLiteral("7z");
    Karvo::AbstractArchive::CompressionLevel compressionLevel = Karvo::AbstractArchive::Normal;
    bool onlineOnly = false;
    bool offlineOnly = false;
    bool hybridInstaller = false;
    QStringList resourceFiles;
    QStringList filteredPackages;
    FilterType filterType = Exclude;
    bool updateResourceOnly = false;
    QString signingIdentity;
    bool createMaintenanceTool = false;
};

// What the assembly of an installer file works on.
struct Input
{
    QString outputPath;
    QString templatePath;
    PackageInfoVector packages;
    Karvo::ResourceCollectionManager collections;
};

// Builds an installer from args: the template executable followed by the
// installer data. Returns 0 on success; 1 with errorMessage set on failure,
// leaving any earlier file at the target as it was.
int createBinary(KitforgeArgs args, QString &errorMessage);

// Copies the configuration file and the files it names into targetDir.
// Throws Karvo::Error.
void copyConfigData(const KitforgeArgs &args, const QString &targetDir);

// Copies the "@2x." companion of source beside target when there is one and
// nothing is there yet. Throws Karvo::Error.
void copyHighDPIImage(const QFileInfo &source, const QString &kind, const QString &target);

// Writes the 48-byte block of an empty maintenance-tool data file at the
// file's current position: no operations, no meta resources, the
// maintenance-tool marker and the binary-content cookie. The file stays
// open; a failed write throws Karvo::Error.
void createMTDatFile(QFile &file);

} // namespace KarvoTools

#endif // KARVOTOOLS_KITFORGE_H
