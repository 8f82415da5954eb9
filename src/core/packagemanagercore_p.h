#ifndef KARVO_PACKAGEMANAGERCORE_P_H
#define KARVO_PACKAGEMANAGERCORE_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the public API. It may change without notice.
//

#include "packagemanagercore.h"

#include <config/packagemanagercoredata.h>
#include <metadata/packagemanagerproxyfactory.h>
#include <updater/processinfo.h>

#include <memory>

namespace Karvo {

// The engine behind the core: it holds the run's state.
class PackageManagerCorePrivate
{
public:
    PackageManagerCorePrivate(PackageManagerCore *core, qint64 magicMarker);

    void initialize(const QHash<QString, QString> &params);

    bool isInstaller() const;

    void setStatus(int status, const QString &error = QString());

    static bool isProcessRunning(const QString &name,
        const QList<ZvUpdater::ProcessInfo> &processes);

    QStringList filesForDelayedDeletion;
    QStringList allowedRunningProcesses;
    int status = PackageManagerCore::Unfinished;
    QString error;
    PackageManagerCoreData data;
    std::unique_ptr<PackageManagerProxyFactory> proxyFactory;
    PackageManagerCore *const core;
    qint64 binaryMarker;
    bool commandLineInstance = false;
};

} // namespace Karvo

#endif // KARVO_PACKAGEMANAGERCORE_P_H
