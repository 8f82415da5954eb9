/*
 * Offers the installed components as a small in-memory database backed by a file. A caller first
 * names the file, which loads it, then checks isValid() and reads or changes the entries. Changes
 * reach the disk through writeToDisk() or, at the latest, on destruction.
 */
#ifndef ZVUPDATER_LOCALPACKAGEHUB_H
#define ZVUPDATER_LOCALPACKAGEHUB_H

#include "localpackage.h"

#include <QMap>

#include <memory>

namespace ZvUpdater {

// The record of the components installed in a target directory, kept in
// one XML file ("components.xml").
class LocalPackageHub
{
    Q_DISABLE_COPY(LocalPackageHub)

public:
    // Describes the outcome of the last load; a failed write does not change it.
    enum Error {
        NoError = 0,
        FileMissing = 1,
        FileUnreadable = 2,
        ParseFailed = 3,
        InvalidContent = 4
    };

    LocalPackageHub();
    ~LocalPackageHub();

    bool isValid() const;
    Error error() const;
    QString errorString() const;

    // Loads the file at once if the name differs from the current one.
    void setFileName(const QString &fileName);
    QString fileName() const;

    void refresh();
    // True also when there was nothing to write; false leaves the changes pending.
    bool writeToDisk();

    void setApplicationName(const QString &name);
    QString applicationName() const;
    void setApplicationVersion(const QString &version);
    QString applicationVersion() const;

    int packageInfoCount() const;
    QStringList packageNames() const;
    LocalPackage packageInfo(const QString &name) const;
    QList<LocalPackage> packageInfos() const;
    QMap<QString, LocalPackage> localPackages() const;

    void addPackage(const QString &name, const QString &version, const QString &title,
        const QPair<QString, bool> &treeName, const QString &description, int sortingPriority,
        const QStringList &dependencies, const QStringList &autoDependencies,
        bool forcedInstallation, bool virtualPackage, quint64 uncompressedSize,
        const QString &inheritVersionFrom, bool checkable, bool expandedByDefault,
        const QString &contentSha1);
    bool removePackage(const QString &name);
    void clearPackageInfos();

private:
    class PackagesInfoData;
    // The type is incomplete here, so the destructor has to be defined in the source file.
    std::unique_ptr<PackagesInfoData> const d;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_LOCALPACKAGEHUB_H
