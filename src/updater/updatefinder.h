#ifndef ZVUPDATER_UPDATEFINDER_H
#define ZVUPDATER_UPDATEFINDER_H

#include "task.h"

#include <common/packagesource.h>

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QVariant>

#include <memory>

namespace ZvUpdater {

class LocalPackageHub;
class Update;
class UpdatesInfo;
struct UpdateInfo;

// Reads the catalogues of all package sources in parallel and keeps, per
// package name, the entry with the highest version; among equal versions
// the one from the source with the highest priority, and among equal
// priorities the one from the source that sorts first by URL.
class UpdateFinder : public Task
{
    Q_OBJECT

public:
    UpdateFinder();
    ~UpdateFinder() override;

    void setPackageSources(const QSet<Karvo::PackageSource> &sources);
    void setLocalPackageHub(std::weak_ptr<LocalPackageHub> hub);

    // Owned by the finder; valid until the next run or its destruction.
    QList<Update *> updates() const;
    // The catalogues the last run dropped as invalid: each source's local
    // folder with the reason.
    QList<QPair<QString, QString>> invalidCatalogues() const;

    void cancelComputeUpdates();

protected:
    void doRun() override;
    bool doStop() override;
    bool doPause() override;
    bool doResume() override;

private Q_SLOTS:
    void parseUpdatesXmlTaskFinished();

private:
    enum Decision {
        NoneKept = 0,
        KeepExisting = 1,
        ReplaceExisting = 2
    };

    void computeUpdates();
    void clear();
    void createUpdatesInfoList();
    bool parseUpdateXMLFiles();
    bool waitForJobToFinish();
    bool removeInvalidObjects();
    bool computeApplicableUpdates();
    QList<UpdateInfo> applicableUpdates(const UpdatesInfo &info) const;
    void createUpdateObjects(const Karvo::PackageSource &source, const QList<UpdateInfo> &entries);
    Decision checkPriorityAndVersion(const Karvo::PackageSource &source,
        const QHash<QString, QVariant> &values) const;

    class Private;
    std::unique_ptr<Private> const d;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_UPDATEFINDER_H
