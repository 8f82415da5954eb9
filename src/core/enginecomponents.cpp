// The engine's component lists and tree, aliases and the packages the repositories offer.
#include "packagemanagercore_p.h"
#include "graph.h"

#include <common/binaryformatenginehandler.h>
#include <common/errors.h>
#include <common/globals.h>
#include <common/loggingutils.h>
#include <common/messageboxhandler.h>
#include <components/aliasfinder.h>
#include <components/component.h>
#include <components/componentchecker.h>
#include <components/componentalias.h>
#include <components/installercalculator.h>
#include <components/scriptengine.h>
#include <components/uninstallercalculator.h>
#include <metadata/joberror.h>
#include <metadata/metadata.h>
#include <updater/compareversion.h>
#include <updater/localpackagehub.h>
#include <updater/update.h>
#include <updater/updatefinder.h>

#include <QCoreApplication>
#include <QFile>
#include <QMultiHash>
#include <QSet>
#include <QtConcurrentFilter>

#include <algorithm>
#include <vector>

namespace Karvo {

// The installed components; empty for an installer.
QMap<QString, ZvUpdater::LocalPackage> PackageManagerCorePrivate::localInstalledPackages()
{
    if (isInstaller())
        return {};

    // A hub that has read its file without error is used as it is. Otherwise a hub without a file
    // name gets one and a hub with a name reads again. The application name and version are filled
    // in only where they are empty.
    if (localPackageHub->error() != ZvUpdater::LocalPackageHub::NoError) {
        if (localPackageHub->fileName().isEmpty())
            localPackageHub->setFileName(componentsXmlPath());
        else
            localPackageHub->refresh();
        if (localPackageHub->applicationName().isEmpty())
            localPackageHub->setApplicationName(data.settings().applicationName());
        if (localPackageHub->applicationVersion().isEmpty())
            localPackageHub->setApplicationVersion(QStringLiteral("1.0.0"));
    }

    // The error is looked at again after the attempt above. A failure is reported through the
    // status while the hub's packages are still returned, so a caller has to check the status and
    // cannot rely on an empty map.
    if (localPackageHub->error() != ZvUpdater::LocalPackageHub::NoError) {
        setStatus(PackageManagerCore::Failure, tr("Failure to read packages from %1. %2")
            .arg(componentsXmlPath(), localPackageHub->errorString()));
    }
    return localPackageHub->localPackages();
}

// Returned by reference, so that callers can fill the list of the current mode as well as read it.
// The pairs of replaced components below are chosen in the same way, while componentReplaces()
// uses one table for both modes.
QList<Component *> &PackageManagerCorePrivate::replacementDependencyComponents()
{
    return isUpdater() ? updaterDependencyReplacements : rootDependencyReplacements;
}

QHash<QString, ComponentPair> &PackageManagerCorePrivate::componentsToReplace()
{
    return isUpdater() ? componentsToReplaceUpdater : componentsToReplaceDefault;
}

QHash<QString, QStringList> &PackageManagerCorePrivate::componentReplaces()
{
    return componentReplacesHash;
}

// Saved check states name components of the set; they go with it.
void PackageManagerCorePrivate::clearAllComponentLists()
{
    // The exchange empties the table before the aliases are deleted, so code reached from a
    // destructor finds no entries.
    qDeleteAll(std::exchange(aliasesByName, {}));

    // The pointers are gathered in a local list first and the members emptied, so no member list
    // refers to a component while it is being deleted.
    const QList<Component *> toDelete = rootComponents + deletedReplacedComponents;
    rootComponents.clear();
    rootDependencyReplacements.clear();
    deletedReplacedComponents.clear();
    componentsToReplaceDefault.clear();
    foundEssentialUpdate = false;
    savedCheckStates.clear();

    qDeleteAll(toDelete);
    // Comes after the deletion because it also deletes the script engine.
    cleanUpComponentEnvironment();
}

// Each component is deleted once, a replaced one included.
void PackageManagerCorePrivate::clearUpdaterComponentLists()
{
    // A set is used because the lists may share a component, and deleting it twice would be fatal.
    // Of each replacement pair only the second component, the replaced one, is added here.
    QSet<Component *> toDelete(updaterComponents.cbegin(), updaterComponents.cend());
    toDelete.unite(QSet<Component *>(updaterDependencyComponents.cbegin(), updaterDependencyComponents.cend()));
    for (const auto &replacement : std::as_const(componentsToReplaceUpdater)) {
        if (toDelete.contains(replacement.second))
            qCWarning(lcDeveloperBuild) << "a replacement was already in the list - is that correct?";
        else
            toDelete.insert(replacement.second);
    }
    updaterComponents.clear();
    updaterDependencyComponents.clear();
    updaterDependencyReplacements.clear();
    componentsToReplaceUpdater.clear();
    foundEssentialUpdate = false;
    savedCheckStates.clear();

    qDeleteAll(toDelete);
    cleanUpComponentEnvironment();
}

void PackageManagerCorePrivate::cleanUpComponentEnvironment()
{
    componentReplacesHash.clear();
    autoDependencyHash.clear();
    localDependencyHash.clear();
    localVirtualComponentNames.clear();
    // The lookup table holds pointers to the deleted components. Once it is empty, the next
    // componentByName() fills it from the new lists.
    componentsByName.clear();
    // The handler is one shared instance that outlives the component set, so its contents have to
    // be cleared explicitly.
    if (isPackageManager() || isUpdater())
        BinaryFormatEngineHandler::instance()->clear();
    delete std::exchange(componentEngine, nullptr);
    // The calculators were built from the tables emptied above and hold results about the old
    // components, so they are dropped as well.
    clearInstallerCalculator();
    clearUninstallerCalculator();
}

void PackageManagerCorePrivate::clearInstallerCalculator()
{
    // The flag describes the result held by the calculator and is dropped together with it.
    // Deleting a null pointer does nothing, so the call may be repeated.
    componentsCalculated = false;
    delete std::exchange(installCalculator, nullptr);
}

void PackageManagerCorePrivate::clearUninstallerCalculator()
{
    delete std::exchange(uninstallCalculator, nullptr);
}

// A calculator keeps copies of the tables it was created over.
InstallerCalculator *PackageManagerCorePrivate::installerCalculator()
{
    // Created at the first call. A later change to autoDependencyHash does not reach the
    // calculator until clearInstallerCalculator() is called and a new one is made.
    if (!installCalculator)
        installCalculator = new InstallerCalculator(core, autoDependencyHash);
    return installCalculator;
}

UninstallerCalculator *PackageManagerCorePrivate::uninstallerCalculator()
{
    // Besides the automatic dependencies it takes the dependencies and the virtual components
    // recorded for the installed packages. These tables have to be filled before the first call,
    // which may come from a mere getter.
    if (!uninstallCalculator) {
        uninstallCalculator = new UninstallerCalculator(core, autoDependencyHash, localDependencyHash,
            localVirtualComponentNames);
    }
    return uninstallCalculator;
}

void PackageManagerCorePrivate::storeCheckState()
{
    // There is one snapshot only: a second store before the restore discards the first, so trial
    // selections cannot be nested. Components found only in the replacement lists are not saved.
    savedCheckStates.clear();
    const QList<Component *> components = core->components(PackageManagerCore::RootItems
        | PackageManagerCore::DescendantItems | PackageManagerCore::UpdaterDependencyItems);
    for (Component *component : components)
        savedCheckStates.insert(component, component->checkState());
}

// An unstable component that is not installed stays unchecked.
void PackageManagerCorePrivate::restoreCheckState()
{
    for (auto it = savedCheckStates.cbegin(); it != savedCheckStates.cend(); ++it) {
        Component *component = it.key();
        // The saved state is put back first and overridden afterwards, so a component that became
        // unstable since the snapshot does not return checked.
        component->setCheckState(it.value());
        if (component->isUnstable() && !component->isInstalled())
            component->setCheckState(Qt::Unchecked);
    }
    // With the snapshot emptied, a second restore changes nothing.
    savedCheckStates.clear();
}

void PackageManagerCorePrivate::createAutoDependencyHash(const QString &component,
    const QString &oldDependencies, const QString &newDependencies)
{
    // The table maps a dependency to the components that ask for it. If c changes from "a,b" to
    // "b,d", it is taken out of the entries for a and b and then added to those for b and d. Both
    // texts are lists separated by commas, and empty parts are skipped.
    const QStringList oldNames = oldDependencies.split(commaRegExp(), Qt::SkipEmptyParts);
    for (const QString &name : oldNames) {
        const auto it = autoDependencyHash.find(name);
        if (it == autoDependencyHash.end())
            continue;
        it->removeAll(component);
        // A dependency without dependants loses its entry, so a key in the table means that at
        // least one component asks for it.
        if (it->isEmpty())
            autoDependencyHash.erase(it);
    }
    const QStringList newNames = newDependencies.split(commaRegExp(), Qt::SkipEmptyParts);
    for (const QString &name : newNames) {
        QStringList &dependants = autoDependencyHash[name];
        if (!dependants.contains(component))
            dependants.append(component);
    }
}

void PackageManagerCorePrivate::createLocalDependencyHash(const QString &component,
    const QString &dependencies)
{
    // The same direction as above, from the dependency to its dependants, but entries are only
    // added. A repeated call for one package adds nothing; the table is emptied with the component
    // environment.
    const QStringList names = dependencies.split(commaRegExp(), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        QStringList &dependants = localDependencyHash[name];
        if (!dependants.contains(component))
            dependants.append(component);
    }
}

// An installed virtual component without automatic dependencies goes with
// its last dependant.
void PackageManagerCorePrivate::noteLocalVirtualComponent(const ZvUpdater::LocalPackage &package)
{
    // The names go to the uninstaller calculator. The check of the list keeps a name from being
    // entered twice when a package is noted again.
    if (package.virtualPackage && package.autoDependencies.isEmpty()
            && !localVirtualComponentNames.contains(package.name)) {
        localVirtualComponentNames.append(package.name);
    }
}

// Each component hangs under its nearest ancestor by key; a trial solve over
// the whole set proves that every dependency can be resolved.
bool PackageManagerCorePrivate::buildComponentTree(QHash<QString, Component *> &components,
    bool loadScript)
{
    if (statusCanceledOrFailed())
        return false;
    try {
        for (auto it = components.cbegin(); it != components.cend(); ++it) {
            QString key = it.key();
            // For "a.b.c" the key is cut to "a.b", then to "a", then to nothing, which ends the
            // loop. If there is no "a.b" but an "a", the component is put under "a". Appending
            // sets the parent, which ends the loop too.
            while (!key.isEmpty() && !it.value()->parentComponent()) {
                const qsizetype dot = key.lastIndexOf(QLatin1Char('.'));
                key.truncate(dot < 0 ? 0 : dot);
                if (Component *parent = components.value(key))
                    parent->appendComponent(it.value());
            }
        }
        // A component for which no ancestor was found becomes a root.
        for (Component *component : std::as_const(components)) {
            if (!component->parentComponent())
                core->appendRootComponent(component);
        }

        // The scripts are loaded before the check states are set, so that what they change in a
        // component counts in the conditions below. The call returns false when the run was
        // canceled or failed in the meantime.
        if (loadScript && !loadComponentScripts(components, false))
            return false;

        // What is installed stays unless asked for, whether or not the
        // user may click its box.
        for (Component *component : std::as_const(components)) {
            // An installed component is checked in every mode. The default flag counts only in an
            // installer, and only for a component that is checkable and has no third state.
            if (component->isInstalled() || (component->isCheckable() && !component->isTristate()
                    && component->isDefault() && isInstaller())) {
                component->setCheckState(Qt::Checked);
            }
        }

        Component::SortingPriorityGreaterThan::sort(rootComponents);
        // The snapshot has to lie between the initial selection above and the trial selection
        // below; taken later, it would bring back a tree with everything checked.
        storeCheckState();

        // Drops a calculator that may have been created before the scripts ran, so that the trial
        // uses the automatic dependencies as they are now.
        clearInstallerCalculator();
        for (Component *component : std::as_const(components))
            component->setCheckState(Qt::Checked);
        InstallerCalculator *calculator = installerCalculator();
        if (!calculator->solve(components.values())) {
            setCalculationFailure(calculator->error());
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("Error"), tr("Unresolved dependencies"), calculator->error());
            return false;
        }
        // Undoes the trial selection. The solved calculator stays until the next clear, so its
        // result still covers the whole set; calculateComponentsToInstall() drops it before the
        // real calculation.
        restoreCheckState();

        // The component checks run only at the highest verbosity. Their findings are logged and do
        // not change the result.
        if (LoggingHandler::instance().verboseLevel() == LoggingHandler::VeryVerbose) {
            for (Component *component : std::as_const(components)) {
                const QStringList warnings = ComponentChecker::checkComponent(component);
                for (const QString &warning : warnings)
                    qCWarning(lcDeveloperBuild).noquote() << warning;
            }
        }
    } catch (const Error &error) {
        // Here the components themselves are deleted, so the caller's hash may hold pointers to
        // deleted objects and must not be used after this failure.
        clearAllComponentLists();
        setStatus(PackageManagerCore::Failure, error.message());
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("Error"), tr("Error"), error.message());
        return false;
    }
    return true;
}

