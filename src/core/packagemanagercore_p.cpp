#include "packagemanagercore_p.h"

#include <common/binarycontent.h>
#include <common/globals.h>
#include <updater/processnameequals.h>

namespace Karvo {

PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *core, qint64 magicMarker)
    : core(core)
    , binaryMarker(magicMarker)
{
}

void PackageManagerCorePrivate::initialize(const QHash<QString, QString> &params)
{
    data = PackageManagerCoreData(params, isInstaller());
}

bool PackageManagerCorePrivate::isInstaller() const
{
    return binaryMarker == BinaryContent::InstallerMarker;
}

void PackageManagerCorePrivate::setStatus(int status, const QString &error)
{
    this->error = error;
    if (!error.isEmpty())
        qCWarning(lcInstallerInstallLog) << error;
    if (this->status == status)
        return;
    this->status = status;
    emit core->statusChanged(PackageManagerCore::Status(status));
}

// A process without a name matches nothing, not even an empty name.
bool PackageManagerCorePrivate::isProcessRunning(const QString &name,
    const QList<ZvUpdater::ProcessInfo> &processes)
{
    const ProcessnameEquals matches(name);
    for (const ZvUpdater::ProcessInfo &process : processes) {
        if (!process.name.isEmpty() && matches(process))
            return true;
    }
    return false;
}

} // namespace Karvo
