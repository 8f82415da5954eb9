// The engine's install job: preparing the target, unpacking and installing components.
#include "packagemanagercore_p.h"
#include "corehelpers_p.h"
#include "concurrentoperationrunner.h"
#include "progresscoordinator.h"

#include <archive/extractionbound.h>
#include <common/binarycontent.h>
#include <common/confinement/confineddirectory.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/messageboxhandler.h>
#include <common/confinement/ownershipcheck.h>
#include <components/component.h>
#include <updater/localpackagehub.h>
#include <updater/processnameequals.h>
#include <updater/sysinfo.h>
#include <updater/updateoperation.h>
#include <updater/updateoperationfactory.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>

#include <unistd.h>

namespace Karvo {

// Runs a whole installation: it checks and makes the target folder, has the archives fetched,
// performs the components' operations and has the maintenance tool written, or takes the run back.
// runInstaller() is the way in; a failure that must end the run is thrown, and its one catch block
// leads to rollBackRun(). The steps share currentRunOperations: a component's operation joins it
// once performed, or after a failure that may have changed something. All archives are unpacked,
// concurrently, before the first component is installed, and components are then installed one
// operation at a time. A cancel only sets a status, which the steps test between operations.
static QString operationFailedText(Operation *operation)
{
    return QStringLiteral("Operation \"%1\" with arguments \"%2\" failed: %3")
        .arg(operation->name(), operation->arguments().join(QLatin1String("; ")),
             operation->errorString());
}

// With administrator rights, the missing levels of path are made here, each
// one checked as it is made, so that the "Mkdir" operations find them made
// and nothing is written through a level another user made or can change.
static void createAdministeredLevels(const QString &path)
{
    // The refusal is a text, and an empty one means that the levels are in order. The effective
    // user id decides, so a process started with changed rights is judged by those it runs with.
    const QString refusal = OwnershipCheck::createTarget(path, ::geteuid());
    if (!refusal.isEmpty())
        throw Error(refusal);
}

// Tries with the rights at hand first, so that administrator rights are asked for only after a
// real failure. The result is that of the last try; the caller must drop the rights when the flag
// comes back true.
bool PackageManagerCorePrivate::performWithAdminRetry(Operation *operation, bool *gainedAdminRights)
{
    if (performOperationThreaded(operation))
        return true;
    *gainedAdminRights = core->gainAdminRights();
    // Tried again even when the rights were refused; the operation then keeps the error of this
    // second try for the caller to report.
    return performOperationThreaded(operation);
}

// Asks until the failed perform succeeds, is ignored or the run is canceled.
// A command-line run retries at most five times, then the failure stands.
PackageManagerCorePrivate::RetryResult PackageManagerCorePrivate::askToRetryPerform(
    Operation *operation, const QString &componentName)
{
    // Counts only in a command-line run: five answers of Retry bring it from 5 to 0 and each
    // performs the operation again, the sixth brings it to -1 and ends the loop without another
    // try.
    int retriesLeft = 5;
    // Tested before the first question too: once the run is canceled, further failed operations
    // come back as Failed without a dialog.
    while (status != PackageManagerCore::Canceled) {
        qCDebug(lcInstallerInstallLog).noquote() << operationFailedText(operation);
        // The text is built anew in each round, since a retry may fail with another error than the
        // one before. Cancel is the default button.
        const QMessageBox::StandardButton button = MessageBoxHandler::warning(
            MessageBoxHandler::currentBestSuitParent(), QStringLiteral("installationErrorWithCancel"),
            tr("Installer Error"), tr("Error during installation process (%1):\n%2")
                .arg(componentName, operation->errorString()),
            QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Cancel);
        if (button == QMessageBox::Retry) {
            if (core->isCommandLineInstance() && --retriesLeft < 0)
                return RetryResult::Failed;
            if (performOperationThreaded(operation))
                return RetryResult::Repaired;
        } else if (button == QMessageBox::Ignore) {
            return RetryResult::Ignored;
        } else if (button == QMessageBox::Cancel) {
            // Does not return from here: the loop ends through its condition once the status reads
            // Canceled, and the caller then gets Failed.
            core->interrupt();
        }
    }
    return RetryResult::Failed;
}

// Returns true only when the maintenance tool was dealt with and the status is Success. On an
// exception the run is rolled back and false is returned, so callers see no exception of a
// standard type from the steps in the try block.
bool PackageManagerCorePrivate::runInstaller()
{
    bool adminRightsGained = false;
    // Declared outside the try block, as is the flag above, because the catch block hands both to
    // rollBackRun(). The list is still empty when the failure comes before the components are
    // prepared.
    QList<Component *> components;
    try {
        setStatus(PackageManagerCore::Running);
        emit installationStarted();
        ProgressCoordinator::instance()->addReservePercentagePoints(1);

        // One form for all later comparisons and joins: backslashes become slashes and a trailing
        // slash goes, so "/opt\app/" becomes "/opt/app". noteTargetBeforeRun() and
        // restoreTargetBeforeRun() rely on this form.
        const QString target = QDir::cleanPath(targetDir().replace(QLatin1Char('\\'),
            QLatin1Char('/')));
        if (target.isEmpty())
            throw Error(tr("Variable 'TargetDir' not set."));
        checkTargetDirIsNotProtected();
        // Both checks come before anything is created, so a refused target is left as it was
        // found.
        const QString refusal = OwnershipCheck::administeredTargetError(target, ::geteuid());
        if (!refusal.isEmpty())
            throw Error(refusal);

        // Must be asked before any level is made; the answer later decides between a folder that
        // the run made and one that it only used.
        const bool targetExisted = QFileInfo::exists(target);
        if (!targetExisted) {
            // Everything before the last slash: "/opt/vendor/app" gives "/opt/vendor". For "/app"
            // it is empty, and there is no parent to make.
            const QString parent = target.section(QLatin1Char('/'), 0, -2);
            if (!parent.isEmpty() && !QFileInfo::exists(parent)) {
                createAdministeredLevels(parent);
                // Only makes the levels above the target. It stays among the engine's own
                // operations and is not put into currentRunOperations.
                Operation *mkdirParent = createOwnedOperation(QStringLiteral("Mkdir"));
                mkdirParent->setArguments(QStringList { parent });
                if (!performWithAdminRetry(mkdirParent, &adminRightsGained))
                    throw Error(mkdirParent->errorString());
            }
        } else if (!directoryWritable(targetDir())) {
            // An existing folder that this user cannot write needs the rights for the whole run,
            // so they are gained here once and kept until the run ends or has been rolled back.
            adminRightsGained = core->gainAdminRights();
        }

        const bool removeTargetDir = textIsTrue(core->value(QStringLiteral("RemoveTargetDir")));
        // Cleared first, so that a note from an earlier run cannot be taken for this one. With an
        // empty path, restoreTargetBeforeRun() declines each folder.
        targetBeforeRun = {};
        // Has to come before the default permissions are set further down, or the note would hold
        // the new permissions in place of the earlier ones.
        if (targetExisted && removeTargetDir)
            noteTargetBeforeRun(target);
        Operation *mkdirTarget = createOwnedOperation(QStringLiteral("Mkdir"));
        mkdirTarget->setArguments(QStringList { target });
        // True only for a folder that was missing when the run began; a folder the user already
        // had is marked false.
        mkdirTarget->setValue(QStringLiteral("forceremoval"), !targetExisted);
        mkdirTarget->setValue(QStringLiteral("uninstall-only"), true);
        // Taken while a missing target is still missing. The next line can make the folder, and a
        // backup after it would find it already there.
        mkdirTarget->backup();
        createAdministeredLevels(target);
        if (!performWithAdminRetry(mkdirTarget, &adminRightsGained))
            throw Error(mkdirTarget->errorString());
        // Only now is the folder sure to exist, whichever of the two ways above made it.
        setDefaultFilePermissions(target, DefaultFilePermissions::ExecutableFile);
        ConfinedDirectory::setInstallationDirectory(target);
        holdInstalledEntries();

        // Without RemoveTargetDir the operation stays with the engine and does not become part of
        // the run's list. With it, takeOwnedOperation() moves it over, so that it is not held by
        // both lists.
        if (removeTargetDir)
            currentRunOperations.append(takeOwnedOperation(mkdirTarget));

        ProgressCoordinator *coordinator = ProgressCoordinator::instance();
        coordinator->addManualPercentagePoints(1);
        coordinator->emitLabelAndDetailTextChanged(tr("Preparing the installation..."));

        components = prepareComponentsToInstall(tr("It is not possible to install from network "
            "location"));
        gainAndDropRightsForComponents(components);

        // Downloads take one third of the progress and the components two thirds. When nothing had
        // to be fetched, the components get the whole.
        const double downloadShare = 1.0 / 3.0;
        const double componentsShare = core->downloadNeededArchives(downloadShare) != 0
            ? 2.0 / 3.0 : 1.0;

        // The record of installed packages starts empty under its new file name. This must precede
        // unpackAndInstallComponents(), which adds each component to it and writes it.
        localPackageHub->setFileName(componentsXmlPath());
        localPackageHub->clearPackageInfos();
        localPackageHub->setApplicationName(data.value(QStringLiteral("ProductName"),
            data.settings().applicationName()).toString());
        localPackageHub->setApplicationVersion(QStringLiteral("1.0.0"));

        const bool createLocalRepository = PackageManagerCore::createLocalRepositoryFromBinary();
        // The share of one operation, with the local repository counted as one more. With no
        // download, 3 operations and a repository, each gets 1.0 / (3 + 1) = 0.25.
        const double progressOperationShare = componentsShare
            / (countProgressOperations(components) + (createLocalRepository ? 1 : 0));

        unpackAndInstallComponents(components, progressOperationShare);

        if (isOfflineOnly() && createLocalRepository)
            createLocalRepositoryFromInstaller(target, progressOperationShare, &adminRightsGained);

        passLastCancelPoint();
        emit core->titleMessageChanged(tr("Creating Maintenance Tool"));
        // Set before the call and read after it: if it is still true, the tool was not written,
        // and the run is rolled back unless writing the tool is disabled.
        needToWriteMaintenanceTool = true;
        core->writeMaintenanceTool();
        if (needToWriteMaintenanceTool && !disableWriteMaintenanceTool)
            throw Error(tr("Cannot write the maintenance tool."));

        coordinator->completeProgress();
        coordinator->emitLabelAndDetailTextChanged(QLatin1Char('\n') + tr("Installation finished!"));

        // Rights go before success is announced, so that whatever answers the signal does not run
        // with them.
        if (adminRightsGained)
            core->dropAdminRights();
        setStatus(PackageManagerCore::Success);
        emit installationFinished();
        return true;
    } catch (const std::exception &) {
        // The exception is still being handled here, which rollBackRun() needs, as it reads it
        // through std::current_exception().
        rollBackRun(components, tr("Installation aborted!"), adminRightsGained);
        // Nothing is left for a tool to serve.
        needToWriteMaintenanceTool = false;
        return false;
    }
}

// Folders are walked without following links.
void PackageManagerCorePrivate::noteTargetBeforeRun(const QString &target)
{
    targetBeforeRun.path = target;
    // restoreTargetBeforeRun() puts exactly these back.
    targetBeforeRun.permissions = QFileInfo(target).permissions();
    // The target itself belongs to the set, so the set is never empty after a note, even for an
    // empty folder.
    targetBeforeRun.folders.insert(target);
    // Hidden and system folders are listed too; one left out here would later look like a folder
    // made by the run.
    QDirIterator it(target, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot
        | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        targetBeforeRun.folders.insert(it.next());
}

// The empty folders that the run made below folder go, deepest first.
static void removeFoldersMadeSince(const QString &folder, const QSet<QString> &before)
{
    // The same filters as in noteTargetBeforeRun(), for the two must see the same kinds of
    // entries. The names are read in full before anything is removed.
    const QStringList children = QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::System
        | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &child : children) {
        // Built as the directory iterator builds its paths, folder, slash, name, because the set
        // is searched by exact text.
        const QString path = folder + QLatin1Char('/') + child;
        // Goes down first, also into folders that were there before. If "a" is old and the run
        // made "a/b/c", then "c" goes, which empties "b" so that it can go too, and "a" stays. The
        // reason for a folder that cannot be removed is dropped.
        removeFoldersMadeSince(path, before);
        QString reason;
        if (!before.contains(path))
            removeEmptyDirectory(path, &reason);
    }
}

// What a rollback does for the folder of a target that existed before the
// run: it gets its permissions back and loses only the empty folders that
// the run made in it. False for any other folder.
bool PackageManagerCorePrivate::restoreTargetBeforeRun(const QString &target)
{
    // The given path is cleaned before it is compared, so a trailing slash does not hide a match.
    if (targetBeforeRun.path.isEmpty() || QDir::cleanPath(target) != targetBeforeRun.path)
        return false;
    // Removal comes first: the earlier permissions may forbid changes in the folder once they are
    // back.
    removeFoldersMadeSince(targetBeforeRun.path, targetBeforeRun.folders);
    QFile::setPermissions(targetBeforeRun.path, targetBeforeRun.permissions);
    return true;
}

// The components to install, each given its last say and its processes
// stopped; an installation that needs this executable must not run from
// the network.
QList<Component *> PackageManagerCorePrivate::prepareComponentsToInstall(
    const QString &networkLocationError)
{
    const QList<Component *> components = core->orderedComponentsToInstall();
    qCDebug(lcInstallerInstallLog) << "Install size:" << components.size() << "components";

    // Comes before the processes are stopped, so that a stop request which a component adds during
    // this call is still collected.
    callBeginInstallation(components);
    stopProcessesForUpdates(components);

    if (dependsOnLocalInstallerBinary
            && !ZvUpdater::pathIsOnLocalDevice(QCoreApplication::applicationFilePath())) {
        throw Error(networkLocationError);
    }
    return components;
}

// After a failed or canceled install or update: this run's operations are
// undone, the entries of other users that its undos left are named once, but
// for those its failure names, and the job ends. Called while the exception
// is handled.
void PackageManagerCorePrivate::rollBackRun(const QList<Component *> &components,
    const QString &abortedText, bool adminRightsGained)
{
    // Only the log line depends on the answer; the rollback below is done in either case.
    if (reportJobFailure(std::current_exception()))
        qCDebug(lcInstallerInstallLog) << "ROLLING BACK operations=" << currentRunOperations.count();
    // Must come before the components' operations are released, since that takes them out of
    // currentRunOperations, the list of what is to be undone.
    core->rollBackInstallation();
    // Comes after the undos, which fill pathsLeftByUndo. The text of the failure is passed along
    // so that entries it already names are not named twice.
    nameOthersEntries(takeOthersEntries(&pathsLeftByUndo), exceptionText(std::current_exception()));
    pathsLeftByUndo.clear();
    releaseUnfinishedComponentOperations(components);
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(QLatin1Char('\n') + abortedText);
    // Kept until here because undoing may need the same rights as installing did.
    if (adminRightsGained)
        core->dropAdminRights();
    // Sent after a failure as well, so a receiver has to look at the status to tell the outcome.
    emit installationFinished();
}

// A component keeps the operations of an installation it did not finish;
// the engine must not delete them a second time. Operations that were never
// made are not made now: that would run the component scripts again.
void PackageManagerCorePrivate::releaseUnfinishedComponentOperations(
    const QList<Component *> &components)
{
    for (Component *component : components) {
        // installComponent() sets this mark as its last step. Operations of a marked component
        // stay on the engine's lists.
        if (component->installationPerformed())
            continue;
        // Taken from what was already created, unlike operations(), which the installing steps
        // use.
        const QList<Operation *> operations = component->createdOperations();
        for (Operation *operation : operations) {
            ownedOperations.removeAll(operation);
            currentRunOperations.removeAll(operation);
        }
    }
}

// One gain and drop for the first component that needs rights, so that the
// user is asked before anything is unpacked.
void PackageManagerCorePrivate::gainAndDropRightsForComponents(const QList<Component *> &components)
{
    // Nothing to ask when the rights are already held or no component needs them.
    if (core->hasAdminRights() || !anyRequiresAdminRights(components))
        return;
    core->gainAdminRights();
    // Dropped at once: unpackComponents() and installComponent() gain the rights again when an
    // operation calls for them.
    core->dropAdminRights();
}

// The local repository of an offline installer; its failure is reported and
// undone, the installation goes on.
void PackageManagerCorePrivate::createLocalRepositoryFromInstaller(const QString &target,
    double share, bool *gainedAdminRights)
{
    emit core->titleMessageChanged(tr("Creating local repository"));
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(QString());
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(tr("Creating local repository"));

    Operation *operation = createOwnedOperation(QStringLiteral("CreateLocalRepository"));
    if (!operation)
        return;

    // Data beside the program in "../Resources" is preferred; without that file the executable
    // itself is the source.
    QString dataFile = QCoreApplication::applicationDirPath()
        + QLatin1String("/../Resources/installer.dat");
    if (!QFileInfo::exists(dataFile))
        dataFile = QCoreApplication::applicationFilePath();
    operation->setArguments(QStringList { QDir::cleanPath(dataFile),
        target + QLatin1String("/repository") });
    operation->setValue(QStringLiteral("uninstall-only"), true);
    // Takes the one extra share that runInstaller() counted for the repository.
    connectOperationToInstaller(operation, share);
    if (!performOperationThreaded(operation)) {
        *gainedAdminRights = core->gainAdminRights();
        if (!performOperationThreaded(operation)) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("installationError"), tr("Error"), operation->errorString());
            // Clears away what a half-done perform left. The operation is not moved to the run's
            // list, and the default repositories stay unchanged.
            operation->undoOperation();
            return;
        }
    }

    QSet<Repository> repositories;
    const QSet<Repository> defaults = data.settings().defaultRepositories();
    // Each entry is copied on purpose, as it is changed before it goes into the new set. The
    // earlier defaults are kept but disabled, which leaves the local repository as the only one
    // enabled here.
    for (Repository repository : defaults) {
        repository.setEnabled(false);
        repositories.insert(repository);
    }
    repositories.insert(Repository(QUrl::fromLocalFile(
        QDir::cleanPath(operation->value(QStringLiteral("local-repo")).toString())), true));
    // Reached only after a successful perform, so the settings never point to a repository that
    // could not be made.
    data.settings().setDefaultRepositories(repositories);
    currentRunOperations.append(takeOwnedOperation(operation));
}

