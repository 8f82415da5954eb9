#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include <metadata/packagemanagerproxyfactory.h>
#include <updater/filedownloaderfactory.h>

namespace Karvo {

PackageManagerCore::PackageManagerCore(qint64 magicMarker, const QHash<QString, QString> &params,
        bool commandLineInstance)
    : d(new PackageManagerCorePrivate(this, magicMarker))
{
    d->commandLineInstance = commandLineInstance;
    qRegisterMetaType<Karvo::PackageManagerCore::Status>("Karvo::PackageManagerCore::Status");
    d->initialize(params);
}

PackageManagerCore::~PackageManagerCore() = default;

QString PackageManagerCore::value(const QString &key, const QString &defaultValue, const int &format) const
{
    return d->data.value(key, defaultValue, QSettings::Format(format)).toString();
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    return d->data.contains(key);
}

QString PackageManagerCore::key(const QString &value) const
{
    return d->data.key(value);
}

QString PackageManagerCore::replaceVariables(const QString &text) const
{
    return d->data.replaceVariables(text);
}

PackageManagerCore::Status PackageManagerCore::status() const
{
    return Status(d->status);
}

QString PackageManagerCore::error() const
{
    return d->error;
}

bool PackageManagerCore::isCommandLineInstance() const
{
    return d->commandLineInstance;
}

void PackageManagerCore::setCommandLineInstance(bool commandLineInstance)
{
    d->commandLineInstance = commandLineInstance;
}

// A new factory the caller owns: a clone of the one set last, else one that
// answers from this core's settings.
PackageManagerProxyFactory *PackageManagerCore::proxyFactory() const
{
    if (d->proxyFactory)
        return d->proxyFactory->clone();
    return new PackageManagerProxyFactory(&d->data.settings(), d->commandLineInstance);
}

// Keeps the factory and hands a clone to the downloader factory, so that
// downloaders made from now on carry its credentials.
void PackageManagerCore::setProxyFactory(PackageManagerProxyFactory *factory)
{
    d->proxyFactory.reset(factory);
    ZvUpdater::FileDownloaderFactory::setProxyFactory(proxyFactory());
}

QStringList PackageManagerCore::filesForDelayedDeletion() const
{
    return d->filesForDelayedDeletion;
}

void PackageManagerCore::addFilesForDelayedDeletion(const QStringList &files)
{
    d->filesForDelayedDeletion.append(files);
}

void PackageManagerCore::setCanceled()
{
    d->setStatus(Canceled);
}

} // namespace Karvo
