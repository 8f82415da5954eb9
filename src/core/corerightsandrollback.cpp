// Writing the maintenance tool, administrator rights, rollback and the archive download.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "corehelpers_p.h"
#include "progresscoordinator.h"

#include <common/binaryformatenginehandler.h>
#include <common/errors.h>
#include <common/globals.h>
#include <common/messageboxhandler.h>
#include <components/installercalculator.h>
#include <components/scriptengine.h>
#include <metadata/downloadarchivesjob.h>
#include <remote/adminauthorization.h>
#include <remote/remoteclient.h>
#include <updater/localpackagehub.h>
#include <updater/updateoperation.h>

#include <QFileInfo>
#include <QScopeGuard>

namespace Karvo {

void PackageManagerCore::setDependsOnLocalInstallerBinary()
{
    d->dependsOnLocalInstallerBinary = true;
}

bool PackageManagerCore::localInstallerBinaryUsed()
{
    return true;
}

void PackageManagerCore::setTolvaneBinary(const QString &path)
{
    d->tolvaneBinary = path;
}

QString PackageManagerCore::tolvaneBinary() const
{
    return d->tolvaneBinary;
}

// Null for a component that has no entry, since a lookup that misses gives a default-constructed
// pointer; callers must check before they use it. A found bound is shared with the core, so it
// outlives its removal from the table.
std::shared_ptr<ExtractionBound> PackageManagerCore::extractionBound(const QString &component) const
{
    return d->extractionBounds.value(component);
}

// The table is filled by downloadNeededArchives, which maps each local archive name to its masked
// address. An archive that was never queued there comes back unchanged, so the result can be shown
// in either case.
QString PackageManagerCore::requestedArchive(const QString &archive) const
{
    return d->archiveSources.value(archive, archive);
}

void PackageManagerCore::setOfflineBaseBinary(const QString &path)
{
    d->offlineBaseBinary = path;
}

// Each call adds to the list, whereas setOfflineBaseBinary replaces the earlier path.
void PackageManagerCore::addResourcesForOfflineGeneration(const QString &rcPath)
{
    d->offlineGenerationResources.append(rcPath);
}

// Never returns false: a failure throws.
bool PackageManagerCore::gainAdminRights()
{
    return ScriptEngine::runCalledMember([this] { return gainRights(isCommandLineInstance()); });
}

// Ends only the rights held through the remote client. A process that was itself started with
// administrator rights keeps them, and hasAdminRights then still answers true.
void PackageManagerCore::dropAdminRights()
{
    RemoteClient::instance().setActive(false);
}

bool PackageManagerCore::hasAdminRights() const
{
    return AdminAuthorization::hasAdminRights() || RemoteClient::instance().isActive();
}

// A failed write is reported and leaves the tool to be written with this
// run's operations uncommitted, so that a later call can still store them.
void PackageManagerCore::writeMaintenanceTool()
{
    // This return leaves needToWriteMaintenanceTool as it is, so a call made after writing is
    // enabled again still does the work.
    if (d->disableWriteMaintenanceTool) {
        qCDebug(lcInstallerInstallLog) << "Maintenance tool writing disabled.";
        return;
    }
    if (!d->needToWriteMaintenanceTool)
        return;

    try {
        d->settleSessionOperations();
        // The stored operations come first and this run's follow, which keeps them in the order
        // they were performed. The sum is a temporary list: the two lists themselves stay apart
        // until commitSessionOperations below.
        d->writeMaintenanceTool(d->performedOperations + d->currentRunOperations);

        // Rights held already serve as they are, and stay held.
        const bool gainedAdminRights = !RemoteClient::instance().isActive()
            && !d->directoryWritable(d->targetDir()) && gainAdminRights();
        // The guard also runs when the throw below leaves the block, so rights gained here never
        // outlast the write. The flag is true only if this call gained them, because
        // gainAdminRights is the last operand and is skipped when the client is active or the
        // folder is writable.
        const auto dropRights = qScopeGuard([this, gainedAdminRights] {
            if (gainedAdminRights)
                dropAdminRights();
        });
        if (!d->localPackageHub->writeToDisk()) {
            throw Error(tr("Cannot write the installed components to %1.")
                .arg(d->localPackageHub->fileName()));
        }
    } catch (const Error &error) {
        qCritical().noquote() << QLatin1String("Error writing Maintenance Tool: ") + error.message();
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("WriteError"), tr("Error writing Maintenance Tool"), error.message(),
            QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // Reached only after both the tool and the installed record were written. Clearing the flag
    // makes a further call return early until something sets it again.
    d->commitSessionOperations();
    d->needToWriteMaintenanceTool = false;
}

void PackageManagerCore::writeMaintenanceConfigFiles()
{
    d->writeMaintenanceConfigFiles();
}

void PackageManagerCore::disableWriteMaintenanceTool(bool disable)
{
    d->disableWriteMaintenanceTool = disable;
}

bool PackageManagerCore::directoryWritable(const QString &path) const
{
    return d->directoryWritable(path);
}

// Undoes this run's operations, newest first, leaving what existed before
// the run. A component leaves the installed record once its last operation
// is undone, and only when every undo of it succeeded; a failed undo never
// stops the rollback. The record is written once, at the end, as the undo
// of stored operations does; an installer's empty record goes at once. What
// the undos left is kept for the job to name (pathsLeftByUndo).
void PackageManagerCore::rollBackInstallation()
{
    emit titleMessageChanged(tr("Canceling the Installer"));

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    coordinator->setUndoMode();
    // Must match the number of operations the loop below registers, as each gets an equal share:
    // with four of them, 1.0 / 4 = 0.25 each, together one whole.
    const int progressOperations = PackageManagerCorePrivate::countProgressOperations(
        d->currentRunOperations);
    // Counted before the loop empties the list. Each finished round takes one off its component's
    // number, and reaching zero marks that component's last undo.
    QHash<QString, int> pendingUndos = PackageManagerCorePrivate::undosPerComponent(
        d->currentRunOperations);
    for (Operation *operation : std::as_const(d->currentRunOperations)) {
        // An operation need not be a QObject; the cast gives null for those that are not, and they
        // register no progress.
        QObject *object = dynamic_cast<QObject *>(operation);
        if (object && object->metaObject()->indexOfSignal("progressChanged(double)") != -1) {
            coordinator->registerPartProgress(object, SIGNAL(progressChanged(double)),
                1.0 / progressOperations);
        }
    }

    const bool removeTargetDir = textIsTrue(value(QStringLiteral("RemoveTargetDir")));
    QSet<QString> failedComponents;
    while (!d->currentRunOperations.isEmpty()) {
        try {
            // Taken off the list before anything can throw, so each round shortens the list by one
            // and a failing operation cannot be tried again without end.
            Operation *operation = d->currentRunOperations.takeLast();
            // The operation is not deleted here: it moves to ownedOperations, and its pointer
            // stays usable for the rest of the rollback.
            d->ownedOperations.append(operation);
            // Undone or not, the step is no longer the installation's, nor
            // are the steps of its component.
            HeldEntries::instance().release(operation);
            const QString name = operation->value(QStringLiteral("component")).toString();
            if (!name.isEmpty())
                PackageManagerCorePrivate::releaseEntriesOf(d->currentRunOperations, name);

            // Rights are gained for this one operation and dropped when the round ends. If gaining
            // them throws, the outer handler takes over and the count below is not lowered, so it
            // never reaches zero and the component stays in the record.
            const bool gainedAdminRights = !RemoteClient::instance().isActive()
                && operation->value(QStringLiteral("admin")).toBool() && gainAdminRights();
            const auto dropRights = qScopeGuard([this, gainedAdminRights] {
                if (gainedAdminRights)
                    dropAdminRights();
            });

            bool undone = false;
            if (operation->value(QStringLiteral("uninstall-only")).toBool()
                    && operation->name() == QLatin1String("Mkdir")) {
                if (removeTargetDir)
                    operation->setValue(QStringLiteral("forceremoval"), false);
                // Its undo then removes only the topmost folder it made, and
                // nothing when its folder existed before.
                operation->setValue(QStringLiteral("uninstall-only"), false);
                // When this returns true the folder counts as undone and the operation's own undo
                // is skipped. Otherwise the undo below runs with the values just changed, which is
                // why they are set first.
                undone = d->restoreTargetBeforeRun(operation->arguments().value(0));
            }

            // A path registered for removal that existed before the run is
            // not the run's to remove.
            undone = undone || d->preexistingPathOperations.contains(operation);
            if (!undone) {
                // An Error from the undo is caught here and not by the outer handler, so that the
                // round still reaches the bookkeeping below and marks the component as failed.
                try {
                    undone = PackageManagerCorePrivate::performOperationThreaded(operation,
                        Operation::Undo);
                } catch (const Error &error) {
                    operation->setError(Operation::OperationFailed, error.message());
                }
                if (!undone) {
                    qCWarning(lcInstallerInstallLog) << "Cannot undo operation" << operation->name()
                        << ":" << operation->errorString();
                }
            }

            d->pathsLeftByUndo.append(operation->pathsNotRemoved());
            if (!undone)
                failedComponents.insert(name);
            // The count is lowered before the failure test, so failed undos count too. With three
            // operations it goes 3, 2, 1, 0; if the second undo failed, the name is in
            // failedComponents at zero and the record keeps the component.
            if (!name.isEmpty() && --pendingUndos[name] == 0 && !failedComponents.contains(name))
                d->removeFromRecord(name);

            // Checked in every round; once the file is gone, the existence test makes later rounds
            // skip the removal.
            if (isInstaller() && d->localPackageHub->packageInfoCount() == 0) {
                const QString fileName = d->localPackageHub->fileName();
                if (!fileName.isEmpty() && QFileInfo::exists(fileName))
                    QFile::remove(fileName);
            }
        } catch (const Error &error) {
            // The handler sits inside the loop, so after the message the rollback goes on with the
            // next older operation.
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("ElevationError"), tr("Authentication Error"),
                tr("Some components could not be removed completely because administrative "
                   "rights could not be acquired: %1.").arg(withoutFullStop(error.message())));
        } catch (...) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("unknown"), tr("Unknown error."),
                tr("Some components could not be removed completely because an unknown error "
                   "happened."));
        }
    }
    d->localPackageHubWriter.writeNow();
    // Cleared only now because every round looks its operation up here, and a later run must not
    // find this run's entries.
    d->preexistingPathOperations.clear();
    d->targetBeforeRun = {};
}