// Collects the process names that the components want stopped and asks until none of them runs. It
// ends no process itself. Ignore goes on with the processes still running; Cancel throws.
void PackageManagerCorePrivate::stopProcessesForUpdates(const QList<Component *> &components)
{
    QStringList names;
    for (Component *component : components) {
        const QStringList requests = component->stopProcessForUpdateRequests();
        // A request may hold variables, so two different requests can become the same name;
        // duplicates are therefore removed only after the replacement.
        for (const QString &request : requests)
            names.append(replaceVariables(request));
    }
    names.sort();
    names.removeDuplicates();
    if (names.isEmpty())
        return;

    // Counts only in a command-line run, and more strictly than in askToRetryPerform(): the fifth
    // Retry brings it to 0 and throws without another look. The processes are thus looked at five
    // times in all.
    int retriesLeft = 5;
    // Each round reads the process list afresh, so a program closed while the dialog was open is
    // gone from the next one.
    forever {
        const QList<ZvUpdater::ProcessInfo> processes = ZvUpdater::runningProcesses();
        QStringList running;
        for (const QString &name : std::as_const(names)) {
            // A request whose variables came out empty is passed over.
            if (!name.isEmpty() && isProcessRunning(name, processes))
                running.append(QDir::toNativeSeparators(name));
        }
        if (running.isEmpty())
            return;

        const QMessageBox::StandardButton button = MessageBoxHandler::warning(
            MessageBoxHandler::currentBestSuitParent(), QStringLiteral("stopProcessesForUpdates"),
            tr("Stop Processes"), tr("These processes need to be terminated to continue setup:"
                "<br><br>%1").arg(running.join(QLatin1String("<br>"))),
            QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Cancel);
        if (button == QMessageBox::Ignore)
            return;
        if (button == QMessageBox::Cancel) {
            // The status is set before the throw, so that it already reads as canceled when
            // runInstaller() handles the exception.
            core->setCanceled();
            throw Error(tr("Installation canceled by user"));
        }
        if (core->isCommandLineInstance() && --retriesLeft == 0)
            throw Error(tr("Retry count exceeded"));
    }
}

