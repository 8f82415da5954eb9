// Repositories, their categories and the network settings of the core.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include <common/repository.h>
#include <common/repositorycategory.h>
#include <metadata/packagemanagerproxyfactory.h>
#include <updater/filedownloaderfactory.h>

#include <QScopeGuard>

namespace Karvo {

static QSet<Repository> repositoriesFromUserInput(const QStringList &texts, bool compressed)
{
    QSet<Repository> repositories;
    for (const QString &text : texts)
        repositories.insert(Repository::fromUserInput(text, compressed));
    return repositories;
}

void PackageManagerCore::addUserRepositories(const QStringList &repositories)
{
    d->data.settings().addUserRepositories(repositoriesFromUserInput(repositories, false));
}

// Drops the earlier temporary repositories; with replace they stand in for
// all others.
void PackageManagerCore::setTemporaryRepositories(const QStringList &repositories, bool replace,
    bool compressed)
{
    d->data.settings().setTemporaryRepositories(repositoriesFromUserInput(repositories, compressed),
        replace);
}

bool PackageManagerCore::addDvkzRepositories(const QStringList &repositories)
{
    QSet<Repository> set;
    for (const QString &path : repositories) {
        Repository repository = Repository::fromUserInput(path, true);
        repository.setEnabled(true);
        set.insert(repository);
    }
    if (set.isEmpty())
        return false;
    d->data.settings().addTemporaryRepositories(set, false);
    return true;
}

bool PackageManagerCore::validRepositoriesAvailable() const
{
    const QSet<Repository> repositories = settings().repositories();
    return std::any_of(repositories.cbegin(), repositories.cend(), [](const Repository &repository) {
        return repository.isEnabled() && repository.isValid();
    });
}

void PackageManagerCore::setAllowCompressedRepositoryInstall(bool allow)
{
    d->allowCompressedRepositoryInstall = allow;
}

bool PackageManagerCore::allowCompressedRepositoryInstall() const
{
    return d->allowCompressedRepositoryInstall;
}

bool PackageManagerCore::showRepositoryCategories() const
{
    return !settings().repositoryCategories().isEmpty() && !isOfflineOnly() && !isUpdater();
}

QVariantMap PackageManagerCore::organizedRepositoryCategories() const
{
    QVariantMap map;
    const QMap<QString, RepositoryCategory> categories = settings().organizedRepositoryCategories();
    for (auto it = categories.cbegin(); it != categories.cend(); ++it)
        map.insert(it.key(), QVariant::fromValue(it.value()));
    return map;
}

void PackageManagerCore::enableRepositoryCategory(const QString &displayName, bool enable)
{
    const QMap<QString, RepositoryCategory> categories = settings().organizedRepositoryCategories();
    const auto category = categories.constFind(displayName);
    if (category != categories.cend())
        d->enableRepositoryCategory(*category, enable);
}

// Everything fetched so far is dropped; a maintenance tool also keeps the
// new settings in its files.
void PackageManagerCore::networkSettingsChanged()
{
    cancelMetaInfoJob();
    d->updatesFetched = false;
    d->aliasesFetched = false;
    d->repositoriesFetched = false;
    d->updateSourcesAdded = false;

    if (!isInstaller()) {
        if (!directoryWritable(d->targetDir())) {
            gainAdminRights();
            const auto drop = qScopeGuard([this] { dropAdminRights(); });
            d->writeMaintenanceConfigFiles();
        } else {
            d->writeMaintenanceConfigFiles();
        }
    }

    ZvUpdater::FileDownloaderFactory::setProxyFactory(proxyFactory());
    emit coreNetworkSettingsChanged();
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

bool PackageManagerCore::resetLocalCache(bool init)
{
    return d->metadataJob.resetCache(init);
}

bool PackageManagerCore::isValidCache() const
{
    return d->metadataJob.isValidCache();
}

} // namespace Karvo
