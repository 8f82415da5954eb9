// The engine's update job, which also serves the package manager.
#include "packagemanagercore_p.h"
#include "corehelpers_p.h"
#include "progresscoordinator.h"

#include <common/confinement/confineddirectory.h>
#include <common/errors.h>
#include <components/component.h>
#include <components/installercalculator.h>
#include <updater/updateoperation.h>

#include <QScopeGuard>

#include <algorithm>

namespace Karvo {

// Chooses the stored operations to undo, fetches the archives, undoes, installs and then writes
// the maintenance tool; an exception on the way leads to the rollback in the catch block. The
// return value tells only that the run got to its end: when something was left behind, it is still
// true, with the status set to Failure by reportNotRemoved.
bool PackageManagerCorePrivate::runPackageUpdater()
{
    if (completeUninstallation)
        return runUninstaller();

    bool adminRightsGained = false;
    QList<Component *> components;
    UndoOutcome outcome;
    const qsizetype storedCount = performedOperations.size();
    // Runs on both returns below, after the installation or the rollback, so the search in
    // performedOperations sees the list as the run leaves it. It reads outcome by reference and so
    // must be declared after it.
    const auto reportKept = qScopeGuard([this, &outcome] { reportNotPutBack(outcome.notPutBack); });
    try {
        setStatus(PackageManagerCore::Running);
        emit installationStarted();
        ProgressCoordinator *coordinator = ProgressCoordinator::instance();
        coordinator->addReservePercentagePoints(1);

        checkTargetDirIsNotProtected();
        checkStoredOperationsRead();
        if (!directoryWritable(targetDir()))
            adminRightsGained = core->gainAdminRights();
        ConfinedDirectory::setInstallationDirectory(targetDir());
        holdInstalledEntries();
        checkMaintenanceToolWritable();

        // The loop below prepends, so the undo runs against this order: stored A1, A2, B1 are
        // undone as B1, A2, A1.
        const QList<Operation *> storedOperations
            = core->value(QStringLiteral("installedOperationAreSorted")) == QLatin1String("true")
            ? performedOperations : sortOperationsBasedOnComponentDependencies(performedOperations);

        const QList<Component *> toInstall = core->orderedComponentsToInstall();
        QList<Operation *> undoOperations;
        QHash<QString, Component *> componentsOfNames;
        bool undoNeedsAdminRights = false;
        for (Operation *operation : storedOperations) {
            const QString name = operation->value(QStringLiteral("component")).toString();
            // Tested with contains and not by value, so a name that yields no component is looked
            // up once too; keepOnUpdate copes with the null.
            if (!componentsOfNames.contains(name))
                componentsOfNames.insert(name, core->componentByName(core->checkableName(name)));
            if (keepOnUpdate(operation, componentsOfNames.value(name), toInstall))
                continue;
            undoOperations.prepend(operation);
            if (operation->value(QStringLiteral("admin")).toBool())
                undoNeedsAdminRights = true;
            // A component installed again may do the step's work again.
            if (Component *component = componentsOfNames.value(name); component && toInstall.contains(component))
                operation->setNotPutBackKept(true);
        }
        checkTemporaryFolderWritable(undoOperations);

        components = prepareComponentsToInstall(tr("It is not possible to run that operation "
            "from a network location"));
        // The undo needs count even when rights were gained above, while the components are asked
        // only when they were not.
        const bool adminRightsNeeded = undoNeedsAdminRights
            || (!adminRightsGained && anyRequiresAdminRights(components));

        markFilesRemovedInRun(undoOperations);

        if (adminRightsNeeded && !core->hasAdminRights()) {
            // Gained and dropped at once, so that the request comes before anything is downloaded
            // or removed; runUndoOperations gains the rights again for each operation marked
            // admin.
            core->gainAdminRights();
            core->dropAdminRights();
        }

        // With the 0.4 of the download the shares add up to 1: 0.2 for undoing and 0.4 for
        // installing, or 0.6 for installing alone. A count of 50 undo operations gives each 0.2 /
        // 50 = 0.004. The division stays inside the test for an empty list.
        double undoShare = 0.0;
        double installShare = 0.6;
        if (!undoOperations.isEmpty()) {
            undoShare = 0.2 / countProgressOperations(undoOperations);
            installShare = 0.4;
        }

        coordinator->emitLabelAndDetailTextChanged(QLatin1Char('\n')
            + tr("Preparing the installation..."));
        // Comes before the undo, so a failed download reaches the catch block with the installed
        // components still in place.
        core->downloadNeededArchives(0.4);

        // The run deletes each operation it has undone, so the pointers in undoOperations and
        // storedOperations must not be followed afterwards. Those in outcome.notUndone stay valid.
        if (!undoOperations.isEmpty()) {
            coordinator->emitLabelAndDetailTextChanged(QLatin1Char('\n')
                + tr("Removing deselected components..."));
            // What could not be undone stays stored.
            outcome = runUndoOperations(undoOperations, undoShare, true);
        }

        unpackAndInstallComponents(components,
            installShare / countProgressOperations(components));

        passLastCancelPoint();
        emit core->titleMessageChanged(tr("Creating Maintenance Tool"));
        needToWriteMaintenanceTool = true;
        core->writeMaintenanceTool();
        // A flag still set means that the tool was not written. That is accepted only where
        // writing is disabled, and the session's operations are then committed here; otherwise the
        // exception rolls the run back.
        if (needToWriteMaintenanceTool) {
            if (!disableWriteMaintenanceTool)
                throw Error(tr("Cannot write the maintenance tool."));
            commitSessionOperations();
        }

        // What the undos left fails the run, but for other users' entries:
        // its last words say so.
        outcome.othersEntries = takeOthersEntries(&outcome.pathsNotRemoved);
        // Must follow takeOthersEntries, which shortens the list. If only another user's file and
        // the folder around it were left, both are taken out and the run counts as whole.
        const bool whole = outcome.pathsNotRemoved.isEmpty() && outcome.notUndone.isEmpty();
        coordinator->completeProgress();
        if (whole)
            coordinator->emitLabelAndDetailTextChanged(QLatin1Char('\n') + tr("Update finished!"));

        if (adminRightsGained)
            core->dropAdminRights();
        if (whole) {
            setStatus(foundEssentialUpdate ? PackageManagerCore::EssentialUpdated
                                           : PackageManagerCore::Success);
        }
        // Comes after the status is set, since it turns it into Failure when it has something to
        // report; for a whole run it names at most the entries of other users.
        reportNotRemoved(outcome);
        emit installationFinished();
        return true;
    } catch (const std::exception &) {
        // What the undos before the failure left is named with the rollback's.
        pathsLeftByUndo = outcome.pathsNotRemoved + outcome.othersEntries;
        rollBackRun(components, tr("Update aborted!"), adminRightsGained);
        // Compares against the count from the start: 7 operations left of 10 stored make it write
        // the tool again, while an equal count leaves the tool alone.
        storeOperationsLeft(storedCount);
        return false;
    }
}

void PackageManagerCorePrivate::reportNotPutBack(const QList<NotPutBack> &notPutBack) const
{
    for (const NotPutBack &kept : notPutBack) {
        // Compared by value, because the undone operation itself has been deleted. Name, arguments
        // and component must all match, so the same step with one changed argument does not count
        // as redone and its warnings are logged.
        const bool redone = std::any_of(performedOperations.cbegin(), performedOperations.cend(),
            [&kept](const Operation *operation) {
                return operation->name() == kept.operation && operation->arguments() == kept.arguments
                    && operation->value(QStringLiteral("component")).toString() == kept.component;
            });
        if (redone)
            continue;
        for (const QString &warning : kept.warnings)
            qCWarning(lcInstallerInstallLog).noquote() << warning;
    }
}

// Whether an update leaves a stored operation in place: operations of
// components that stay as they are, that only an uninstallation undoes, or
// that belong to no component.
bool PackageManagerCorePrivate::keepOnUpdate(Operation *operation, Component *component,
    const QList<Component *> &componentsToInstall)
{
    const QString name = operation->value(QStringLiteral("component")).toString();
    if (isPackageManager()) {
        // A component that is to be installed again is not kept here, even if its action is
        // KeepInstalled: its old operations are undone first.
        if (component && component->installAction() == ComponentModelHelper::KeepInstalled
                && !componentsToInstall.contains(component)) {
            return true;
        }
        // Operations of a component with a replacement stay until that replacement, the first of
        // the pair, is selected.
        if (componentsToReplaceDefault.contains(name)
                && !componentsToReplaceDefault.value(name).first->isSelectedForInstallation()) {
            return true;
        }
    } else if (isUpdater()) {
        // A name with a replacement is left to the next test, which keeps its operations unless
        // the replacement is among the resolved components.
        if (component && !component->updateRequested() && !componentsToInstall.contains(component)
                && !componentsToReplaceUpdater.contains(name)) {
            return true;
        }
        if (componentsToReplaceUpdater.contains(name)
                && !installerCalculator()->resolvedComponents().contains(
                    componentsToReplaceUpdater.value(name).first)) {
            return true;
        }
    }
    // Reached in either mode when no test above kept the operation, and the sole test when neither
    // mode applies. An operation without the uninstall-only value reads as false and is undone if
    // it names a component.
    return operation->value(QStringLiteral("uninstall-only")).toBool() || name.isEmpty();
}

} // namespace Karvo