void PackageManagerCorePrivate::unpackAndInstallComponents(const QList<Component *> &components,
    double share)
{
    // Every component is unpacked before the first is installed, so an archive that fails ends the
    // run before any Install operation was performed.
    unpackComponents(components, share);
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    for (int i = 0; i < components.size(); ++i) {
        installComponent(components.at(i), share);
        coordinator->emitAdditionalProgressStatus(tr("%1 of %2 components installed.")
            .arg(i + 1).arg(components.size()));
    }
    // installComponent() only asks for the record to be written soon. This write makes sure that
    // it is complete on disk before the run goes on.
    if (!localPackageHubWriter.writeNow()) {
        throw Error(tr("Cannot write the installed components to %1.")
            .arg(localPackageHub->fileName()));
    }
    coordinator->emitAdditionalProgressStatus(tr("All components installed."));
}

void PackageManagerCorePrivate::throwIfCanceledOrFailed() const
{
    // The text is the same for a failed status as for a canceled one.
    if (statusCanceledOrFailed())
        throw Error(tr("Installation canceled by user"));
}

// A component whose operations were not all created cancels the run: the
// next cancel test ends it.
QList<Operation *> PackageManagerCorePrivate::createdOperations(Component *component,
    Operation::OperationGroups groups)
{
    // The operations are asked for first, because the test below is about their creation. The list
    // is returned even when that failed.
    const QList<Operation *> operations = component->operations(groups);
    if (!component->operationsCreatedSuccessfully())
        core->setCanceled();
    return operations;
}

