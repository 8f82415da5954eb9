// The engine's uninstall job and the undo of stored operations.
#include "packagemanagercore_p.h"
#include "corehelpers_p.h"
#include "progresscoordinator.h"

#include <common/confineddirectory.h>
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

namespace Karvo {

// Undoing it would remove folder with all it holds.
static bool removesFolder(const Operation *operation, const QString &folder)
{
    const auto *mkdir = dynamic_cast<const ZvUpdater::MkdirOperation *>(operation);
    return mkdir && isPathInside(QDir::cleanPath(folder), QDir::cleanPath(mkdir->directoryToRemove()));
}

// What is left of a folder after its removal: the folder and everything
// below it on its file system; a folder that holds another mount is listed,
// not entered.
static QStringList leftOf(const QString &folder)
{
    if (!entryExists(folder))
        return {};
    QStringList left;
    QStringList directories = directoriesBelow(folder, &left);
    directories.prepend(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    for (const QString &directory : std::as_const(directories)) {
        left.append(directory);
        const QFileInfoList entries = QDir(directory).entryInfoList(QDir::AllEntries | QDir::Hidden
            | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            if (!entry.isDir() || entry.isSymLink())
                left.append(entry.filePath());
        }
    }
    return left;
}

// Each operation leaves the stored list once undone, and is deleted then or,
// without deleteOperation, with the core; the record of installed components
// is written however the loop ends. A component leaves the record with its
// last undo; a cancel or a failure takes effect only while no component is
// part way, so each one stays or goes whole.
// Returns what the undos left behind.
QStringList PackageManagerCorePrivate::runUndoOperations(const QList<Operation *> &undoOperations,
    double share, bool deleteOperation, UndoScope scope)
{
    QStringList pathsNotRemoved;
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    bool recordWritten = false;
    const auto writeRecord = qScopeGuard([this, &recordWritten] {
        if (!recordWritten)
            localPackageHub->writeToDisk();
    });

    QHash<QString, int> pendingUndos = undosPerComponent(undoOperations);
    QSet<QString> partlyUndone;
    for (int i = 0; i < undoOperations.size(); ++i) {
        Operation *operation = undoOperations.at(i);
        if (partlyUndone.isEmpty()) {
            throwIfCanceledOrFailed();
            // Once the installation's folder is being removed, the rest
            // goes with it: a cancel then finds nothing left to keep.
            if (scope == UndoScope::Everything && removesFolder(operation, targetDir()))
                passLastCancelPoint();
        }

        const bool adminRightsGained = !core->hasAdminRights()
            && operation->value(QStringLiteral("admin")).toBool() && core->gainAdminRights();
        const auto dropRights = qScopeGuard([this, adminRightsGained] {
            if (adminRightsGained)
                core->dropAdminRights();
        });

        connectOperationToInstaller(operation, share);
        qCDebug(lcInstallerInstallLog) << "undo operation=" << operation->name();
        bool undone = performOperationThreaded(operation, Operation::Undo);

        const QString componentName = operation->value(QStringLiteral("component")).toString();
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

            if (--pendingUndos[componentName] == 0) {
                partlyUndone.remove(componentName);
                removeFromRecord(componentName);
            }
        }

        pathsNotRemoved.append(operation->pathsNotRemoved());
        coordinator->emitAdditionalProgressStatus(tr("%1 of %2 operations rolled back.")
            .arg(i + 1).arg(undoOperations.size()));
        performedOperations.removeAll(operation);
        if (deleteOperation)
            delete operation;
        else
            ownedOperations.append(operation);
    }

    if (scope == UndoScope::Everything) {
        const QStringList left = localPackageHub->packageNames();
        for (const QString &name : left) {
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
    return pathsNotRemoved;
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

void PackageManagerCorePrivate::removeFromRecord(const QString &componentName)
{
    Component *component = core->componentByName(core->checkableName(componentName));
    if (!component)
        component = componentsToReplace().value(componentName).second;
    if (component)
        component->setUninstalled();
    // A complete uninstallation loads no components: the record goes by name.
    localPackageHub->removePackage(component ? component->name() : componentName);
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
    QStringList pathsNotRemoved;
    QString folderKept;
    const qsizetype storedCount = performedOperations.size();
    bool undoEnded = false;
    try {
        checkTargetDirIsNotProtected();
        checkStoredOperationsRead();
        if (!directoryWritable(targetDir()))
            adminRightsGained = core->gainAdminRights();
        ConfinedDirectory::setInstallationDirectory(targetDir());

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

        pathsNotRemoved = runUndoOperations(undoOperations,
            1.0 / countProgressOperations(undoOperations), false, UndoScope::Everything);
        passLastCancelPoint();
        undoEnded = true;
        deleteMaintenanceTool();
        deleteMaintenanceToolAlias();

        if (removeTarget && folderKept.isEmpty()) {
            if (adminRightsNeeded && !core->hasAdminRights())
                adminRightsGained = core->gainAdminRights();
            removeDirectoryThreaded(target, true);
            pathsNotRemoved.append(leftOf(target));
            qCDebug(lcInstallerInstallLog) << "Complete uninstallation was chosen.";
        }

        needToWriteMaintenanceTool = false;
        setStatus(pathsNotRemoved.isEmpty() && folderKept.isEmpty() ? PackageManagerCore::Success
                                                                    : PackageManagerCore::Failure);
    } catch (const std::exception &) {
        reportJobFailure(std::current_exception());
        pathsNotRemoved.clear();
        folderKept.clear();
        if (!undoEnded)
            storeOperationsLeft(storedCount);
    }

    const bool success = status == PackageManagerCore::Success;
    if (adminRightsGained)
        core->dropAdminRights();
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(QStringLiteral("\n%1")
        .arg(success ? tr("Removal completed successfully.") : tr("Removal aborted.")));
    reportNotRemoved(pathsNotRemoved, folderKept);
    emit uninstallationFinished();
    return success;
}

// A removal that left something behind fails once it has done all it
// could; its last words say what stayed. A folder that holds something
// else left is named through that.
void PackageManagerCorePrivate::reportNotRemoved(const QStringList &paths, const QString &folderKept)
{
    QSet<QString> enclosing;
    for (const QString &path : paths) {
        for (int slash = path.lastIndexOf(QLatin1Char('/')); slash > 0;
             slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
            if (enclosing.contains(path.left(slash)))
                break;
            enclosing.insert(path.left(slash));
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