// One body serves lists and hashes, since iterating over a QHash yields its values. An empty
// container skips the loop, so there is no division by zero, and the result is true.
template<typename Container>
static bool loadScripts(PackageManagerCorePrivate *d, const Container &components, bool postLoad)
{
    emit d->core->metaJobInfoMessage(PackageManagerCorePrivate::tr("Loading component scripts..."));
    const qsizetype total = components.size();
    qsizetype done = 0;
    for (Component *component : components) {
        // Asked before each script because the events processed after the previous one may have
        // canceled the run. Scripts already loaded are not undone.
        if (d->statusCanceledOrFailed())
            return false;
        component->loadComponentScript(postLoad);
        ++done;
        // The value is a rounded percentage: with three components it goes 33, 67, 100.
        emit d->core->metaJobProgress(int(std::lround(double(done) * 100.0 / double(total))));
        // Keeps the window responsive during a long load and lets a cancel get through. Handlers
        // run in the middle of this loop, so they must not change the container.
        QCoreApplication::processEvents();
    }
    return true;
}

bool PackageManagerCorePrivate::loadComponentScripts(const QList<Component *> &components,
    bool postLoad)
{
    return loadScripts(this, components, postLoad);
}

bool PackageManagerCorePrivate::loadComponentScripts(const QHash<QString, Component *> &components,
    bool postLoad)
{
    return loadScripts(this, components, postLoad);
}