// Gathers the Unpack operations of all components, backs them up in one concurrent pass and
// performs them in a second. Failures are then dealt with one by one in this thread, because they
// may need a dialog.
void PackageManagerCorePrivate::unpackComponents(const QList<Component *> &components,
    double share)
{
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    coordinator->emitLabelAndDetailTextChanged(QLatin1Char('\n')
        + tr("Preparing to unpack components..."));
    // Comes before rights are gained or an operation is created, so bad archives stop the run with
    // nothing unpacked.
    verifyEmbeddedArchives(components);

    bool adminRightsGained = false;
    // Takes the flag by reference, since it can still become true in the loops below; the guard
    // must see its value at the end of the method.
    const auto dropRights = qScopeGuard([this, &adminRightsGained] {
        if (adminRightsGained)
            core->dropAdminRights();
    });

    // The archives of a component that announces its size unpack to no more
    // than that together, whichever route they take.
    for (Component *component : components) {
        // A missing or unreadable size converts to 0, and the component then gets no bound.
        const qint64 announced = component->value(QStringLiteral("UncompressedSize")).toLongLong();
        if (announced > 0) {
            extractionBounds.insert(component->name(), std::make_shared<ExtractionBound>(
                tr("component %1 from repository %2").arg(component->name(),
                    maskUserInfo(component->repositoryUrl().toString())), announced));
        }
    }
    // The bounds serve this method only, and go on an exception too.
    const auto clearBounds = qScopeGuard([this] { extractionBounds.clear(); });

    QList<Operation *> unpackOperations;
    quint64 totalSizeHint = 0;
    for (Component *component : components) {
        const QList<Operation *> operations = createdOperations(component, Operation::Unpack);
        for (Operation *operation : operations) {
            throwIfCanceledOrFailed();
            unpackOperations.append(operation);
            totalSizeHint += operation->sizeHint();
            if (!core->hasAdminRights() && operation->value(QStringLiteral("admin")).toBool())
                adminRightsGained = core->gainAdminRights();
        }
    }
    // Has to come before the first pass runs, while the paths are as the run found them.
    noteRegisteredPathsBeforeRun(components);

    for (Operation *operation : std::as_const(unpackOperations)) {
        // Splits the total of all unpack shares by size. Two operations of sizes 300 and 100 with
        // a share of 0.1 get 2 * 0.1 * 0.75 = 0.15 and 2 * 0.1 * 0.25 = 0.05, together still 0.2.
        // If no operation gives a size, each gets the plain share and nothing is divided by zero.
        const double sizeShare = totalSizeHint == 0 ? 1.0 / unpackOperations.size()
            : double(operation->sizeHint()) / double(totalSizeHint);
        connectOperationToInstaller(operation, unpackOperations.size() * share * sizeShare);
        connectOperationCallMethodRequest(operation);
    }

    // One runner serves both passes: it gets the list once, and only its type is changed before
    // the second run.
    ConcurrentOperationRunner runner(&unpackOperations, Operation::Backup);
    runner.setMaxThreadCount(PackageManagerCore::maxConcurrentOperations());
    connect(core, &PackageManagerCore::installationInterrupted,
            &runner, &ConcurrentOperationRunner::cancel);
    connect(&runner, &ConcurrentOperationRunner::progressChanged, coordinator,
        [coordinator](int completed, int total) {
            coordinator->emitAdditionalProgressStatus(tr("%1 of %2 operations completed.")
                .arg(completed).arg(total));
        });
    connect(&runner, &ConcurrentOperationRunner::finished, coordinator, [coordinator] {
        coordinator->emitAdditionalProgressStatus(QString());
    });

    const QHash<Operation *, bool> backupResults = runner.run();
    for (Operation *operation : std::as_const(unpackOperations)) {
        if (status == PackageManagerCore::Canceled)
            break;
        // An operation without an entry in the results counts as failed. A failed backup is only
        // logged, and the operation is still performed later.
        if (backupResults.value(operation, false) && operation->error() == Operation::NoError) {
            if (!core->hasAdminRights() && operation->value(QStringLiteral("admin")).toBool())
                adminRightsGained = core->gainAdminRights();
        } else {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Backup of operation \"%1\" with arguments \"%2\" failed: %3")
                    .arg(operation->name(), operation->arguments().join(QLatin1String("; ")),
                         operation->errorString());
        }
    }
    // The last way out before files are unpacked. It also turns the early end of the loop above
    // into an exception.
    throwIfCanceledOrFailed();

    // Starting with the largest keeps a long extraction from running alone at the end. Operations
    // of equal size keep the order of their components.
    std::stable_sort(unpackOperations.begin(), unpackOperations.end(),
        [](Operation *left, Operation *right) { return left->sizeHint() > right->sizeHint(); });
    coordinator->emitLabelAndDetailTextChanged(QLatin1Char('\n') + tr("Unpacking components..."));
    runner.setType(Operation::Perform);
    const QHash<Operation *, bool> performResults = runner.run();

    // In list order: the largest archives join the run list first.
    QString firstError;
    // Runs to the end even after a failure: a throw inside the loop would leave archives that were
    // already unpacked out of currentRunOperations, and so out of the rollback.
    for (Operation *operation : std::as_const(unpackOperations)) {
        if (performResults.value(operation, false)) {
            currentRunOperations.append(operation);
            continue;
        }
        const RetryResult result = askToRetryPerform(operation,
            operation->value(QStringLiteral("component")).toString());
        if (result == RetryResult::Repaired) {
            currentRunOperations.append(operation);
            continue;
        }
        keepFailedOperation(operation);
        // Only the first failure is thrown, after the loop. An operation that the user chose to
        // ignore sets no error.
        if (result == RetryResult::Failed && firstError.isEmpty())
            firstError = operation->errorString();
    }
    if (!firstError.isEmpty())
        throw Error(firstError);
    coordinator->emitDetailTextChanged(tr("Done"));
}

