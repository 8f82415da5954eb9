// Fetching packages into the installer's component tree and the updater's component list.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "corehelpers_p.h"

#include <common/errors.h>
#include <common/globals.h>
#include <common/messageboxhandler.h>
#include <common/repository.h>
#include <updater/update.h>

namespace Karvo {

// settings_p.h defines a constant of the same name in this namespace, so including that header
// here would be a redefinition.
static const QString scVersion = QStringLiteral("Version");
static const QString scTreeName = QStringLiteral("TreeName");
static const QString scReleaseDate = QStringLiteral("ReleaseDate");

QMap<QString, ZvUpdater::LocalPackage> PackageManagerCore::localInstalledPackages()
{
    return d->localInstalledPackages();
}

QList<ZvUpdater::Update *> PackageManagerCore::remotePackages()
{
    return d->remotePackages();
}

// Builds the component tree from the installed packages alone, without asking a repository.
// Packages without a tree name are registered first, then the others, and the table is handed to
// buildComponentTree() once automatic tree names are settled.
bool PackageManagerCore::fetchLocalPackagesTree()
{
    d->setStatus(Running);
    if (!isPackageManager()) {
        d->setStatus(Failure, tr("Application not running in Package Manager mode."));
        return false;
    }
    const QMap<QString, ZvUpdater::LocalPackage> locals = localInstalledPackages();
    if (locals.isEmpty()) {
        // If reading the packages has already set a failure, its message is kept instead of this
        // general one.
        if (status() != Failure)
            d->setStatus(Failure, tr("No installed packages found."));
        return false;
    }

    dropOtherModesComponents();
    emit startAllComponentsReset();
    d->clearAllComponentLists();

    QHash<QString, Component *> components;
    QMap<QString, QString> treeNameComponents;
    // Holds pointers into locals, which is const and lives until the function returns.
    QList<const ZvUpdater::LocalPackage *> setAside;
    // Registers one package under its tree name or takes care of the clash. Either the component
    // ends up in the table or it is deleted here, so none is left without an owner.
    auto registerPackage = [&](const ZvUpdater::LocalPackage &package) {
        d->noteLocalVirtualComponent(package);
        auto *component = new Component(this);
        component->loadDataFromPackage(package);
        component->setInstalled();
        const QString key = component->treeName();
        const QString treeName = component->value(scTreeName);
        if (!components.contains(key)) {
            if (!treeName.isEmpty())
                treeNameComponents.insert(component->name(), treeName);
            components.insert(key, component);
            return;
        }
        logRegistrationConflict(component->name(), key);
        // fallBackToOwnName() only strips the tree name and notes the conflict; inserting under
        // the own name is left to the caller.
        if (!treeName.isEmpty() && fallBackToOwnName(component, component->name(), components)) {
            components.insert(component->name(), component);
            return;
        }
        delete component;
    };
    // A package's own name has priority over another package's wish to be shown there. If "x" asks
    // for the tree name "a.b" and a package "a.b" exists, "a.b" is registered first and "x" meets
    // the conflict, whatever the order of the map.
    for (const ZvUpdater::LocalPackage &package : locals) {
        if (package.treeName.first.isEmpty())
            registerPackage(package);
        else
            setAside.append(&package);
    }
    for (const ZvUpdater::LocalPackage *package : std::as_const(setAside))
        registerPackage(*package);

    createAutoTreeNames(components, treeNameComponents);
    if (!d->buildComponentTree(components, false))
        return false;
    d->commitPendingUnstableComponents();
    updateDisplayVersions(QStringLiteral("DisplayVersion"));

    emit finishAllComponentsReset(d->rootComponents);
    d->setStatus(Success);
    return true;
}

// Reads the local packages, loads the repository metadata and builds the tree or the update list
// for the current mode. On false the status tells why, and fetchPackagesWithFallbackRepositories()
// uses it to decide on a retry.
bool PackageManagerCore::fetchRemotePackagesTree(const QStringList &names)
{
    d->setStatus(Running);
    // Cleared at the start of each fetch, because the fallback fetch reads it afterwards and must
    // not see the value of an earlier attempt.
    d->unreadRepositoriesOfferedNothing = false;
    if (isUninstaller()) {
        d->setStatus(Failure, tr("Application running in Uninstaller mode."));
        return false;
    }
    const QMap<QString, ZvUpdater::LocalPackage> locals = localInstalledPackages();
    // An installer goes on without readable local packages; the other modes need them for
    // comparison.
    if (!isInstaller() && status() == Failure)
        return false;

    // The steps depend on their order, and the first failure skips the rest: metadata comes first,
    // then the compressed packages, then the update resources made from both.
    if (!d->fetchMetaInformationFromRepositories(DownloadType::FetchAll)
            || !d->fetchMetaInformationFromRepositories(DownloadType::FetchCompressed)
            || !d->addUpdateResourcesFromRepositories(false)) {
        return false;
    }
    const QList<ZvUpdater::Update *> remotes = remotePackages();
    if (remotes.isEmpty()) {
        // Nothing offered while a repository could not be read is that
        // failure, with its text; only repositories that were read offer none.
        d->unreadRepositoriesOfferedNothing = d->failedForUnreadRepositories();
        if (!d->unreadRepositoriesOfferedNothing)
            d->setStatus(NoPackagesFound);
        return false;
    }
    if (!d->installablePackagesFound(names))
        return false;
    // Remembered only after the check above has passed, so a rejected request leaves the earlier
    // names in place.
    d->requestedComponentNames = names;
    return fetchPackagesTree(remotes, locals);
}

// One retry with every repository category enabled.
bool PackageManagerCore::fetchPackagesWithFallbackRepositories(const QStringList &names,
    bool &fallBackReposFetched)
{
    if (fetchRemotePackagesTree(names))
        return true;
    // Only an empty offer is worth a second try, whether the repositories had nothing or could not
    // be read. Any other failure or a cancellation is returned as it is.
    if (status() != NoPackagesFound && !d->unreadRepositoriesOfferedNothing)
        return false;
    // Set as soon as the fallback is attempted, even if no fetch follows. It is not cleared here,
    // so the caller has to initialise it.
    fallBackReposFetched = true;
    if (!d->enableAllCategories())
        return false;
    qCDebug(lcInstallerInstallLog).noquote() << "Components not found with the current selection."
        << "Searching from additional repositories";
    return fetchRemotePackagesTree(names);
}

// Unlike fetchRemotePackagesTree(), this loads just the compressed packages, checks no requested
// names and does not reset the status first. An empty offer gives false and leaves the status as
// it was.
bool PackageManagerCore::fetchCompressedPackagesTree()
{
    const QMap<QString, ZvUpdater::LocalPackage> locals = localInstalledPackages();
    if (!isInstaller() && status() == Failure)
        return false;
    if (!d->fetchMetaInformationFromRepositories(DownloadType::FetchCompressed)
            || !d->addUpdateResourcesFromRepositories(true)) {
        return false;
    }
    const QList<ZvUpdater::Update *> remotes = remotePackages();
    if (remotes.isEmpty())
        return false;
    return fetchPackagesTree(remotes, locals);
}

// Hands over to the updater or the tree variant according to the mode. In package manager mode it
// then looks for an essential or forced update, which ends the fetch with ForceUpdate and false
// although the tree has been built.
bool PackageManagerCore::fetchPackagesTree(const QList<ZvUpdater::Update *> &remotes,
    const QMap<QString, ZvUpdater::LocalPackage> &locals)
{
    bool result = false;
    if (isUpdater()) {
        result = fetchUpdaterPackages(remotes, locals);
    } else {
        result = fetchAllPackages(remotes, locals);
        // Leaves at once so that the status set by the failure or the cancellation stands.
        if (d->statusCanceledOrFailed())
            return false;
        if (result && isPackageManager()) {
            bool importantUpdate = false;
            for (const ZvUpdater::Update *update : remotes) {
                if (!isEssentialOrForced(update))
                    continue;
                const bool essential = isTrueText(update->data(scEssential).toString());
                const QString name = update->data(scName).toString();
                const auto local = locals.constFind(name);
                if (local == locals.cend()) {
                    // A package that is not installed counts only if it is essential; a merely
                    // forced one has nothing to update. The search goes on, and a later package
                    // cannot take the finding back.
                    importantUpdate = importantUpdate || essential;
                    continue;
                }
                // Both the version and the date have to speak for the update. A package last
                // updated on the 3rd counts against a release of the 5th, but not against one of
                // the 3rd.
                if (PackageManagerCorePrivate::packageNeedsUpdate(*local, update)
                        && local->lastUpdateDate < update->data(scReleaseDate).toDate()) {
                    importantUpdate = true;
                    break;
                }
            }
            if (importantUpdate) {
                if (d->statusCanceledOrFailed()) {
                    result = false;
                } else {
                    updateDisplayVersions(QStringLiteral("RemoteDisplayVersion"));
                    d->setStatus(ForceUpdate,
                        tr("There is an important update available, please run the updater first."));
                    return false;
                }
            }
        }
    }
    updateDisplayVersions(QStringLiteral("RemoteDisplayVersion"));
    // Checked again so that a cancellation that came in meanwhile is not overwritten with Success.
    if (result && !d->statusCanceledOrFailed())
        d->setStatus(Success);
    emit componentsRecalculated();
    return result;
}

// A name without an own version, or one in a loop, gives an empty text.
static QString findDisplayVersion(const QString &name, const QHash<QString, Component *> &components,
    const QString &versionKey, QHash<QString, bool> &visited)
{
    const Component *component = components.value(name);
    if (!component)
        return QString();
    const QString inherit = component->value(QStringLiteral("inheritVersionFrom"));
    if (inherit.isEmpty())
        return component->value(versionKey);
    // Marks the way already gone. If a inherits from b and b from a, the walk marks a, goes on to
    // b, marks b, finds a marked and stops. Asking with value() does not add entries to the hash.
    visited.insert(name, true);
    if (visited.value(inherit))
        return QString();
    return findDisplayVersion(inherit, components, versionKey, visited);
}

// Fills in the version texts to be displayed, following inheritVersionFrom from component to
// component. Installed components get theirs from the installed version, and displayKey then
// receives the one from the package version. When displayKey is itself "DisplayVersion", as in the
// local fetch, the second write is the one that stays.
void PackageManagerCore::updateDisplayVersions(const QString &displayKey)
{
    // Keyed by plain name and not by tree name, because inheritVersionFrom is looked up by
    // component name.
    QHash<QString, Component *> components;
    const QList<Component *> all = this->components(RootItems | DescendantItems
        | UpdaterDependencyItems | ReplacementItems);
    components.reserve(all.size());
    for (Component *component : all)
        components.insert(component->name(), component);

    for (auto it = components.cbegin(); it != components.cend(); ++it) {
        if (it.value()->isInstalled()) {
            QHash<QString, bool> visited;
            it.value()->setValue(QStringLiteral("DisplayVersion"), findDisplayVersion(it.key(),
                components, QStringLiteral("InstalledVersion"), visited));
        }
        // A new table for this walk: marks left by the previous one would look like a loop and
        // give an empty version.
        QHash<QString, bool> visited;
        const QString version = findDisplayVersion(it.key(), components, scVersion, visited);
        it.value()->setValue(displayKey, version.isEmpty() ? tr("Invalid") : version);
    }
}

// Builds the full tree for the installer and the package manager from offered and installed
// packages. Offered packages are registered first, installed ones are then merged in, and after
// that replacements, automatic tree names and the tree itself follow. The table holds bare
// pointers, so the early exits before the tree is built delete its contents.
bool PackageManagerCore::fetchAllPackages(const QList<ZvUpdater::Update *> &remotes,
    const QMap<QString, ZvUpdater::LocalPackage> &locals)
{
    dropOtherModesComponents();
    emit startAllComponentsReset();
    QHash<QString, Component *> components;
    try {
        d->clearAllComponentLists();
        QMap<QString, QString> treeNameComponents;
        // Passed to updateComponentData() for one package after another. The table and the
        // installed packages stay the same, the package changes each time, and the replacements
        // pile up for storeReplacedComponents().
        Data data;
        data.components = &components;
        data.installedPackages = &locals;

        QList<ZvUpdater::Update *> setAside;
        auto prepare = [&](ZvUpdater::Update *update) {
            auto *component = new Component(this);
            data.package = update;
            component->loadDataFromPackage(*update);
            if (!updateComponentData(data, component)) {
                // Nothing refers to a rejected component: updateComponentData() records
                // replacements only after its last reason to refuse.
                delete component;
                return;
            }
            // Asked of the component and not of the update, because the conflict handling may have
            // removed the tree name in between.
            const QString treeName = component->value(scTreeName);
            if (!treeName.isEmpty())
                treeNameComponents.insert(component->name(), treeName);
            components.insert(component->treeName(), component);
        };
        for (ZvUpdater::Update *update : remotes) {
            if (d->statusCanceledOrFailed()) {
                qDeleteAll(components);
                return false;
            }
            // Plain names go first, as in the local fetch, so that a tree name cannot take the
            // place of a package really called that.
            if (update->data(scTreeName).value<QPair<QString, bool>>().first.isEmpty())
                prepare(update);
            else
                setAside.append(update);
        }
        for (ZvUpdater::Update *update : std::as_const(setAside)) {
            if (d->statusCanceledOrFailed()) {
                qDeleteAll(components);
                return false;
            }
            prepare(update);
        }

        // The installed component takes the offered one's place, and so its
        // replacements.
        auto merge = [&](Component *local, Component *remote) {
            updateLocalComponent(*local, remote);
            // The replacement list holds bare pointers, so it has to be redirected before the
            // offered component is deleted.
            for (auto &replacement : data.replacements) {
                if (replacement.first == remote)
                    replacement.first = local;
            }
            delete remote;
            registerInstalledComponent(data, treeNameComponents, local);
        };
        for (const ZvUpdater::LocalPackage &package : locals) {
            d->noteLocalVirtualComponent(package);
            // Owned here until a branch releases it. Where the offered component stays in place,
            // nothing is released and this one disappears at the end of the round.
            auto local = std::make_unique<Component>(this);
            local->loadDataFromPackage(package);
            local->setInstalled();
            const QString name = local->name();
            const QString localTreeName = local->value(scTreeName);
            // The entry sits under the plain name while the installed package has a tree name: the
            // installed component absorbs it and is registered at its own place in the tree.
            if (components.contains(name) && !treeNameComponents.contains(name)
                    && !localTreeName.isEmpty()) {
                merge(local.release(), components.take(name));
            } else if (treeNameComponents.contains(name)) {
                const QString remoteTreeName = treeNameComponents.value(name);
                // If both name the same place, the offered component already stands there and is
                // kept. Otherwise the installed place wins: the offered component is taken out
                // from under its tree name and merged.
                if (remoteTreeName != localTreeName)
                    merge(local.release(), components.take(remoteTreeName));
            } else if (const Component *remote = components.value(name)) {
                // With no tree name on either side the offered component serves for both. If the
                // holder has a tree name, it is another package sitting under this name, and
                // registering the installed component moves it away.
                if (!remote->value(scTreeName).isEmpty() || !localTreeName.isEmpty())
                    registerInstalledComponent(data, treeNameComponents, local.release());
            } else {
                registerInstalledComponent(data, treeNameComponents, local.release());
            }
        }

        // Replacements go first, since they take components out of the table and their entries out
        // of the tree names. Automatic tree names would otherwise be worked out against places
        // that are about to be vacated.
        storeReplacedComponents(components, data, &treeNameComponents);
        createAutoTreeNames(components, treeNameComponents);
        if (d->statusCanceledOrFailed()) {
            qDeleteAll(components);
            return false;
        }
        if (!d->buildComponentTree(components, true))
            return false;
        d->commitPendingUnstableComponents();
        if (!d->buildComponentAliases())
            return false;
    } catch (const Error &error) {
        // An Error leaves empty lists, the failure status with its text and a message box. Other
        // exception types pass through to the caller.
        d->clearAllComponentLists();
        d->setStatus(Failure, error.message());
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("Error"), tr("Error"), error.message());
        return false;
    }
    emit finishAllComponentsReset(d->rootComponents);
    return true;
}