bool PackageManagerCorePrivate::fetchMetaInformationFromRepositories(DownloadType type)
{
    // When only offline sources may be used, any fetch other than that of compressed repositories
    // counts as done, and the flags below keep their values.
    if (type != DownloadType::FetchCompressed && isOfflineOnly())
        return true;

    // The marks are dropped before the job starts, so a failed fetch cannot leave the results of
    // an earlier one looking current.
    updatesFetched = false;
    repositoriesFetched = false;
    updateSourcesAdded = false;
    try {
        metadataJob.setDownloadType(type);
        metadataJob.start();
        // The call blocks until the job has ended; its outcome is then read from error(), while
        // the catch deals with what is thrown on the way.
        metadataJob.waitForFinished();
    } catch (const Error &error) {
        setStatus(PackageManagerCore::Failure, tr("Cannot retrieve meta information: %1")
            .arg(error.message()));
        return false;
    }
    if (metadataJob.error() == JobError::NoError) {
        repositoriesFetched = true;
        return true;
    }
    // The run's cancel has said so.
    if (metadataJob.error() == JobError::Canceled && status == PackageManagerCore::Canceled)
        return false;
    // A failed download is announced by its own signal before the status changes. A job canceled
    // while the run itself was not ends up as a failure here as well.
    if (metadataJob.error() == JobError::MetaDownloadFailed)
        emit core->metadataDownloadFailed();
    setStatus(PackageManagerCore::Failure, metadataJob.errorString());
    return false;
}