// A failed operation that may have changed something is undone with the
// run; any other stays with the engine, which deletes it once its component
// has handed its operations over.
void PackageManagerCorePrivate::keepFailedOperation(Operation *operation)
{
    // Relies on the order of the error values: everything up to and including InvalidArguments
    // counts as having changed nothing.
    if (operation->error() > Operation::InvalidArguments)
        currentRunOperations.append(operation);
    else
        ownedOperations.append(operation);
}

// Performs the Install operations of one component in order, then records it as installed. An
// exception on the way leaves it unmarked, and the caller's rollback takes over.
void PackageManagerCorePrivate::installComponent(Component *component, double share)
{
    const QList<Operation *> operations = createdOperations(component, Operation::Install);
    // A component without operations, or with nothing but "MinimumProgress", is installed without
    // a line in the details.
    const bool showDetails = !operations.isEmpty() && !(operations.size() == 1
        && operations.first()->name() == QLatin1String("MinimumProgress"));
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    if (showDetails) {
        coordinator->emitLabelAndDetailTextChanged(QLatin1Char('\n')
            + tr("Installing component %1").arg(component->displayName()));
    }

    for (Operation *operation : operations) {
        throwIfCanceledOrFailed();

        // Rights are held for one operation at a time, so an operation that does not ask for them
        // does not run with them by accident.
        bool adminRightsGained = false;
        if (!core->hasAdminRights() && operation->value(QStringLiteral("admin")).toBool()) {
            adminRightsGained = core->gainAdminRights();
            qCDebug(lcInstallerInstallLog) << operation->name() << "as admin:"
                << (adminRightsGained ? "true" : "false");
        }
        // Takes the flag by value, which is final here. The guard acts at the end of each turn of
        // the loop, after any retries, and also when an exception leaves it.
        const auto dropRights = qScopeGuard([this, adminRightsGained] {
            if (adminRightsGained)
                core->dropAdminRights();
        });

        connectOperationToInstaller(operation, share);
        connectOperationCallMethodRequest(operation);
        performOperationThreaded(operation, Operation::Backup);
        // Stands for a first try that worked; it is replaced only when the perform below fails.
        RetryResult result = RetryResult::Repaired;
        if (!performOperationThreaded(operation))
            result = askToRetryPerform(operation, component->name());

        if (result == RetryResult::Repaired)
            currentRunOperations.append(operation);
        else
            keepFailedOperation(operation);
        // Thrown only after the operation was put on one of the lists, so that the rollback can
        // reach it. An ignored failure goes on with the next operation.
        if (result == RetryResult::Failed)
            throw Error(operation->errorString());
    }

    // An essential update restarts any maintenance tool, a forced one the
    // updater.
    if (!core->isCommandLineInstance() && isEssentialOrForced(component)
            && (component->isEssential() ? binaryMarker != BinaryContent::InstallerMarker
                                         : binaryMarker == BinaryContent::UpdaterMarker)) {
        // Read by writeMaintenanceTool(), which restarts only if the run was neither canceled nor
        // failed.
        needsHardRestart = true;
    }

    registerPathsForUninstallation(component->pathsForUninstallation(), component->name());

    const QStringList stopRequests = component->stopProcessForUpdateRequests();
    if (!stopRequests.isEmpty()) {
        // Not performed here: it only carries the requests along with the run's operations, joined
        // by commas, so "a" and "b" become "a,b".
        Operation *stopOperation = ZvUpdater::UpdateOperationFactory::instance().create(
            QStringLiteral("FakeStopProcessForUpdate"), core);
        stopOperation->setArguments(QStringList { stopRequests.join(QLatin1Char(',')) });
        stopOperation->setValue(QStringLiteral("component"), component->name());
        currentRunOperations.append(stopOperation);
    }

    // A record kept only by a failed undo of this run gives way to a new
    // one, as after an update that undid the component whole.
    if (keptByFailedUndo.remove(component->name()))
        localPackageHub->removePackage(component->name());
    // Recorded only after every operation was performed or ignored, so a component that failed
    // halfway is not entered as installed.
    localPackageHub->addPackage(component->name(),
        component->value(QStringLiteral("Version")),
        component->value(QStringLiteral("DisplayName")),
        qMakePair(component->value(QStringLiteral("TreeName")), component->treeNameMoveChildren()),
        component->value(QStringLiteral("Description")),
        component->value(QStringLiteral("SortingPriority")).toInt(),
        component->dependencies(), component->autoDependencies(),
        component->forcedInstallation(), component->isVirtual(),
        component->value(QStringLiteral("UncompressedSize")).toULongLong(),
        component->value(QStringLiteral("inheritVersionFrom")),
        component->isCheckable(), component->isExpandedByDefault(),
        component->value(QStringLiteral("ContentSha1")));
    if (!localPackageHubWriter.writeSoon()) {
        throw Error(tr("Cannot write the installed components to %1.")
            .arg(localPackageHub->fileName()));
    }

    component->setInstalled();
    // Comes last on purpose. After an exception further up the mark is missing, and
    // releaseUnfinishedComponentOperations() leaves the operations to the component.
    component->markAsPerformedInstallation();
    if (showDetails)
        coordinator->emitDetailTextChanged(tr("Done"));
}

// A process without a name matches nothing, not even an empty name.
bool PackageManagerCorePrivate::isProcessRunning(const QString &name,
    const QList<ZvUpdater::ProcessInfo> &processes)
{
    // The list is the caller's snapshot, so all names of one round are judged against the same
    // moment.
    const ProcessnameEquals matches(name);
    for (const ZvUpdater::ProcessInfo &process : processes) {
        if (!process.name.isEmpty() && matches(process))
            return true;
    }
    return false;
}

} // namespace Karvo