// Fills in what the package alone does not tell: conflicts, checksum state, origin, replacements
// and installed version. On false the component is not registered anywhere and the caller has to
// delete it; on true the caller still has to insert it into the table.
bool PackageManagerCore::updateComponentData(Data &data, Component *component)
{
    const QString name = data.package->data(scName).toString();
    const QString treeName = data.package->data(scTreeName).value<QPair<QString, bool>>().first;
    const QString id = treeName.isEmpty() ? name : treeName;
    if (data.components->contains(id)) {
        logRegistrationConflict(name, id);
        // Without a tree name the contested key is the component's own name, so there is nothing
        // to fall back to.
        if (treeName.isEmpty() || !fallBackToOwnName(component, name, *data.components))
            return false;
    }

    // Nothing of a package whose metadata failed its checksum is run.
    if (d->metadataJob.checksumMismatchPackages().contains(component->name())) {
        if (!settings().allowUnstableComponents())
            return false;
        component->setScripts({});
        // Only noted here. The tree fetches commit the pending entries after buildComponentTree()
        // has succeeded.
        d->pendingUnstableComponents.insert(component->name(), qMakePair(Component::ShaMismatch,
            QStringLiteral("SHA mismatch detected for component ") + component->name()));
    }

    // The starting point; the cases below turn it into installed where a local package matches.
    component->setUninstalled();
    // The repository is traced through the cache directory that the metadata was unpacked to. If
    // none matches, URL and credentials stay unset.
    const Repository repository = d->metadataJob.repositoryForCacheDirectory(component->localTempPath());
    if (repository.isValid()) {
        component->setRepositoryUrl(repository.url());
        component->setRepositoryCredentials(repository.username(), repository.password());
    }
    if (component->isFromOnlineRepository())
        component->addDownloadableArchives(data.package->data(QStringLiteral("DownloadableArchives")).toString());

    const QStringList replaces = data.package->data(QStringLiteral("Replaces")).toString()
        .split(commaRegExp(), Qt::SkipEmptyParts);
    if (!replaces.isEmpty())
        data.replacements.append(qMakePair(component, replaces));

    const QString packageName = data.package->data(scName).toString();
    // An installer does not take over the installed state, even if a local package has the same
    // name.
    if (!isInstaller() && data.installedPackages->contains(packageName)) {
        const ZvUpdater::LocalPackage local = data.installedPackages->value(packageName);
        component->setInstalled();
        component->setValue(QStringLiteral("InstalledVersion"), local.version);
        component->setValue(QStringLiteral("LocalDependencies"), local.dependencies.join(QLatin1Char(',')));
        return true;
    }
    if (isUpdater()) {
        // For the updater, a package that replaces an installed one counts as installed, at the
        // old one's version. If "new" replaces "old" and "old" is installed as 1.2, "new" gets the
        // installed version 1.2. The first match in the list decides.
        for (const QString &replaced : replaces) {
            if (data.installedPackages->contains(replaced)) {
                component->setInstalled();
                component->setValue(QStringLiteral("InstalledVersion"),
                    data.installedPackages->value(replaced).version);
                break;
            }
        }
    }
    return true;
}