// Priorities: a plain repository 0, the installer's own metadata 1, a
// compressed repository 2; the update finder prefers the higher one.
bool PackageManagerCorePrivate::addUpdateResourcesFromRepositories(bool compressedRepository)
{
    // Plain sources are collected once. The compressed pass is let through even if the flag is
    // set, so that its sources can be added to those already collected.
    if (!compressedRepository && updateSourcesAdded)
        return true;

    const QList<Metadata *> metadata = metadataJob.metadata();
    // Without metadata nothing has to be added; this counts as success and leaves the present
    // sources alone.
    if (metadata.isEmpty()) {
        updateSourcesAdded = true;
        return true;
    }

    if (compressedRepository) {
        // Each pass empties only its own set, so a compressed pass keeps the plain sources. The
        // plain pass also drops updatesFetched, which makes remotePackages() run a new finder.
        compressedPackageSources.clear();
    } else {
        packageSources.clear();
        updatesFetched = false;
        updateSourcesAdded = false;
        if (isInstaller())
            packageSources.insert(PackageSource{ QUrl(QStringLiteral("resource://metadata/")), 1 });
    }

    for (const Metadata *item : metadata) {
        const Repository repository = item->repository();
        if (compressedRepository && !repository.isCompressed())
            continue;
        // Asked for each entry, so a cancel stops the collection halfway. In the plain pass the
        // sources then do not count as added and the next call starts again.
        if (statusCanceledOrFailed())
            return false;
        if (item->path().isEmpty())
            continue;
        const PackageSource source{ QUrl::fromLocalFile(item->path()),
            repository.isCompressed() ? 2 : 0, repository.postLoadComponentScript() };
        // The plain pass does not skip compressed repositories: it files them in their own set,
        // where they carry the higher priority.
        if (repository.isCompressed())
            compressedPackageSources.insert(source);
        else
            packageSources.insert(source);
    }

    // Only the set of the current pass is checked. In an installer's plain pass it holds at least
    // the resource entry inserted above, so this failure cannot occur there.
    if ((compressedRepository ? compressedPackageSources : packageSources).isEmpty()) {
        setStatus(PackageManagerCore::Failure, tr("Cannot find any update source information."));
        return false;
    }
    updateSourcesAdded = true;
    return true;
}

