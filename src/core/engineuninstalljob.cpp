// The engine's uninstall job and the undo of stored operations.
#include "packagemanagercore_p.h"
#include "corehelpers_p.h"
#include "progresscoordinator.h"

#include <common/confinement/confineddirectory.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/messageboxhandler.h>
#include <common/verbosewriter.h>
#include <components/component.h>
#include <updater/localpackagehub.h>
#include <updater/mkdiroperation.h>
#include <updater/updateoperation.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <functional>

namespace Karvo {

// Undoing it would remove folder with all it holds.
static bool removesFolder(const Operation *operation, const QString &folder)
{
    const auto *mkdir = dynamic_cast<const ZvUpdater::MkdirOperation *>(operation);
    return mkdir && isPathInside(QDir::cleanPath(folder), QDir::cleanPath(mkdir->directoryToRemove()));
}

// What is left of a folder after its removal: the folder and everything
// below it on its file system. A folder that holds another mount is listed,
// not entered, and so is another user's folder.
static QStringList leftOf(const QString &folder, const std::function<bool(const QString &)> &isOthers)
{
    if (!entryExists(folder))
        return {};
    const QSet<QString> mounts = mountPointsBelow(folder);
    QStringList left;
    QStringList pending = { QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) };
    while (!pending.isEmpty()) {
        const QString directory = pending.takeLast();
        left.append(directory);
        const QFileInfoList entries = QDir(directory).entryInfoList(QDir::AllEntries | QDir::Hidden
            | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            const QString path = entry.filePath();
            if (entry.isDir() && !entry.isSymLink() && !mounts.contains(path) && !isOthers(path))
                pending.append(path);
            else
                left.append(path);
        }
    }
    return left;
}

// Each operation leaves the stored list once undone, and is deleted then or,
// without deleteOperation, with the core; the record of installed components
// is written however the loop ends. A component leaves the record with its
// last undo, and only when each of its undos succeeded: an operation whose
// undo failed, be it ignored or met by a cancel, stays stored with its
// component, and the installation keeps its folder for it. A cancel or a
// failure takes effect only while no component is part way, so each one
// stays or goes whole.
PackageManagerCorePrivate::UndoOutcome PackageManagerCorePrivate::runUndoOperations(
    const QList<Operation *> &undoOperations, double share, bool deleteOperation, UndoScope scope)
{
    UndoOutcome outcome;
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    bool recordWritten = false;
    const auto writeRecord = qScopeGuard([this, &recordWritten] {
        if (!recordWritten)
            localPackageHub->writeToDisk();
    });

    QHash<QString, int> pendingUndos = undosPerComponent(undoOperations);
    QSet<QString> partlyUndone;
    QSet<QString> failedComponents;
    for (int i = 0; i < undoOperations.size(); ++i) {
        Operation *operation = undoOperations.at(i);
        if (partlyUndone.isEmpty())
            throwIfCanceledOrFailed();
        if (scope == UndoScope::Everything && removesFolder(operation, targetDir())) {
            if (!outcome.notUndone.isEmpty())
                continue;
            // Once the installation's folder is being removed, the rest
            // goes with it: a cancel then finds nothing left to keep.
            if (partlyUndone.isEmpty())
                passLastCancelPoint();
        }

        const bool adminRightsGained = !core->hasAdminRights()
            && operation->value(QStringLiteral("admin")).toBool() && core->gainAdminRights();
        const auto dropRights = qScopeGuard([this, adminRightsGained] {
            if (adminRightsGained)
                core->dropAdminRights();
        });

        const QString componentName = operation->value(QStringLiteral("component")).toString();
        if (!componentName.isEmpty() && !partlyUndone.contains(componentName))
            releaseEntriesOf(undoOperations.mid(i), componentName);
        connectOperationToInstaller(operation, share);
        qCDebug(lcInstallerInstallLog) << "undo operation=" << operation->name();
        bool undone = performOperationThreaded(operation, Operation::Undo);

        if (!componentName.isEmpty()) {
            partlyUndone.insert(componentName);
            int retriesLeft = 5;
            while (!undone && status != PackageManagerCore::Canceled) {
                const QMessageBox::StandardButton button = MessageBoxHandler::warning(
                    MessageBoxHandler::currentBestSuitParent(),
                    QStringLiteral("installationErrorWithIgnore"), tr("Installer Error"),
                    tr("Error during removal process:\n%1").arg(operation->errorString()),
                    QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Ignore);
                if (button == QMessageBox::Ignore)
                    break;
                if (button != QMessageBox::Retry)
                    continue;
                if (core->isCommandLineInstance() && --retriesLeft < 0)
                    break;
                undone = performOperationThreaded(operation, Operation::Undo);
            }

            if (!undone) {
                failedComponents.insert(componentName);
                keptByFailedUndo.insert(componentName);
            }
            if (--pendingUndos[componentName] == 0) {
                partlyUndone.remove(componentName);
                // A complete uninstallation loads no components: the
                // record goes by name.
                if (!failedComponents.contains(componentName) && !removeFromRecord(componentName))
                    localPackageHub->removePackage(componentName);
            }
        }

        outcome.pathsNotRemoved.append(operation->pathsNotRemoved());
        if (!operation->notPutBack().isEmpty()) {
            outcome.notPutBack.append({ componentName, operation->name(), operation->arguments(),
                                        operation->notPutBack() });
        }
        coordinator->emitAdditionalProgressStatus(tr("%1 of %2 operations rolled back.")
            .arg(i + 1).arg(undoOperations.size()));
        if (!undone && !componentName.isEmpty()) {
            outcome.notUndone.append(operation);
            continue;
        }
        performedOperations.removeAll(operation);
        if (deleteOperation)
            delete operation;
        else
            ownedOperations.append(operation);
    }

    if (scope == UndoScope::Everything) {
        const QStringList left = localPackageHub->packageNames();
        for (const QString &name : left) {
            if (failedComponents.contains(name))
                continue;
            qCDebug(lcInstallerInstallLog).noquote() << QStringLiteral("No stored operation belongs to "
                "the installed component \"%1\"; it leaves the record with the rest.").arg(name);
            localPackageHub->removePackage(name);
        }
    }

    recordWritten = true;
    if (!localPackageHub->writeToDisk()) {
        throw Error(tr("Cannot write the installed components to %1.")
            .arg(localPackageHub->fileName()));
    }
    coordinator->emitAdditionalProgressStatus(tr("Rollbacks complete."));
    return outcome;
}