// Turns the collected lists of names into the tables that link a replacing component with the
// replaced one. The table is searched by key, so a name with a tree name has to be translated
// first; the updater passes no tree names and searches by plain name.
void PackageManagerCore::storeReplacedComponents(QHash<QString, Component *> &components,
    const Data &data, QMap<QString, QString> *treeNameComponents)
{
    for (const auto &replacement : data.replacements) {
        Component *replacing = replacement.first;
        for (const QString &name : replacement.second) {
            QString key = name;
            if (treeNameComponents && treeNameComponents->contains(name))
                key = treeNameComponents->take(name);
            // Taking the entry out, and not just reading it, keeps createAutoTreeNames() from
            // moving descendants after a component that has been replaced.
            Component *replaced = components.value(key);
            if (!replaced) {
                if (isUpdater())
                    qCWarning(lcDeveloperBuild) << name << "- Does not exist in the repositories anymore.";
                continue;
            }
            // Here the replaced component leaves the tree: in an installer in any case, in a
            // package manager only if the replacing one is installed and the replaced one is not.
            // It goes into the list of deleted components, because the tables below still point to
            // it.
            if (isInstaller()
                    || (isPackageManager() && replacing->isInstalled() && !replaced->isInstalled())) {
                components.remove(key);
                d->deletedReplacedComponents.append(replaced);
            }
            d->replacementDependencyComponents().append(replaced);
            d->componentsToReplace().insert(name, qMakePair(replacing, replaced));
            d->componentReplaces()[replacing->name()].append(replaced->name());
        }
    }
}