QString PackageManagerCorePrivate::remoteTreeError(const QStringList &reasons)
{
    // The sentence brings its own full stop, so withoutFullStop() is applied to the joined reasons
    // first.
    return tr("Cannot retrieve remote tree %1.").arg(withoutFullStop(reasons.join(QLatin1String("; "))));
}

QList<ZvUpdater::Update *> PackageManagerCorePrivate::remotePackages()
{
    // A finder that delivered packages is reused. fetchMetaInformationFromRepositories() and the
    // plain source pass drop the flag and so force a new run.
    if (updatesFetched && updateFinder)
        return updateFinder->updates();

    updatesFetched = false;
    delete std::exchange(updateFinder, nullptr);
    updateFinder = new ZvUpdater::UpdateFinder;
    // The finder is read after run() and kept for later calls, so it must not delete itself; it is
    // deleted here when the next one is created.
    updateFinder->setAutoDelete(false);
    updateFinder->setPackageSources(packageSources + compressedPackageSources);
    updateFinder->setLocalPackageHub(localPackageHub);
    updateFinder->run();

    // Catalogues the finder could not use are noted in the metadata job before its repository
    // errors are read below. They are noted even if other repositories offered packages, so
    // failedForUnreadRepositories() can ask for them later.
    const QList<QPair<QString, QString>> invalid = updateFinder->invalidCatalogues();
    for (const QPair<QString, QString> &catalogue : invalid)
        metadataJob.noteInvalidCatalogue(catalogue.first, catalogue.second);

    // The verdict names each repository that was left out, and why; a
    // reason of no one repository follows a colon of its own.
    const QList<ZvUpdater::Update *> updates = updateFinder->updates();
    // No packages at all is a failure. The flag stays false in that case, so the next call tries
    // again with a new finder.
    if (updates.isEmpty()) {
        const QStringList reasons = metadataJob.repositoryErrors();
        if (!reasons.isEmpty()) {
            setStatus(PackageManagerCore::Failure, remoteTreeError(reasons));
        } else {
            QString reason = updateFinder->errorString();
            if (reason.isEmpty())
                reason = tr("no repository offers packages for this application.");
            setStatus(PackageManagerCore::Failure, tr("Cannot retrieve remote tree: %1.").arg(withoutFullStop(reason)));
        }
        return {};
    }
    updatesFetched = true;
    return updates;
}

void PackageManagerCorePrivate::enableRepositoryCategory(const RepositoryCategory &category,
    bool enable)
{
    QSet<RepositoryCategory> categories = data.settings().repositoryCategories();
    // An element of a set cannot be changed in place, so the category is taken out, copied,
    // switched and inserted again. The set is itself a copy and takes effect only when it is
    // written back; an unknown category changes nothing.
    if (!categories.remove(category))
        return;
    RepositoryCategory replacement = category;
    replacement.setEnabled(enable);
    categories.insert(replacement);
    data.settings().setRepositoryCategories(categories);
}

bool PackageManagerCorePrivate::enableAllCategories()
{
    // The loop runs over a copy because enableRepositoryCategory() replaces the stored set during
    // it. The result is true if at least one category was switched on.
    const QSet<RepositoryCategory> categories = data.settings().repositoryCategories();
    bool changed = false;
    for (const RepositoryCategory &category : categories) {
        if (!category.isEnabled()) {
            enableRepositoryCategory(category, true);
            changed = true;
        }
    }
    return changed;
}