QHash<QString, int> PackageManagerCorePrivate::undosPerComponent(const QList<Operation *> &operations)
{
    QHash<QString, int> undos;
    for (const Operation *operation : operations) {
        const QString name = operation->value(QStringLiteral("component")).toString();
        if (!name.isEmpty())
            ++undos[name];
    }
    return undos;
}

bool PackageManagerCorePrivate::removeFromRecord(const QString &componentName)
{
    Component *component = core->componentByName(core->checkableName(componentName));
    if (!component)
        component = componentsToReplace().value(componentName).second;
    if (!component)
        return false;
    component->setUninstalled();
    localPackageHub->removePackage(component->name());
    return true;
}

// Components removed whole before a run ended have left the record; their
// operations leave the maintenance tool with them.
void PackageManagerCorePrivate::storeOperationsLeft(qsizetype storedCount)
{
    if (performedOperations.size() == storedCount)
        return;
    needToWriteMaintenanceTool = true;
    core->writeMaintenanceTool();
}

bool PackageManagerCorePrivate::runUninstaller()
{
    emit uninstallationStarted();
    setStatus(PackageManagerCore::Running);

    bool adminRightsGained = false;
    UndoOutcome outcome;
    QString folderKept;
    const qsizetype storedCount = performedOperations.size();
    bool undoEnded = false;
    try {
        checkTargetDirIsNotProtected();
        checkStoredOperationsRead();
        if (!directoryWritable(targetDir()))
            adminRightsGained = core->gainAdminRights();
        ConfinedDirectory::setInstallationDirectory(targetDir());
        holdInstalledEntries();
        // What is left to undo, and the record, must be storable.
        checkMaintenanceToolWritable();

        const QString target = targetDir();
        const bool removeTarget = textIsTrue(core->value(QStringLiteral("RemoveTargetDir")))
            && !target.isEmpty();
        // Only the installation the tool belongs to goes as a whole: its
        // record of installed components is there and can be read.
        if (removeTarget && localPackageHub->error() != ZvUpdater::LocalPackageHub::NoError) {
            localPackageHub->refresh();
            if (localPackageHub->error() != ZvUpdater::LocalPackageHub::NoError)
                folderKept = target;
        }

        QList<Operation *> undoOperations = performedOperations;
        std::reverse(undoOperations.begin(), undoOperations.end());
        if (!folderKept.isEmpty()) {
            undoOperations.removeIf([&folderKept](const Operation *operation) {
                return removesFolder(operation, folderKept);
            });
        }

        if (removeTarget && folderKept.isEmpty()) {
            for (Operation *operation : std::as_const(undoOperations))
                operation->setFolderRemovedAfterUndo(target);
        }
        checkTemporaryFolderWritable(undoOperations);
        markFilesRemovedInRun(undoOperations);

        bool adminRightsNeeded = false;
        if (!adminRightsGained) {
            for (Operation *operation : std::as_const(undoOperations)) {
                if (operation->value(QStringLiteral("admin")).toBool()) {
                    adminRightsNeeded = true;
                    if (!core->hasAdminRights()) {
                        core->gainAdminRights();
                        core->dropAdminRights();
                    }
                    break;
                }
            }
        }

        outcome = runUndoOperations(undoOperations,
            1.0 / countProgressOperations(undoOperations), false, UndoScope::Everything);
        if (!outcome.notUndone.isEmpty()) {
            // The tool stays, storing what is left to undo.
            storeOperationsLeft(storedCount);
            outcome.othersEntries = takeOthersEntries(&outcome.pathsNotRemoved);
            setStatus(PackageManagerCore::Failure);
        } else {
            passLastCancelPoint();
            undoEnded = true;
            deleteMaintenanceTool();
            deleteMaintenanceToolAlias();

            if (removeTarget && folderKept.isEmpty()) {
                if (adminRightsNeeded && !core->hasAdminRights())
                    adminRightsGained = core->gainAdminRights();
                removeDirectoryThreaded(target, true);
                outcome.pathsNotRemoved.append(leftOf(target, [this](const QString &path) {
                    return isOthersEntry(path);
                }));
                qCDebug(lcInstallerInstallLog) << "Complete uninstallation was chosen.";
            }

            needToWriteMaintenanceTool = false;
            outcome.othersEntries = takeOthersEntries(&outcome.pathsNotRemoved);
            setStatus(outcome.pathsNotRemoved.isEmpty() && folderKept.isEmpty() ? PackageManagerCore::Success
                                                                                : PackageManagerCore::Failure);
        }
    } catch (const std::exception &) {
        reportJobFailure(std::current_exception());
        outcome = {};
        folderKept.clear();
        if (!undoEnded)
            storeOperationsLeft(storedCount);
    }

    const bool success = status == PackageManagerCore::Success;
    if (adminRightsGained)
        core->dropAdminRights();
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(QStringLiteral("\n%1")
        .arg(success ? tr("Removal completed successfully.") : tr("Removal aborted.")));
    reportNotRemoved(outcome, folderKept);
    emit uninstallationFinished();
    return success;
}