// The archives of every component to install, as pairs of the local name and
// the address to fetch it from; 0 when there is nothing to download.
int PackageManagerCore::downloadNeededArchives(double partProgressSize)
{
    QList<std::pair<QString, QString>> archivesToDownload;
    quint64 archivesSize = 0;
    const QList<Component *> components = d->installerCalculator()->resolvedComponents();
    for (Component *component : components) {
        const QStringList archives = component->downloadableArchives();
        for (const QString &archive : archives) {
            // The three-argument form fills all places in one pass, so a percent sign followed by
            // a digit in the repository address is not taken for a placeholder.
            archivesToDownload.append({ BinaryFormatEngineHandler::collectionPath(component->name())
                + archive, QStringLiteral("%1/%2/%3").arg(component->repositoryUrl().toString(),
                component->name(), archive) });
            // Only this copy, read by requestedArchive, is masked; the job gets the address as
            // built, with any credentials it needs.
            d->archiveSources.insert(archivesToDownload.last().first,
                                     maskUserInfo(archivesToDownload.last().second));
        }
        // Added once per component, outside the archive loop, however many archives it has. A
        // missing or non-numeric size counts as 0.
        archivesSize += component->value(QStringLiteral("CompressedSize")).toULongLong();
    }
    if (archivesToDownload.isEmpty())
        return 0;

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    coordinator->emitLabelAndDetailTextChanged(QLatin1Char('\n') + tr("Downloading packages..."));

    DownloadArchivesJob archivesJob(this, QStringLiteral("downloadArchiveJob"));
    // The job lives on the stack and its error and count are read after it ends, so it must not
    // delete itself.
    archivesJob.setAutoDelete(false);
    archivesJob.setArchivesToDownload(archivesToDownload);
    archivesJob.setExpectedTotalSize(archivesSize);
    connect(this, &PackageManagerCore::installationInterrupted, &archivesJob, &Job::cancel);
    connect(&archivesJob, &DownloadArchivesJob::outputTextChanged,
            coordinator, &ProgressCoordinator::emitDetailTextChanged);
    connect(&archivesJob, &DownloadArchivesJob::downloadStatusChanged,
            coordinator, &ProgressCoordinator::additionalProgressStatusChanged);
    // Downloaded files, hashes and folders all go to the same slot, which notes them for deletion.
    // These connections must stand before start, or early results would be missed.
    connect(&archivesJob, &DownloadArchivesJob::fileDownloadReady,
            d, &PackageManagerCorePrivate::addPathForDeletion);
    connect(&archivesJob, &DownloadArchivesJob::hashDownloadReady,
            d, &PackageManagerCorePrivate::addPathForDeletion);
    connect(&archivesJob, &DownloadArchivesJob::folderReady,
            d, &PackageManagerCorePrivate::addPathForDeletion);
    coordinator->registerPartProgress(&archivesJob, SIGNAL(progressChanged(double)),
        partProgressSize);

    archivesJob.start();
    archivesJob.waitForFinished();

    // Cancellation does not throw here; it interrupts the core and leaves the throw to the status
    // check below. Other errors are thrown at once with the job's own text.
    if (archivesJob.error() == Karvo::Canceled)
        interrupt();
    else if (archivesJob.error() != Karvo::NoError)
        throw Error(archivesJob.errorString());

    // Also catches a run that was canceled or failed while the job itself ended without error, so
    // that no caller goes on to install.
    if (d->statusCanceledOrFailed())
        throw Error(tr("Installation canceled by user."));

    coordinator->emitAdditionalProgressStatus(tr("All downloads finished."));
    emit downloadArchivesFinished();
    return archivesJob.numberOfDownloads();
}

QString PackageManagerCore::maintenanceToolName() const
{
    return d->maintenanceToolName();
}

QString PackageManagerCore::installerBinaryPath() const
{
    return d->installerBinaryPath();
}

QStringList PackageManagerCore::filesForDelayedDeletion() const
{
    return d->filesForDelayedDeletion;
}

void PackageManagerCore::addFilesForDelayedDeletion(const QStringList &files)
{
    d->filesForDelayedDeletion.append(files);
}

} // namespace Karvo