bool PackageManagerCorePrivate::installablePackagesFound(const QStringList &names)
{
    const QStringList missing = missingPackages(names);
    // An empty request is never missing anything and succeeds without a look at the repositories.
    if (missing.isEmpty())
        return true;
    qCDebug(lcInstallerInstallLog).noquote() << QStringLiteral("Cannot select ") + missing.join(QLatin1String(", "))
        + QStringLiteral(". Component(s) not found.");
    // The status carries no message of its own; the names that were not found are in the log line
    // above.
    setStatus(PackageManagerCore::NoPackagesFound);
    return false;
}

QStringList PackageManagerCorePrivate::missingPackages(const QStringList &names)
{
    if (names.isEmpty())
        return {};

    // Name to versions; a name may hold a version requirement.
    QMultiHash<QString, QString> offered;
    // This may run the update finder and set a failure status, so the early return above also
    // spares an empty request that work.
    const QList<ZvUpdater::Update *> updates = remotePackages();
    for (const ZvUpdater::Update *update : updates) {
        offered.insert(update->data(QStringLiteral("Name")).toString(),
            update->data(QStringLiteral("Version")).toString());
    }
    QStringList missing = QtConcurrent::blockingFiltered(names, [&offered](const QString &entry) {
        // The whole entry is tried first. An offered package called "my-lib" is found this way
        // before parseNameAndVersion() would split it into "my" and "lib".
        if (offered.contains(entry))
            return false;
        QString name;
        QString requirement;
        PackageManagerCore::parseNameAndVersion(entry, &name, &requirement);
        const QList<QString> versions = offered.values(name);
        // An entry is missing if no offered version satisfies it. With versions 1.0 and 2.0 on
        // offer one match is enough; a name nobody offers has no versions, and none_of is true for
        // an empty list.
        return std::none_of(versions.cbegin(), versions.cend(), [&requirement](const QString &version) {
            return requirement.isEmpty() || PackageManagerCore::versionMatches(version, requirement);
        });
    });
    if (missing.isEmpty())
        return {};

    // Aliases are read only if something is still missing. They are compared with the full entry,
    // not with its name part.
    QSet<QString> aliasNames;
    const QList<ComponentAlias *> aliases = componentAliases();
    for (const ComponentAlias *alias : aliases)
        aliasNames.insert(alias->name());
    return QtConcurrent::blockingFiltered(missing,
        [&aliasNames](const QString &name) { return !aliasNames.contains(name); });
}

// What an unread repository offers is unknown, so nothing found there is
// no answer. Without any package the remote tree's failure has said so.
bool PackageManagerCorePrivate::failedForUnreadRepositories()
{
    const QStringList reasons = metadataJob.repositoryErrors();
    // Without reasons there is nothing to add, and a canceled run keeps its own status.
    if (reasons.isEmpty() || status == PackageManagerCore::Canceled)
        return false;
    if (updatesFetched)
        setStatus(PackageManagerCore::Failure, remoteTreeError(reasons));
    else
        storeStatus(PackageManagerCore::Failure, remoteTreeError(reasons));
    return true;
}

// Installing wins over uninstalling.
void PackageManagerCorePrivate::updateComponentInstallActions()
{
    const QList<Component *> all = core->components(PackageManagerCore::RootItems
        | PackageManagerCore::DescendantItems | PackageManagerCore::UpdaterDependencyItems
        | PackageManagerCore::ReplacementItems);
    // The first pass resets the actions left by an earlier calculation. The later passes overwrite
    // it, so a component in both results ends up with Install; the order of the loops is what
    // makes installing win.
    for (Component *component : all) {
        component->setInstallAction(component->isInstalled() ? ComponentModelHelper::KeepInstalled
                                                             : ComponentModelHelper::KeepUninstalled);
    }
    const QList<Component *> uninstall = uninstallerCalculator()->resolvedComponents();
    for (Component *component : uninstall)
        component->setInstallAction(ComponentModelHelper::Uninstall);
    const QList<Component *> install = installerCalculator()->resolvedComponents();
    for (Component *component : install)
        component->setInstallAction(ComponentModelHelper::Install);
}