// Another user's entry beneath the installation, which its removals leave.
bool PackageManagerCorePrivate::isOthersEntry(const QString &path) const
{
    const QString target = QDir::cleanPath(QFileInfo(targetDir()).absoluteFilePath());
    return path != target && isPathInside(path, target)
        && !ConfinedDirectory::forPath(path)->isOwnEntry(path, QString());
}

// The folders that hold path, innermost first.
static QStringList foldersHolding(const QString &path)
{
    QStringList folders;
    for (qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash > 0;
         slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        folders.append(path.left(slash));
    }
    return folders;
}

// Takes from what a removal left the entries of other users that it left on
// purpose, with what lies below them and the folders that hold them; returns
// those entries, each once, in order.
QStringList PackageManagerCorePrivate::takeOthersEntries(QStringList *paths) const
{
    QSet<QString> others;
    for (const QString &path : std::as_const(*paths)) {
        const QString clean = QDir::cleanPath(path);
        if (isOthersEntry(clean))
            others.insert(clean);
    }
    if (others.isEmpty())
        return {};
    // One inside another is named through that one.
    const auto insideOthers = [&others](const QString &path) {
        const QStringList folders = foldersHolding(path);
        return std::any_of(folders.cbegin(), folders.cend(),
                           [&others](const QString &folder) { return others.contains(folder); });
    };
    QStringList named;
    QSet<QString> holding;
    for (const QString &path : std::as_const(others)) {
        if (insideOthers(path))
            continue;
        named.append(path);
        for (const QString &folder : foldersHolding(path)) {
            if (holding.contains(folder))
                break;
            holding.insert(folder);
        }
    }
    paths->erase(std::remove_if(paths->begin(), paths->end(), [&](const QString &path) {
        const QString clean = QDir::cleanPath(path);
        return others.contains(clean) || holding.contains(clean) || insideOthers(clean);
    }), paths->end());
    std::sort(named.begin(), named.end());
    return named;
}

