// The engine's uninstall job and the undo of stored operations.
#include "packagemanagercore_p.h"
#include "corehelpers_p.h"
#include "progresscoordinator.h"

#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/messageboxhandler.h>
#include <common/verbosewriter.h>
#include <components/component.h>
#include <updater/localpackagehub.h>
#include <updater/updateoperation.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>

namespace Karvo {

// Each operation leaves the stored list before it is deleted, and the record
// of installed components is written however the loop ends. Returns the
// files that the undos left behind.
QStringList PackageManagerCorePrivate::runUndoOperations(const QList<Operation *> &undoOperations,
    double share, bool deleteOperation)
{
    QStringList filesNotRemoved;
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    bool recordWritten = false;
    const auto writeRecord = qScopeGuard([this, &recordWritten] {
        if (!recordWritten)
            localPackageHub->writeToDisk();
    });

    const QHash<QString, ComponentPair> &replacements = isUpdater()
        ? componentsToReplaceUpdater : componentsToReplaceDefault;
    for (int i = 0; i < undoOperations.size(); ++i) {
        Operation *operation = undoOperations.at(i);
        throwIfCanceledOrFailed();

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

            Component *component = core->componentByName(core->checkableName(componentName));
            if (!component && replacements.contains(componentName))
                component = replacements.value(componentName).second;
            if (component) {
                component->setUninstalled();
                localPackageHub->removePackage(component->name());
            }
        }

        for (const QString &file : operation->filesNotRemoved()) {
            if (!filesNotRemoved.contains(file))
                filesNotRemoved.append(file);
        }
        coordinator->emitAdditionalProgressStatus(tr("%1 of %2 operations rolled back.")
            .arg(i + 1).arg(undoOperations.size()));
        if (deleteOperation) {
            performedOperations.removeAll(operation);
            delete operation;
        }
    }

    recordWritten = true;
    if (!localPackageHub->writeToDisk()) {
        throw Error(tr("Cannot write the installed components to %1.")
            .arg(localPackageHub->fileName()));
    }
    coordinator->emitAdditionalProgressStatus(tr("Rollbacks complete."));
    return filesNotRemoved;
}

bool PackageManagerCorePrivate::runUninstaller()
{
    emit uninstallationStarted();
    setStatus(PackageManagerCore::Running);

    bool adminRightsGained = false;
    QStringList filesNotRemoved;
    try {
        checkTargetDirIsNotProtected();
        if (!directoryWritable(targetDir()))
            adminRightsGained = core->gainAdminRights();

        QList<Operation *> undoOperations = performedOperations;
        std::reverse(undoOperations.begin(), undoOperations.end());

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

        filesNotRemoved = runUndoOperations(undoOperations,
            1.0 / countProgressOperations(undoOperations), false);
        deleteMaintenanceTool();
        deleteMaintenanceToolAlias();

        const QString target = targetDir();
        if (textIsTrue(core->value(QStringLiteral("RemoveTargetDir"))) && !target.isEmpty()) {
            if (adminRightsNeeded && !core->hasAdminRights())
                adminRightsGained = core->gainAdminRights();
            removeDirectoryThreaded(target, true);
            QDirIterator left(target, QDir::Files | QDir::Hidden | QDir::System,
                QDirIterator::Subdirectories);
            while (left.hasNext()) {
                const QString file = left.next();
                if (!filesNotRemoved.contains(file))
                    filesNotRemoved.append(file);
            }
            qCDebug(lcInstallerInstallLog) << "Complete uninstallation was chosen.";
        }

        needToWriteMaintenanceTool = false;
        setStatus(filesNotRemoved.isEmpty() ? PackageManagerCore::Success
                                            : PackageManagerCore::Failure);
    } catch (const std::exception &) {
        reportJobFailure(std::current_exception());
        filesNotRemoved.clear();
    }

    const bool success = status == PackageManagerCore::Success;
    if (adminRightsGained)
        core->dropAdminRights();
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(QStringLiteral("\n%1")
        .arg(success ? tr("Removal completed successfully.") : tr("Removal aborted.")));
    reportFilesNotRemoved(filesNotRemoved);
    emit uninstallationFinished();
    return success;
}

// A removal that could not delete every file fails once it has done all it
// could; its last word says how many files stayed and names the first.
void PackageManagerCorePrivate::reportFilesNotRemoved(const QStringList &files)
{
    if (files.isEmpty())
        return;
    setStatus(PackageManagerCore::Failure);
    error = tr("%n file(s) could not be removed, the first of them \"%1\".", nullptr, int(files.size()))
        .arg(QDir::toNativeSeparators(files.first()));
    qCWarning(lcInstallerInstallLog).noquote() << error;
}

void PackageManagerCorePrivate::deleteMaintenanceTool()
{
    // The running executable is the tool, whatever its name, when it lies in
    // the target directory; anything else running the job (a test, an
    // embedding program) keeps its own executable.
    const QFileInfo running(QCoreApplication::applicationFilePath());
    const QDir target(targetDir());
    const QFileInfo tool(running.absoluteDir() == target ? running.absoluteFilePath()
                                                         : maintenanceToolName());
    QFile::remove(tool.absolutePath() + QLatin1String("/installer.dat"));

    QFile::remove(datFileName());
    QFile::remove(target.absoluteFilePath(scNetworkFile));
    QFile::remove(target.absoluteFilePath(data.settings().maintenanceToolIniFile()));

    VerboseWriter::instance()->setFileName(QString());
    QFile::remove(target.absoluteFilePath(core->value(QStringLiteral("LogFileName"),
        QStringLiteral("InstallationLog.txt"))));

    QFile::remove(tool.absoluteFilePath());
    QFile::remove(tool.absoluteDir().absoluteFilePath(configurationFileName()));
}

} // namespace Karvo