// A differing content checksum counts even when the version is not newer.
bool PackageManagerCorePrivate::packageNeedsUpdate(const ZvUpdater::LocalPackage &localPackage,
    const ZvUpdater::Update *update)
{
    const QString contentSha1 = update->data(QStringLiteral("ContentSha1")).toString();
    // If the update carries a checksum, it decides alone. An offered 2.0 with the same checksum as
    // the installed 1.0 is no update, and a package without a recorded checksum always needs one.
    if (!contentSha1.isEmpty())
        return contentSha1 != localPackage.contentSha1;
    // Reached only without a checksum. The offered version comes first, so 1.1 against an
    // installed 1.0 is an update, while equal or older versions are not.
    return ZvUpdater::compareVersion(update->data(QStringLiteral("Version")).toString(), localPackage.version) > 0;
}

void PackageManagerCorePrivate::commitPendingUnstableComponents()
{
    for (auto it = pendingUnstableComponents.cbegin(); it != pendingUnstableComponents.cend(); ++it) {
        // The lookup needs finished component lists. Keys follow the rules of
        // parseNameAndVersion(), and names it cannot find are logged and dropped with the rest,
        // not kept for a later attempt.
        if (Component *component = core->componentByName(it.key())) {
            component->setUnstable(it.value().first, it.value().second);
        } else {
            qCWarning(lcInstallerInstallLog) << "Failure while marking component unstable. "
                "No such component exists:" << it.key();
        }
    }
    pendingUnstableComponents.clear();
}

// The aliases of the definition files, read once until the network
// settings change; the finder owns them.
QList<ComponentAlias *> PackageManagerCorePrivate::componentAliases()
{
    if (aliasesFetched && aliasFinder)
        return aliasFinder->aliases();

    aliasesFetched = false;
    // The aliases handed out before die with their finder, which is why buildComponentAliases()
    // works on copies.
    delete aliasFinder;
    aliasFinder = new AliasFinder(core);
    aliasFinder->setAliasSources(aliasSources);
    // After a failed run the flag stays false, so the next call reads the definitions again with
    // another finder.
    if (!aliasFinder->run()) {
        qCDebug(lcDeveloperBuild) << "No component aliases found.";
        return {};
    }
    aliasesFetched = true;
    return aliasFinder->aliases();
}

static QStringList aliasReferences(const ComponentAlias *alias)
{
    // Required and optional references are treated alike, the required ones first. An alias
    // without references gives an empty list.
    return alias->value(QStringLiteral("RequiredAliases")).split(commaRegExp(), Qt::SkipEmptyParts)
        + alias->value(QStringLiteral("OptionalAliases")).split(commaRegExp(), Qt::SkipEmptyParts);
}

// The requested aliases and those they refer to, each entered once, in
// front of those that refer to it, so that reference loops end. The walk
// keeps its own stack: chains of aliases can be long.
static QStringList collectAliases(const QHash<QString, ComponentAlias *> &aliases,
    const QStringList &requested)
{
    struct Walk
    {
        QStringList names;
        qsizetype next;
    };
    QStringList entered;
    QSet<QString> seen;
    std::vector<Walk> walks;
    for (const QString &name : requested) {
        // The requested names may also be those of components; what is not an alias is passed
        // over.
        if (!aliases.contains(name))
            continue;
        walks.push_back({ QStringList{ name }, 0 });
        while (!walks.empty()) {
            Walk &walk = walks.back();
            if (walk.next == walk.names.size()) {
                walks.pop_back();
                continue;
            }
            // The name is copied and the position moved on before the push below, because growing
            // the vector may move its elements and invalidate the reference to the current walk.
            const QString next = walk.names.at(walk.next++);
            const ComponentAlias *alias = aliases.value(next);
            // Unknown names are skipped, and so are aliases already entered, which ends a loop
            // such as a, b, a.
            if (!alias || seen.contains(next))
                continue;
            seen.insert(next);
            entered.append(next);
            walks.push_back({ aliasReferences(alias), 0 });
        }
    }
    // The walk enters an alias before its references. If a refers to b and b to c, it collects a,
    // b, c and the reversal gives c, b, a.
    std::reverse(entered.begin(), entered.end());
    return entered;
}