void PackageManagerCorePrivate::nameOthersEntries(const QStringList &entries, const QString &failure)
{
    QStringList names;
    for (const QString &path : entries) {
        const QString name = QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
        if (!failure.contains(name))
            names.append(name);
    }
    if (names.isEmpty())
        return;
    qCWarning(lcInstallerInstallLog).noquote() << tr("%n entry(ies) of other users left in place, with the "
        "folders that hold them: %1.", nullptr, int(names.size())).arg(names.join(QLatin1String(", ")));
}

// A removal that left something behind fails once it has done all it
// could; its last words say what stayed. A folder that holds something
// else left is named through that. The entries of other users that it left
// are named once, with a warning, and no failure.
void PackageManagerCorePrivate::reportNotRemoved(const UndoOutcome &outcome, const QString &folderKept)
{
    nameOthersEntries(outcome.othersEntries);

    const QStringList &paths = outcome.pathsNotRemoved;
    QSet<QString> enclosing;
    for (const QString &path : paths) {
        for (const QString &folder : foldersHolding(path)) {
            if (enclosing.contains(folder))
                break;
            enclosing.insert(folder);
        }
    }
    QSet<QString> seen;
    QStringList files;
    QStringList folders;
    for (const QString &path : paths) {
        if (seen.contains(path))
            continue;
        seen.insert(path);
        const QFileInfo info(path);
        if (!info.isDir() || info.isSymLink())
            files.append(path);
        else if (!enclosing.contains(path))
            folders.append(path);
    }

    QStringList messages;
    if (!outcome.notUndone.isEmpty()) {
        const Operation *first = outcome.notUndone.first();
        messages.append(tr("%n operation(s) could not be undone and stay stored for the next removal, "
            "the first of them \"%1\": %2", nullptr, int(outcome.notUndone.size()))
            .arg(first->name(), first->errorString()));
    }
    if (!files.isEmpty()) {
        messages.append(tr("%n file(s) could not be removed, the first of them \"%1\".", nullptr,
            int(files.size())).arg(QDir::toNativeSeparators(files.first())));
    }
    if (!folders.isEmpty()) {
        messages.append(tr("%n folder(s) could not be removed, the first of them \"%1\".", nullptr,
            int(folders.size())).arg(QDir::toNativeSeparators(folders.first())));
    }
    if (!folderKept.isEmpty()) {
        messages.append(tr("The folder \"%1\" was left in place: no record of installed components "
            "could be read there. %2").arg(QDir::toNativeSeparators(folderKept), localPackageHub->errorString()));
    }
    if (messages.isEmpty())
        return;
    setStatus(PackageManagerCore::Failure);
    error = messages.join(QLatin1Char('\n'));
    for (const QString &message : std::as_const(messages))
        qCWarning(lcInstallerInstallLog).noquote() << message;
}

// Each file goes beneath the installation's directory; a link in its place
// goes as the link.
void PackageManagerCorePrivate::deleteMaintenanceTool()
{
    const auto remove = [](const QString &path) {
        QString reason;
        ConfinedDirectory::open(QFileInfo(path).absolutePath())->removeFile(path, &reason);
    };
    // The running executable is the tool, whatever its name, when it lies in
    // the target directory; anything else running the job (a test, an
    // embedding program) keeps its own executable.
    const QFileInfo running(QCoreApplication::applicationFilePath());
    const QDir target(targetDir());
    const QFileInfo tool(running.absoluteDir() == target ? running.absoluteFilePath()
                                                         : maintenanceToolName());
    remove(tool.absolutePath() + QLatin1String("/installer.dat"));

    remove(datFileName());
    remove(target.absoluteFilePath(scNetworkFile));
    remove(target.absoluteFilePath(data.settings().maintenanceToolIniFile()));

    VerboseWriter::instance()->setFileName(QString());
    remove(target.absoluteFilePath(core->value(QStringLiteral("LogFileName"),
        QStringLiteral("InstallationLog.txt"))));

    remove(tool.absoluteFilePath());
    remove(tool.absoluteDir().absoluteFilePath(configurationFileName()));
}

} // namespace Karvo