// The installed component keeps its identity and takes over what is needed for an update: the
// unpacked metadata path, the scripts, the release date and the version. Its version value is the
// offered one from then on.
void PackageManagerCore::updateLocalComponent(Component &local, Component *remote)
{
    if (!remote)
        return;
    local.setLocalTempPath(remote->localTempPath());
    local.setScripts(remote->scripts());
    local.setValue(scReleaseDate, remote->value(scReleaseDate));
    local.setValue(scVersion, remote->value(scVersion));
}

// An installed component always gets its key; a catalogue component holding
// it under a tree name falls back to its own name, one holding it under its
// own name is dropped with its replacements.
void PackageManagerCore::registerInstalledComponent(Data &data,
    QMap<QString, QString> &treeNameComponents, Component *component)
{
    QHash<QString, Component *> &components = *data.components;
    const QString key = component->treeName();
    // Taken out first, so that the key is free for the installed component and the own-name check
    // below does not find the holder itself.
    if (Component *holder = components.take(key)) {
        QString owner;
        // The table leads from name to tree name, so finding out whose tree name this is takes a
        // search. No hit means that the holder stands under its own name.
        for (auto it = treeNameComponents.cbegin(); it != treeNameComponents.cend(); ++it) {
            if (it.value() == key) {
                owner = it.key();
                break;
            }
        }
        logRegistrationConflict(owner.isEmpty() ? key : owner, key);
        treeNameComponents.remove(owner);
        if (!owner.isEmpty() && fallBackToOwnName(holder, owner, components)) {
            components.insert(owner, holder);
        } else {
            // The entries hold bare pointers and have to go before the holder is deleted.
            data.replacements.removeIf([holder](const QPair<Component *, QStringList> &replacement) {
                return replacement.first == holder;
            });
            delete holder;
        }
    }
    const QString treeName = component->value(scTreeName);
    if (!treeName.isEmpty())
        treeNameComponents.insert(component->name(), treeName);
    components.insert(key, component);
}