// Copies the aliases for this run and test-resolves those the command asked
// for; the trial selection is undone on success.
bool PackageManagerCorePrivate::buildComponentAliases()
{
    // Only command line runs use the aliases, so for others the table stays as it is and the call
    // succeeds.
    if (!core->isCommandLineInstance())
        return true;

    const QList<ComponentAlias *> found = componentAliases();
    for (const ComponentAlias *alias : found) {
        // The copies take the selection and the unstable marks of this run, while the finder's
        // aliases keep the state they were read with.
        auto *copy = new ComponentAlias(core);
        const QStringList keys = alias->keys();
        for (const QString &key : keys)
            copy->setValue(key, alias->value(key));
        // Removes the copy of an earlier call. For a new name take() gives null, which delete
        // ignores.
        delete aliasesByName.take(alias->name());
        aliasesByName.insert(alias->name(), copy);
    }
    // A package viewer needs the copies for its listing but no trial solve.
    if (found.isEmpty() || isPackageViewer())
        return true;

    storeCheckState();

    const QStringList collected = collectAliases(aliasesByName, requestedComponentNames);
    Graph<QString> graph;
    QList<ComponentAlias *> aliasesToCheck;
    for (const QString &name : collected) {
        ComponentAlias *alias = aliasesByName.value(name);
        if (!alias)
            continue;
        graph.addNode(alias->name());
        graph.addEdges(alias->name(), aliasReferences(alias));
        // An alias that shares its name with a component is marked unstable and not selected, yet
        // it still takes part in the graph and in the trial below.
        if (core->componentByName(alias->name())) {
            alias->setUnstable(ComponentAlias::ComponentNameConfict,
                tr("Alias declares name that conflicts with an existing component \"%1\"")
                    .arg(alias->name()));
        } else {
            alias->setSelected(true);
        }
        aliasesToCheck.append(alias);
    }

    // The sort has to run before cycleDetected() is asked, since the cycle is found while sorting.
    const QList<QString> sorted = graph.sort();
    if (graph.cycleDetected()) {
        const QString text = tr("Cyclic dependency between aliases \"%1\" and \"%2\" detected.")
            .arg(graph.cyclePair().first, graph.cyclePair().second);
        setStatus(PackageManagerCore::Failure, text);
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("Error"), tr("Unresolved component aliases"), text, QMessageBox::Ok);
        return false;
    }

    // The results are ignored: the calls are made for what they do inside the alias, in the sorted
    // order. The graph may also hold referenced names for which there is no alias, hence the
    // check.
    for (const QString &name : sorted) {
        if (ComponentAlias *alias = aliasesByName.value(name)) {
            alias->components();
            alias->aliases();
        }
    }

    // Drops the calculator left over from the trial solve of the component tree, so that this
    // trial starts empty.
    clearInstallerCalculator();
    if (!installerCalculator()->solve(aliasesToCheck)) {
        const QString text = installerCalculator()->error();
        setCalculationFailure(text);
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("Error"), tr("Unresolved component aliases"), text, QMessageBox::Ok);
        return false;
    }

    // Every alias is deselected, also those the command asked for, and the check states are put
    // back as they were before the trial.
    for (ComponentAlias *alias : std::as_const(aliasesByName))
        alias->setSelected(false);
    restoreCheckState();
    return true;
}

// Counted once: the archives kept as a local repository and the maintenance
// tool still to write.
qint64 PackageManagerCorePrivate::installationResourcesSpace()
{
    // Zero stands for not counted yet. Modes other than the installer return the stored value
    // without counting.
    if (resourcesSpace != 0 || !isInstaller())
        return resourcesSpace;

    qint64 space = 0;
    if (PackageManagerCore::createLocalRepositoryFromBinary()) {
        // The sum covers the compressed size of all components, selected or not, including
        // replacements.
        const QList<Component *> all = core->components(PackageManagerCore::RootItems
            | PackageManagerCore::DescendantItems | PackageManagerCore::UpdaterDependencyItems
            | PackageManagerCore::ReplacementItems);
        for (Component *component : all)
            space += core->size(component, QStringLiteral("CompressedSize"));
    }
    if (tolvaneBinary.isEmpty() && !disableWriteMaintenanceTool) {
        QFile binary(installerBinaryPath());
        if (binary.open(QIODevice::ReadOnly)) {
            space += binary.size();
        } else {
            qCWarning(lcDeveloperBuild).noquote()
                << QStringLiteral("Could not add maintenance tool size to required disk space. "
                                  "Cannot open file \"%1\" for reading: %2")
                       .arg(binary.fileName(), binary.errorString());
            // If the binary cannot be read, a fixed 0x3800000 bytes, which is 58720256 or 56 MiB,
            // is added in its place, so the space check goes on with an estimate.
            space += 0x3800000;
        }
    }
    resourcesSpace = space;
    return resourcesSpace;
}

} // namespace Karvo
