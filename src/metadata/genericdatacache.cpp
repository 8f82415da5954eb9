/*
 * Reads and writes the list of a cache's entries, and finds and moves their directories, without
 * knowing the item type. The template in the header calls these functions with its mutex held and
 * turns the names they return into items. Reading tells "nothing usable", which succeeds with no
 * entries, from "cannot be read", which fails with an error text. Names are checked on reading
 * because the cache later builds paths from them.
 */
#include "genericdatacache.h"

#include <common/fileutils.h>
#include <updater/compareversion.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Karvo {

namespace Internal {

namespace {

QString manifestFileName(const QString &cachePath)
{
    // GenericDataCache::clear() builds this path itself, so the two must change together.
    return cachePath + QLatin1String("/manifest.json");
}

} // namespace

// A name that is a directory right inside the cache.
bool isCacheEntryName(const QString &name)
{
    // Joined to the cache path, an empty name or "." would mean the cache itself and ".." its
    // parent; a separator would lead to some other level.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

QStringList cacheEntries(const QString &cachePath, bool (*isItemName)(QStringView))
{
    QStringList paths;
    // Does not descend into sub-directories. Hidden and system entries are asked for, as the
    // default listing would leave them out.
    QDirIterator it(cachePath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QString path = it.next();
        if (isItemName(it.fileName()))
            paths.append(path);
    }
    return paths;
}

// Fills `entries` from a manifest of the cache's type and version; a missing
// manifest or one written for another cache gives no entries.
bool readCacheManifest(const QString &cachePath, const QString &type, const QString &version,
                       QStringList *entries, QString *errorString)
{
    const QString fileName = manifestFileName(cachePath);
    if (!QFile::exists(fileName))
        return true;
    QByteArray contents;
    QString reason;
    if (!readRecordFile(fileName, &contents, &reason)) {
        *errorString = QCoreApplication::translate("GenericDataCache",
            "Cannot open manifest file: %1").arg(reason);
        return false;
    }

    // Contents that are not a JSON object give an empty object here, and so end as no entries
    // rather than as an error.
    const QJsonObject manifest = QJsonDocument::fromJson(contents).object();
    const QString storedType = manifest.value(QLatin1String("type")).toString();
    // A manifest without a type reads as an empty one, which matches a cache whose type is empty;
    // writeCacheManifest() leaves the key out in that case.
    if (storedType != type) {
        qCDebug(lcInstallerInstallLog) << "Discarding existing items from cache of type:"
                                       << storedType << ". New type:" << type;
        return true;
    }
    const QString storedVersion = manifest.value(QLatin1String("version")).toString();
    if (ZvUpdater::compareVersion(storedVersion, version) != 0) {
        qCDebug(lcInstallerInstallLog) << "Discarding existing items from cache with version:"
                                       << storedVersion << ". New version:" << version;
        return true;
    }

    const QJsonArray items = manifest.value(QLatin1String("items")).toArray();
    for (const QJsonValue &item : items) {
        const QString name = item.toString();
        // The name becomes a path that the cache may delete, so one that leads elsewhere is
        // dropped; the entries after it are still read.
        if (!isCacheEntryName(name)) {
            qCWarning(lcInstallerInstallLog) << "Skipping cache manifest entry" << name;
            continue;
        }
        entries->append(name);
    }
    return true;
}

// Written beside the old manifest and renamed over it, so that a failure
// leaves the old one whole.
bool writeCacheManifest(const QString &cachePath, const QString &type, const QString &version,
                        const QStringList &entries, QString *errorString)
{
    QJsonObject manifest;
    manifest.insert(QLatin1String("items"), QJsonArray::fromStringList(entries));
    manifest.insert(QLatin1String("version"), version);
    if (!type.isEmpty())
        manifest.insert(QLatin1String("type"), type);

    QString reason;
    switch (writeAndCommit(manifestFileName(cachePath),
                           QJsonDocument(manifest).toJson(QJsonDocument::Indented), &reason)) {
    case CommitResult::Committed:
        return true;
    case CommitResult::OpenFailed:
        *errorString = QCoreApplication::translate("GenericDataCache",
            "Cannot open manifest file: %1").arg(reason);
        return false;
    // Leaves the switch for the write error below; the two failures differ only in their text.
    case CommitResult::WriteFailed:
        break;
    }
    *errorString = QCoreApplication::translate("GenericDataCache",
        "Cannot write contents for manifest file: %1").arg(reason);
    return false;
}

// One rename when source and target share a file system, else file by file;
// the emptied source directories then stay.
void moveCacheDirectory(const QString &source, const QString &target)
{
    // A rename needs the target to be absent, which registerItem() sees to by removing it first.
    if (QDir().rename(source, target))
        return;
    qCDebug(lcDeveloperBuild) << "Failed to rename directory" << source << "to" << target
                              << ". Trying again.";
    moveDirectoryContents(source, target);
}

} // namespace Internal

} // namespace Karvo