// Descendants of a component moved with its children follow it. Keys are
// walked in ascending order, and a name given earlier in the pass counts as
// taken.
void PackageManagerCore::createAutoTreeNames(QHash<QString, Component *> &components,
    const QMap<QString, QString> &treeNameComponents)
{
    if (treeNameComponents.isEmpty())
        return;

    // Collected apart from the table and merged at the end, so that a component moved in this pass
    // is not looked up as if it had been there from the start.
    QHash<QString, Component *> moved;
    QStringList keys = components.keys();
    // The order of a QHash varies from run to run. Without sorting, chance would decide which of
    // two components wanting the same name gets it.
    std::sort(keys.begin(), keys.end());
    for (const QString &key : std::as_const(keys)) {
        Component *component = components.value(key);
        const QString name = component->name();
        // A component that has a place of its own in the tree does not follow its ancestor.
        if (component->treeName() != name)
            continue;

        // The nearest ancestor by name whose tree name moves its children.
        QString ancestor;
        // For "a.b.c" this tries "a.b" and then "a", and stops at the first match. The test for a
        // position above 0 ends the walk when no dot is left, and also keeps a leading dot from
        // passing -1 to lastIndexOf(), which would start again from the end.
        for (qsizetype dot = name.lastIndexOf(QLatin1Char('.')); dot > 0 && ancestor.isEmpty();
                dot = name.lastIndexOf(QLatin1Char('.'), dot - 1)) {
            const auto it = treeNameComponents.constFind(name.left(dot));
            if (it == treeNameComponents.cend())
                continue;
            // The ancestor has to be still registered under its tree name; one that lost its place
            // moves nobody.
            const Component *holder = components.value(it.value());
            if (holder && holder->treeNameMoveChildren())
                ancestor = it.key();
        }
        if (ancestor.isEmpty())
            continue;

        QString autoName = name;
        // The ancestor is a prefix of the name, so the first occurrence is at the start. If "a.b"
        // has the tree name "x", "a.b.c" becomes "x.c".
        autoName.replace(autoName.indexOf(ancestor), ancestor.size(), treeNameComponents.value(ancestor));
        // Three places can hold the name: components not yet moved, names of components that were
        // given a tree name, and names given out earlier in this pass.
        if (components.contains(autoName) || treeNameComponents.contains(autoName)
                || moved.contains(autoName)) {
            qCritical() << "Cannot register component" << name << "with automatic tree name" << autoName
                << "! Component with identifier" << autoName << "already exists.";
            // With unstable components allowed, the component stays under its own name and is
            // marked; otherwise it leaves the tree.
            if (settings().allowUnstableComponents()) {
                qCDebug(lcInstallerInstallLog) << "Falling back to using the original indetifier:" << name;
                markTreeNameConflict(name);
            } else {
                // Other tables may still name it; it is deleted with the lists.
                d->deletedReplacedComponents.append(components.take(key));
            }
            continue;
        }
        component->setValue(QStringLiteral("AutoTreeName"), autoName);
        // Changing the table is possible here because the loop runs over a copy of its keys.
        moved.insert(autoName, components.take(key));
    }
    components.insert(moved);
}

