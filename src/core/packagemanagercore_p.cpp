#include "packagemanagercore_p.h"

#include <common/globals.h>

namespace Karvo {

static const qint64 scInstallerMarker = 0x12023233;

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
    return binaryMarker == scInstallerMarker;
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

} // namespace Karvo
