// The headless commands: listing, searching, installing, updating and removing.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "corehelpers_p.h"

#include <common/globals.h>
#include <common/loggingutils.h>
#include <components/componentalias.h>
#include <components/componentmodel.h>
#include <updater/update.h>

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace Karvo {

// Patterns of the headless commands ignore case and match anywhere; an
// invalid pattern matches nothing.
static QRegularExpression commandPattern(const QString &pattern)
{
    // Compiling never fails outright: a malformed pattern still yields an object, and the validity
    // test in patternMatches is what turns it into "no match". Callers compile once before their
    // loops rather than once per name.
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
}

static bool patternMatches(const QRegularExpression &pattern, const QString &text)
{
    // The validity test comes first, so an invalid expression is never run. The match isn't
    // anchored: "core" finds "my.Core.tools", while "^core" does not.
    return pattern.isValid() && pattern.match(text).hasMatch();
}

// Known remote packages are searched as they are; a filter needs a value.
// A fetch runs like any other, so that a cancel reaches it.
bool PackageManagerCore::listAvailablePackages(const QString &regexp,
    const QHash<QString, QString> &filters)
{
    // The guard stands before the role change, so a refused command returns without having
    // switched the core to another role.
    if (d->refusedWhileJobRuns("run a command"))
        return false;
    setPackageViewer();
    d->enableAllCategories();
    qCDebug(lcInstallerInstallLog) << "Searching packages with regular expression:" << regexp;
    const ComponentModel *model = defaultComponentModel();

    QList<ZvUpdater::Update *> packages;
    // Metadata fetched earlier is reused as it stands, and this branch leaves the status
    // untouched.
    if (d->updatesFetched) {
        packages = d->remotePackages();
    } else {
        // The checks below read the status to learn how each step ended. Starting from Running
        // keeps a Failure or Canceled left by an earlier command from being taken for the result
        // of this one.
        d->setStatus(Running);
        // A record or a fetch that fails has said why; what follows would
        // only guess.
        if (!isInstaller())
            d->localInstalledPackages();
        // Reading the local packages reports trouble through the status, hence the test for
        // Running before the fetch. The chain stops at the first step that fails, and the package
        // list then stays empty.
        if (d->status == Running && d->fetchMetaInformationFromRepositories()
                && d->addUpdateResourcesFromRepositories(false)) {
            packages = d->remotePackages();
        }
        // Cancel is tested before failure, so a canceled search ends without the warning below.
        if (d->status == Canceled)
            return false;
        // After a failure the short circuit keeps fetchAllPackages from running. The empty second
        // argument means that no installed packages are handed over for the tree.
        if (d->status == Failure || !fetchAllPackages(packages, {})) {
            qCWarning(lcInstallerInstallLog) << "There was a problem with loading the package data.";
            return false;
        }
        // Building the tree may itself have ended in a cancel or a failure, and Success must not
        // overwrite that.
        if (!d->statusCanceledOrFailed())
            d->setStatus(Success);
    }

    const QRegularExpression pattern = commandPattern(regexp);
    // One compiled pattern per filter, paired with the name of the component value it is tested
    // against.
    QList<QPair<QString, QRegularExpression>> valuePatterns;
    for (auto it = filters.cbegin(); it != filters.cend(); ++it)
        valuePatterns.append({ it.key(), commandPattern(it.value()) });

    QList<ZvUpdater::Update *> selected;
    for (ZvUpdater::Update *package : std::as_const(packages)) {
        const QString name = package->data(scName).toString();
        // Two lookups with different keys: the core finds a component by its name, the model by
        // its tree name. A package whose component has no index in the default model is skipped,
        // even when its name would match.
        const Component *component = componentByName(name);
        if (!component || !model->indexFromComponentName(component->treeName()).isValid())
            continue;
        if (!patternMatches(pattern, name))
            continue;
        // Filters are joined by "and", and with no filters the test is true. With a filter on two
        // values, a component that matches the first but has nothing set for the second is
        // dropped, even if the second pattern is ".*", because an empty value is refused before
        // matching.
        const bool accepted = std::all_of(valuePatterns.cbegin(), valuePatterns.cend(),
            [component](const QPair<QString, QRegularExpression> &filter) {
                const QString value = component->value(filter.first);
                return !value.isEmpty() && patternMatches(filter.second, value);
            });
        if (accepted)
            selected.append(package);
    }

    // Finding nothing is told by the return value; the Success set above may still stand. The "not
    // found" line is held back when repositories went unread, since a match could have been in one
    // of them.
    if (selected.isEmpty()) {
        if (!d->failedForUnreadRepositories())
            qCDebug(lcInstallerInstallLog) << "No matching packages found.";
        return false;
    }
    LoggingHandler::instance().printPackageInformation(selected, d->localInstalledPackages());
    return true;
}

// Only the alias definitions known so far are searched; nothing is fetched.
bool PackageManagerCore::listAvailableAliases(const QString &regexp)
{
    if (d->refusedWhileJobRuns("run a command"))
        return false;
    setPackageViewer();
    d->enableAllCategories();
    qCDebug(lcInstallerInstallLog) << "Searching aliases with regular expression:" << regexp;
    // The aliases must be built before aliasesByName is searched. A failure here ends the command
    // before any pattern is compiled.
    if (!d->buildComponentAliases())
        return false;

    const QRegularExpression pattern = commandPattern(regexp);
    QList<ComponentAlias *> selected;
    // A virtual alias is listed when its name matches and virtual components are visible;
    // otherwise it is passed over silently.
    for (ComponentAlias *alias : std::as_const(d->aliasesByName)) {
        if (patternMatches(pattern, alias->name())
                && (!alias->isVirtual() || virtualComponentsVisible())) {
            selected.append(alias);
        }
    }
    if (selected.isEmpty()) {
        qCDebug(lcInstallerInstallLog) << "No matching package aliases found.";
        return false;
    }
    LoggingHandler::instance().printAliasInformation(selected);
    return true;
}

// The document is printed even when nothing matches.
void PackageManagerCore::listInstalledPackages(const QString &regexp)
{
    if (d->refusedWhileJobRuns("run a command"))
        return;
    setPackageViewer();
    const QMap<QString, ZvUpdater::LocalPackage> installed = d->localInstalledPackages();
    // An empty expression matches every name, so the whole list is printed and just the log line
    // about searching is dropped.
    if (!regexp.isEmpty())
        qCDebug(lcInstallerInstallLog) << "Searching packages with regular expression:" << regexp;

    const QRegularExpression pattern = commandPattern(regexp);
    QList<ZvUpdater::LocalPackage> selected;
    // The map is walked in key order, so the printed list comes out sorted by key.
    for (const ZvUpdater::LocalPackage &package : installed) {
        if (patternMatches(pattern, package.name))
            selected.append(package);
    }
    LoggingHandler::instance().printLocalPackageInformation(selected);
}

PackageManagerCore::Status PackageManagerCore::searchAvailableUpdates()
{
    if (d->refusedWhileJobRuns("run a command"))
        return Failure;
    setUpdater();
    d->enableAllCategories();
    // A fetch that fails has said why.
    if (fetchRemotePackagesTree()) {
        // The role must be set to updater before the fetch, as the root items read here are taken
        // to be the updates. Having none is merely logged as a warning, so a caller can't tell
        // from that branch alone whether updates exist.
        const QList<Component *> updates = components(RootItems);
        if (!updates.isEmpty())
            LoggingHandler::instance().printUpdateInformation(updates);
        else if (!d->failedForUnreadRepositories())
            qCWarning(lcInstallerInstallLog) << "There are currently no updates available.";
    }
    return status();
}

// Outside the installer, names that are all installed already end here.
PackageManagerCore::Status PackageManagerCore::installSelectedComponentsSilently(
    const QStringList &components)
{
    if (d->refusedWhileJobRuns("run a command"))
        return Failure;
    if (!isInstaller()) {
        setPackageManager();
        // A failed read of the local packages shows in the status, not in the returned map, so the
        // status is checked before the map is used.
        const QMap<QString, ZvUpdater::LocalPackage> installed = d->localInstalledPackages();
        if (status() == Failure)
            return Failure;
        // Merging the names and dropping duplicates shows whether the request adds something. With
        // a and b installed, asking for a gives {a, b}, size 2, equal to the installed count:
        // nothing to do. Asking for a and c gives {a, c, b}, size 3, and the installation goes on.
        // An empty request also ends here.
        QStringList names = components + installed.keys();
        names.removeDuplicates();
        if (names.size() == installed.size()) {
            qCDebug(lcInstallerInstallLog) << "Components already installed.";
            return Canceled;
        }
    }
    return Status(d->fetchComponentsAndInstall(components));
}

// A failed or canceled fetch ends with its own status and its logged text;
// a fetch that found nothing leaves nothing to install, whatever the model
// held, unless a repository could not be read.
PackageManagerCore::Status PackageManagerCore::installDefaultComponentsSilently()
{
    if (d->refusedWhileJobRuns("run a command"))
        return Failure;
    d->commandLineDefaultInstall = true;
    const ComponentModel *model = defaultComponentModel();
    const bool fetched = fetchRemotePackagesTree();
    // A false result has two meanings. With a canceled or failed status the fetch itself broke
    // off, and its status is passed on; with another status it found nothing, which is dealt with
    // below.
    if (!fetched && d->statusCanceledOrFailed())
        return status();
    // The model's state is read only after a successful fetch. AllUnchecked then means that no
    // component is checked by default, which ends the same way as an empty fetch.
    if (!fetched || model->checkedState().testFlag(ComponentModel::ModelStateFlag::AllUnchecked)) {
        if (d->failedForUnreadRepositories())
            return status();
        qCDebug(lcInstallerInstallLog) << "No components available for default installation.";
        setCanceled();
    } else if (d->calculateComponentsAndRun()) {
        // Success is logged when the run reports it; otherwise the status returned below carries
        // the outcome.
        qCDebug(lcInstallerInstallLog) << "Components installed successfully.";
    }
    return status();
}

static void setCheckState(ComponentModel *model, const Component *component, Qt::CheckState state)
{
    // The model is addressed by tree name, so passing the plain component name would not be
    // equivalent. The state is passed as an int because model data travels as a QVariant.
    model->setData(model->indexFromComponentName(component->treeName()), int(state),
        Qt::CheckStateRole);
}

// The given names of installed components; each other one is refused
// with a warning and left.
static QStringList installedNames(const QStringList &names,
    const QMap<QString, ZvUpdater::LocalPackage> &installed, QStringList *left)
{
    QStringList found;
    QString name;
    for (const QString &given : names) {
        // A given name may carry a version, so the installed map is searched with the bare name.
        // The list returned keeps the text as it was given. The null argument says that the
        // version is not wanted.
        PackageManagerCore::parseNameAndVersion(given, &name, nullptr);
        if (installed.contains(name)) {
            found.append(given);
        } else {
            qCWarning(lcInstallerInstallLog).noquote() << QLatin1String("Cannot update component ")
                + given + QLatin1String(". Component is not installed.");
            // The caller's list is appended to, not replaced, and the pointer must not be null.
            left->append(given);
        }
    }
    return found;
}

// A pending essential or forced update is run on its own, whatever names
// were given. The names that cannot be updated (not installed, or offered
// by no repository that could be read) are left, each with a warning; the
// others are updated, and the command fails naming what it left. A name
// that no repository offers has no update.
PackageManagerCore::Status PackageManagerCore::updateComponentsSilently(
    const QStringList &componentsToUpdate)
{
    if (d->refusedWhileJobRuns("run a command"))
        return Failure;
    setUpdater();
    ComponentModel *model = updaterComponentModel();
    // From here on, empty names mean "update everything". The branches below that strip names must
    // therefore return as soon as the list runs empty, or a request for one missing component
    // would grow into a full update.
    QStringList names = componentsToUpdate;
    QStringList left;
    // An end without an update: nothing to do, or a failure while names were left.
    const auto nothingDone = [this, &left](const char *text) {
        // Unread repositories are considered first, then names that were left, and only then is it
        // a plain "nothing to do". Canceled is returned without being stored in the core, so a
        // caller that needs the core's status to agree has to set it.
        if (d->failedForUnreadRepositories())
            return status();
        qCDebug(lcInstallerInstallLog) << text;
        if (!left.isEmpty()) {
            d->setStatus(Failure, tr("Components not updated: %1.").arg(left.join(QLatin1String(", "))));
            return status();
        }
        return Canceled;
    };
    if (!names.isEmpty()) {
        const QMap<QString, ZvUpdater::LocalPackage> installed = d->localInstalledPackages();
        if (status() == Failure)
            return Failure;
        names = installedNames(names, installed, &left);
        // With no installed name remaining, the command ends before any repository is contacted.
        if (names.isEmpty()) {
            d->setStatus(Failure, tr("Components not updated: %1.").arg(left.join(QLatin1String(", "))));
            return Failure;
        }
        bool fallbackReposFetched = false;
        if (!fetchPackagesWithFallbackRepositories(names, fallbackReposFetched)) {
            // NoPackagesFound is the one failure that can be narrowed down: some names are
            // missing, and the others may still be updated. Any other status ends the command.
            if (d->status != NoPackagesFound)
                return status();
            const QStringList missing = d->missingPackages(names);
            // A missing name counts as left only if some repository had an error. Take a, b and c
            // with b missing: after an error, b is warned about and later makes the command fail;
            // without one, b simply has no update. Either way a and c go on.
            if (!d->metadataJob.repositoryErrors().isEmpty()) {
                for (const QString &name : missing) {
                    qCWarning(lcInstallerInstallLog).noquote() << QLatin1String("Cannot update component ")
                        + name + QLatin1String(". No repository that could be read offers it.");
                }
                left.append(missing);
            }
            for (const QString &name : missing)
                names.removeAll(name);
            if (names.isEmpty()) {
                const Status ended = nothingDone("No components available for update with the current selection.");
                if (ended == Canceled)
                    d->setStatus(Canceled);
                return status();
            }
            // The status still says NoPackagesFound from the fetch. It is reset before the tree is
            // built from the packages already fetched for the names that remain.
            d->setStatus(Running);
            if (!fetchPackagesTree(d->remotePackages(), installed))
                return status();
        }
    } else {
        d->enableAllCategories();
        // A fetch that merely found nothing falls through, and the empty list of marked components
        // below then reports that there are no updates.
        if (!fetchRemotePackagesTree() && (d->statusCanceledOrFailed() || d->failedForUnreadRepositories()))
            return status();
    }

    const QList<Component *> marked = componentsMarkedForInstallation();
    if (marked.isEmpty()) {
        if (nothingDone("No updates available.") == Canceled)
            setCanceled();
        return status();
    }
    // One essential or forced component among those marked is enough. The selection step below is
    // then skipped, and the check states stay as the fetch left them.
    const bool essentialUpdate = std::count_if(marked.cbegin(), marked.cend(),
        [](const Component *component) { return isEssentialOrForced(component); }) > 0;

    if (!essentialUpdate) {
        QList<Component *> selected;
        for (Component *component : marked) {
            if (names.isEmpty()) {
                setCheckState(model, component, Qt::Checked);
                continue;
            }
            // Each component is compared with each name, so with names a and b, component a is put
            // in the selected list by the first and unchecked by the second. The states are not
            // final until the loop after this one.
            for (const QString &name : names) {
                if (name == component->name())
                    selected.append(component);
                else
                    setCheckState(model, component, Qt::Unchecked);
            }
        }
        if (!names.isEmpty() && selected.isEmpty())
            return nothingDone("No updates available for selected components.");
        // This second pass must follow all the unchecking above; it restores the components that
        // matched one name but were unchecked for another.
        for (const Component *component : std::as_const(selected))
            setCheckState(model, component, Qt::Checked);
    }

    if (d->calculateComponentsAndRun()) {
        if (essentialUpdate) {
            qCDebug(lcInstallerInstallLog) << "Essential components updated successfully. "
                "Please restart maintenancetool to update other components.";
        } else if (left.isEmpty()) {
            qCDebug(lcInstallerInstallLog) << "Components updated successfully.";
        }
        // The update has already been carried out at this point. Failure replaces the status of a
        // good run so that the caller learns of the names left, but the others stay updated.
        if (!left.isEmpty())
            d->setStatus(Failure, tr("Components not updated: %1.").arg(left.join(QLatin1String(", "))));
    }
    return status();
}

// Why a component cannot be removed: the first reason that holds.
static void logNotUninstallable(const Component *component)
{
    QString text;
    // The order decides the text: a forced component that is also an automatic dependency is
    // reported as forced. A virtual component gets its own text only while virtual components are
    // hidden.
    if (component->forcedInstallation()) {
        text = QLatin1String("Cannot uninstall ForcedInstallation component ") + component->name();
    } else if (!component->autoDependencies().isEmpty()) {
        text = QLatin1String("Cannot uninstall component ") + component->name()
            + QLatin1String(" because it is added as auto dependency to ")
            + component->autoDependencies().join(QLatin1Char(','));
    } else if (component->isVirtual() && !PackageManagerCore::virtualComponentsVisible()) {
        text = QLatin1String("Cannot uninstall virtual component ") + component->name();
    } else {
        text = QLatin1String("Cannot uninstall component ") + component->name();
    }
    qCWarning(lcInstallerInstallLog).noquote() << text;
}

namespace {

// One level of a depth-first walk kept on an explicit stack instead of in recursive calls. The
// entries below the last one are the ancestors of its component, from the top down.
struct Walk
{
    const Component *component;
    // Index of the child to visit next; once it equals the child count, the component itself is
    // due for its check.
    int next;
};

// A descendant that automatically depends on a component above it goes
// with that component.
bool followsAncestor(const Component *component, const std::vector<Walk> &ancestors)
{
    // The automatic dependencies are reduced to bare names before comparing. The whole chain of
    // ancestors is searched, not just the parent.
    const QStringList followed = PackageManagerCore::parseNames(component->autoDependencies());
    return std::any_of(ancestors.cbegin(), ancestors.cend(), [&followed](const Walk &ancestor) {
        return followed.contains(ancestor.component->name());
    });
}

// Every descendant must be removable too, each checked once, below its
// parent and after its earlier siblings: the first one that cannot go, or
// null.
const Component *notUninstallable(PackageManagerCore *core, const Component *top)
{
    // Children are checked before their parent. For a top T with children A and B, where A has a
    // child A1, the order is A1, A, B, T.
    std::vector<Walk> walks{ { top, 0 } };
    const ComponentModel *model = core->defaultComponentModel();
    while (!walks.empty()) {
        Walk &walk = walks.back();
        if (walk.next < walk.component->childCount()) {
            // The index is advanced before the push, because push_back may move the stack's
            // storage and leave the reference to the current entry dangling. Nothing may use that
            // reference after the push.
            const Component *child = walk.component->childAt(walk.next++);
            walks.push_back({ child, 0 });
            continue;
        }
        // The pointer is copied out before the entry is removed. After the pop the stack holds
        // exactly the ancestors, as followsAncestor expects; for the top component it is empty, so
        // the top can't be excused that way.
        const Component *component = walk.component;
        walks.pop_back();
        const QModelIndex index = model->indexFromComponentName(component->treeName());
        // A component without a check state in the model can't be deselected, which is what makes
        // it a blocker unless it goes along with an ancestor.
        if (!model->data(index, Qt::CheckStateRole).isValid() && !followsAncestor(component, walks))
            return component;
    }
    return nullptr;
}

// A name the command could not deselect, and the component in the way.
struct Refusal
{
    QString name;
    // The component that was named; its name is looked up among those going, to see whether the
    // removal takes it anyway.
    const Component *component;
    // Either the named component itself or one of its descendants. The logged reason is about this
    // one.
    const Component *blocker;
};

} // namespace

// The names that cannot go are left; the others go. A name left fails the
// command once the others are done, naming it; unless the removal takes its
// component anyway (an automatic dependency of one that goes), when nothing
// is said of it. Without names, or with none that can go, nothing is done.
PackageManagerCore::Status PackageManagerCore::uninstallComponentsSilently(
    const QStringList &components)
{
    if (d->refusedWhileJobRuns("run a command"))
        return Failure;
    if (components.isEmpty()) {
        qCWarning(lcInstallerInstallLog) << "No components selected for uninstallation.";
        d->setStatus(Failure);
        return Failure;
    }
    ComponentModel *model = defaultComponentModel();
    if (!fetchLocalPackagesTree())
        return status();

    QStringList left;
    std::vector<Refusal> refusals;
    bool deselected = false;
    for (const QString &name : components) {
        const Component *component = componentByName(name);
        if (!component) {
            qCWarning(lcInstallerInstallLog).noquote() << QLatin1String("Cannot uninstall component ")
                + name + QLatin1String(". Component not found in install tree.");
            left.append(name);
        } else if (const Component *blocker = notUninstallable(this, component)) {
            // Nothing is logged yet, as the verdict depends on the rest of the list. If B is an
            // automatic dependency of A and both are named, B is refused here but goes with A, and
            // then no warning about it is due.
            refusals.push_back({ name, component, blocker });
        } else {
            setCheckState(model, component, Qt::Unchecked);
            deselected = true;
        }
    }
    // This needs the set of components that will go, so it is handed to the calculation rather
    // than run in the loop. It captures local variables by reference and must not be kept beyond
    // this call.
    const auto leaveRefused = [this, &refusals, &left] {
        const QSet<QString> going = componentsToUninstallNames();
        for (const Refusal &refusal : refusals) {
            if (going.contains(refusal.component->name()))
                continue;
            logNotUninstallable(refusal.blocker);
            left.append(refusal.name);
        }
    };
    const auto failForLeft = [this, &left] {
        d->setStatus(Failure, tr("Components not uninstalled: %1.").arg(left.join(QLatin1String(", "))));
        return Failure;
    };
    // With nothing deselected there is no calculation to run, so the refusals are settled directly
    // and the command fails with the names left.
    if (!deselected) {
        leaveRefused();
        return failForLeft();
    }
    // The list of names left is complete only after the callback has run, hence the check inside
    // this branch. If the run itself fails or is canceled, its own status is returned instead.
    if (d->calculateComponentsAndRun(leaveRefused)) {
        if (!left.isEmpty())
            return failForLeft();
        qCDebug(lcInstallerInstallLog) << "Components uninstalled successfully";
    }
    return status();
}

PackageManagerCore::Status PackageManagerCore::removeInstallationSilently()
{
    if (d->refusedWhileJobRuns("run a command"))
        return Failure;
    setCompleteUninstallation(true);
    qCDebug(lcInstallerInstallLog) << "Complete uninstallation was chosen.";
    // With automatic confirmation the short circuit means that the user is not asked.
    if (d->autoConfirmCommand || d->askUserConfirmCommand()) {
        if (run())
            return Success;
        // When the run doesn't succeed, Canceled is passed on and whatever other status the core
        // holds is reported as Failure.
        return status() == Canceled ? Canceled : Failure;
    }
    qCDebug(lcInstallerInstallLog) << "Uninstallation aborted.";
    d->setStatus(Canceled);
    return Canceled;
}

PackageManagerCore::Status PackageManagerCore::createOfflineInstaller(
    const QStringList &componentsToAdd, HybridInstaller hybrid)
{
    if (d->refusedWhileJobRuns("run a command"))
        return Failure;
    setOfflineGenerator();
    // The role and the hybrid setting are put in place before the call below, which is the same
    // one a silent installation ends with.
    d->setHybridInstaller(hybrid);
    return Status(d->fetchComponentsAndInstall(componentsToAdd));
}

bool PackageManagerCore::clearLocalCache(QString *error)
{
    if (d->refusedWhileJobRuns("run a command"))
        return false;
    if (d->metadataJob.clearCache())
        return true;
    // The caller may pass null if the text is not wanted. The text is written only when clearing
    // fails, so a refused command returns false and leaves it unchanged.
    if (error)
        *error = d->metadataJob.errorString();
    return false;
}

// Every refusal adds one line to the message; an unstable alias, or one
// that misses optional components before the fallback fetch, stops at once.
// A name that cannot be selected refuses the whole selection: nothing is
// installed, and the command fails. Nothing selected is nothing to do only
// when every name is installed already.
bool PackageManagerCore::checkComponentsForInstallation(const QStringList &components,
    QString &errorMessage, bool &unstableAliasFound, bool fallbackReposFetched)
{
    ComponentModel *model = defaultComponentModel();
    bool selected = false;
    bool refused = false;
    // Text is appended to whatever the caller's message already holds. The flag lets the loop go
    // on, so that one call can report several bad names.
    const auto refuse = [&errorMessage, &refused](const QString &text) {
        errorMessage.append(text + QLatin1Char('\n'));
        refused = true;
    };
    // After the refusals, which come first.
    QString installedNotes;

    for (const QString &name : components) {
        Component *component = componentByName(name);
        if (!component) {
            // Aliases are looked up only when no component has the name, so a component takes
            // precedence over an alias of the same name.
            ComponentAlias *alias = aliasByName(name);
            if (!alias) {
                refuse(tr("Cannot install %1. Component not found.").arg(name));
            } else if (alias->isUnstable()) {
                refuse(tr("Cannot select alias %1. There was a problem loading this alias, so it is "
                          "marked unstable and cannot be selected.").arg(name));
                unstableAliasFound = true;
                d->setStatus(Failure);
                return false;
            } else if (alias->isVirtual()) {
                refuse(tr("Cannot select %1. Alias is marked virtual, meaning it cannot be selected "
                          "manually.").arg(name));
            } else if (alias->missingOptionalComponents() && !fallbackReposFetched) {
                // This ends as Canceled and without a message, unlike the unstable case above.
                // Called again with fallbackReposFetched set, the function skips this branch and
                // selects the alias.
                unstableAliasFound = true;
                setCanceled();
                return false;
            } else {
                // Selection happens while the names are still being walked, so a later name can
                // yet refuse the whole request. A caller must heed a false result even though
                // something is selected.
                alias->setSelected(true);
                selected = true;
            }
            continue;
        }

        const QModelIndex index = model->indexFromComponentName(component->treeName());
        if (index.isValid()) {
            // A missing check state means that the component can't be chosen by hand. A forced
            // component is let through, to be noted as installed or checked below.
            if (!model->data(index, Qt::CheckStateRole).isValid() && !component->forcedInstallation()) {
                if (!component->autoDependencies().isEmpty()) {
                    refuse(tr("Cannot install component %1. Component is installed only as automatic "
                              "dependency to %2.").arg(name, component->autoDependencies().join(QLatin1Char(','))));
                } else if (!component->isCheckable()) {
                    refuse(tr("Cannot install component %1. Component is not checkable, meaning you "
                              "have to select one of the subcomponents.").arg(name));
                } else if (component->isUnstable()) {
                    refuse(tr("Cannot install component %1. There was a problem loading this component, "
                              "so it is marked unstable and cannot be selected.").arg(name));
                }
            } else if (component->isInstalled()) {
                // Being installed already is a note, not a refusal, so it doesn't stop the other
                // names from being installed.
                installedNotes.append(tr("Component %1 already installed").arg(name) + QLatin1Char('\n'));
            } else {
                model->setData(index, int(Qt::Checked), Qt::CheckStateRole);
                selected = true;
            }
        } else if (component->isVirtual()) {
            refuse(tr("Cannot install %1. Component is virtual.").arg(name));
        } else {
            // The component exists but the model has no index for it, so a hidden ancestor is
            // sought. For X below M below a virtual V, the walk passes M and stops at V, which the
            // message names; with no virtual ancestor the name is reported as not found.
            const Component *ancestor = component->parentComponent();
            while (ancestor && !ancestor->isVirtual())
                ancestor = ancestor->parentComponent();
            if (ancestor) {
                refuse(tr("Cannot install %1. Component is a descendant of a virtual component %2.")
                    .arg(name, ancestor->name()));
            } else {
                refuse(tr("Cannot install %1. Component not found.").arg(name));
            }
        }
    }
    errorMessage.append(installedNotes);
    // One refusal outweighs any number of selected names. With a installed and x unknown, the
    // message holds the line about x, then the note about a, and the status is Failure.
    if (refused) {
        d->setStatus(Failure);
        return false;
    }
    if (selected)
        return true;
    // Reached when nothing was selected and nothing refused. An empty list of names passes this
    // test too and ends as Canceled.
    const bool allInstalled = std::all_of(components.cbegin(), components.cend(), [this](const QString &name) {
        const Component *component = componentByName(name);
        return component && component->isInstalled();
    });
    if (allInstalled)
        setCanceled();
    else
        d->setStatus(Failure);
    return false;
}

bool PackageManagerCore::componentUninstallableFromCommandLine(const QString &componentName)
{
    const Component *top = componentByName(componentName);
    if (!top)
        return false;
    // The same check as in uninstallComponentsSilently, but the reason is logged at once and no
    // check state is changed. The component tree must be loaded beforehand; an unknown name gives
    // false without a log line.
    if (const Component *blocker = notUninstallable(this, top)) {
        logNotUninstallable(blocker);
        return false;
    }
    return true;
}

} // namespace Karvo