void PackageManagerCore::logRegistrationConflict(const QString &name, const QString &key)
{
    qCritical() << "Cannot register component" << name << "with name" << key
        << "! Component with identifier" << key << "already exists.";
}

// A component whose tree name is taken keeps its own name instead, when
// unstable components are allowed and that name is free.
bool PackageManagerCore::fallBackToOwnName(Component *component, const QString &name,
    const QHash<QString, Component *> &components)
{
    if (!settings().allowUnstableComponents() || components.contains(name))
        return false;
    qCDebug(lcInstallerInstallLog) << "Registering component with the original indetifier:" << name;
    // Without this value the component is registered under its own name; the caller inserts it
    // there.
    component->removeValue(scTreeName);
    markTreeNameConflict(component->name());
    return true;
}

void PackageManagerCore::markTreeNameConflict(const QString &name)
{
    // Takes effect when the pending entries are committed after the tree has been built.
    d->pendingUnstableComponents.insert(name, qMakePair(Component::InvalidTreeName,
        QStringLiteral("Tree name conflicts with an existing indentifier")));
}

// Sorts the offered packages into updates and mere dependency components, adds the installed
// packages that matter, links replacements, then loads the scripts and sets the check states. The
// updates belong to the local table until they are moved to the updater list.
bool PackageManagerCore::fetchUpdaterPackages(const QList<ZvUpdater::Update *> &remotes,
    const QMap<QString, ZvUpdater::LocalPackage> &locals)
{
    dropOtherModesComponents();
    emit startUpdaterComponentsReset();
    d->clearUpdaterComponentLists();
    d->foundEssentialUpdate = false;

    QHash<QString, Component *> updates;
    try {
        // Shrinks as offered packages are accepted; what is left are installed packages without an
        // accepted offer.
        QMap<QString, ZvUpdater::LocalPackage> remainingInstalled = locals;
        QStringList replacedNames;
        Data data;
        data.components = &updates;
        data.installedPackages = &locals;

        for (ZvUpdater::Update *update : remotes) {
            if (d->statusCanceledOrFailed()) {
                qDeleteAll(updates);
                return false;
            }
            auto *component = new Component(this);
            data.package = update;
            component->loadDataFromPackage(*update);
            if (!updateComponentData(data, component)) {
                delete component;
                continue;
            }
            // Filed as a dependency component first. Only a package that passes the tests below is
            // moved over to the updates.
            d->updaterDependencyComponents.append(component);
            const QString name = component->name();
            remainingInstalled.remove(name);

            // A candidate is an installed package or one that replaces an installed package.
            // Others go on only if they are essential.
            bool candidate = locals.contains(name);
            const QStringList replaces = update->data(QStringLiteral("Replaces")).toString()
                .split(commaRegExp(), Qt::SkipEmptyParts);
            for (const QString &replaced : replaces) {
                if (locals.contains(replaced)) {
                    replacedNames.append(replaced);
                    candidate = true;
                }
            }
            if (!candidate && isFalseText(update->data(scEssential, QStringLiteral("false")).toString()))
                continue;
            // An empty entry if the package itself is not installed, as with a replacement or a
            // new essential package.
            const ZvUpdater::LocalPackage local = locals.value(name);
            // Only a local date later than the release rules the update out; the same day still
            // passes.
            if (!PackageManagerCorePrivate::packageNeedsUpdate(local, update)
                    || local.lastUpdateDate > update->data(scReleaseDate).toDate()) {
                continue;
            }
            if (isEssentialOrForced(update))
                d->foundEssentialUpdate = true;
            // Moved, not copied: a component in both places would be deleted twice.
            d->updaterDependencyComponents.removeOne(component);
            delete updates.value(name);
            updates.insert(name, component);
        }

        // Installed packages without an accepted offer join the dependency components, marked as
        // installed.
        for (const ZvUpdater::LocalPackage &package : std::as_const(remainingInstalled)) {
            auto *component = new Component(this);
            component->loadDataFromPackage(package);
            component->setInstalled();
            d->updaterDependencyComponents.append(component);
        }

        // One component for each installed package that an offered one replaces, built from the
        // local data even if the repositories also offer that package.
        QHash<QString, Component *> replacedInstalled;
        for (const ZvUpdater::LocalPackage &package : locals) {
            d->noteLocalVirtualComponent(package);
            if (!replacedNames.contains(package.name))
                continue;
            auto *component = new Component(this);
            component->loadDataFromPackage(package);
            component->setInstalled();
            delete replacedInstalled.value(package.name);
            replacedInstalled.insert(package.name, component);
            // A package about to be replaced is not updated as well. If "new" replaces the
            // installed "old" and both are offered, the update of "old" is dropped together with
            // its replacement entries, which point to it.
            if (Component *dropped = updates.take(package.name)) {
                data.replacements.erase(std::remove_if(data.replacements.begin(),
                    data.replacements.end(), [dropped](const QPair<Component *, QStringList> &entry) {
                        return entry.first == dropped;
                    }), data.replacements.end());
                delete dropped;
            }
        }

        // Joined so that a replaced name is found among the installed packages and the updates
        // alike.
        replacedInstalled.insert(updates);
        storeReplacedComponents(replacedInstalled, data);
        // Replaced installed components that no replacement took stay with
        // the dependency components, so that they are deleted with them.
        QSet<Component *> taken;
        for (const ComponentPair &pair : std::as_const(d->componentsToReplaceUpdater))
            taken.insert(pair.second);
        for (Component *component : std::as_const(replacedInstalled)) {
            if (!updates.values().contains(component) && !taken.contains(component))
                d->updaterDependencyComponents.append(component);
        }

        // Having nothing to update is a success with empty lists, not a failure.
        if (updates.isEmpty()) {
            d->clearUpdaterComponentLists();
            emit finishUpdaterComponentsReset(d->updaterComponents);
            return true;
        }

        // Emptying the table first hands the components to the updater list. If an Error follows,
        // the handler deletes what is still in the table and clears the lists, so no component may
        // be in both.
        const QHash<QString, Component *> appended = std::exchange(updates, {});
        for (Component *component : appended)
            appendUpdaterComponent(component);

        if (!d->loadComponentScripts(appended, false))
            return false;
        for (Component *component : appended) {
            if (d->statusCanceledOrFailed())
                return false;
            // Asked after the scripts have been loaded, so that a component found unstable by then
            // is not checked.
            if (!component->isUnstable())
                component->setCheckState(Qt::Checked);
        }
        if (!d->loadComponentScripts(d->updaterDependencyComponents, false))
            return false;
        for (Component *component : std::as_const(d->updaterDependencyComponents)) {
            if (d->statusCanceledOrFailed())
                return false;
            if (component->isInstalled() && !component->isUnstable())
                component->setCheckState(Qt::Checked);
        }
        // With an essential or forced update present the choice is taken from the user: those
        // updates stay checked, all others are unchecked and disabled until the next run.
        if (d->foundEssentialUpdate) {
            for (Component *component : appended) {
                if (d->statusCanceledOrFailed())
                    return false;
                component->setCheckable(false);
                component->setSelectable(false);
                if (isEssentialOrForced(component)) {
                    component->setEnabled(true);
                } else {
                    component->setEnabled(false);
                    component->setCheckState(Qt::Unchecked);
                }
            }
        }
        Component::SortingPriorityGreaterThan::sort(d->updaterComponents);
    } catch (const Error &error) {
        // Deletes the updates not yet handed over; those already in the lists are deleted by the
        // next call.
        qDeleteAll(updates);
        d->clearUpdaterComponentLists();
        d->setStatus(Failure, error.message());
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("Error"), tr("Error"), error.message());
        return false;
    }
    emit finishUpdaterComponentsReset(d->updaterComponents);
    return true;
}

// The components of both modes live in the one component script engine,
// which a fetch replaces: the components that the other mode fetched go
// first, and with them their script pages and forms.
void PackageManagerCore::dropOtherModesComponents()
{
    // Nothing fetched by the other mode means no reset signals, so that views are not rebuilt for
    // nothing. Otherwise the start and finish signals enclose the clearing, so that views do not
    // use components while they are deleted.
    if (isUpdater()) {
        if (d->rootComponents.isEmpty() && d->deletedReplacedComponents.isEmpty())
            return;
        emit startAllComponentsReset();
        d->clearAllComponentLists();
        emit finishAllComponentsReset(d->rootComponents);
    } else if (!d->updaterComponents.isEmpty() || !d->updaterDependencyComponents.isEmpty()
            || !d->componentsToReplaceUpdater.isEmpty()) {
        emit startUpdaterComponentsReset();
        d->clearUpdaterComponentLists();
        emit finishUpdaterComponentsReset(d->updaterComponents);
    }
}

void PackageManagerCore::appendUpdaterComponent(Component *component)
{
    // The lookup by name is dropped because the list it was made from is about to change.
    d->componentsByName.clear();
    component->setUpdateAvailable(true);
    d->updaterComponents.append(component);
    emit componentAdded(component);
}

void PackageManagerCore::appendRootComponent(Component *component)
{
    // The same rule as for the updater list: drop the lookup, then append, then announce.
    d->componentsByName.clear();
    d->rootComponents.append(component);
    emit componentAdded(component);
}

void PackageManagerCore::restoreCheckState()
{
    d->restoreCheckState();
}

void PackageManagerCore::createLocalDependencyHash(const QString &component, const QString &dependencies) const
{
    d->createLocalDependencyHash(component, dependencies);
}

void PackageManagerCore::createAutoDependencyHash(const QString &component, const QString &oldDependencies,
    const QString &newDependencies) const
{
    d->createAutoDependencyHash(component, oldDependencies, newDependencies);
}

} // namespace Karvo
