// Writing the maintenance tool: its executable, its data file and its alias.
#include "packagemanagercore_p.h"
#include "corehelpers_p.h"
#include "progresscoordinator.h"

#include <common/binarycontent.h>
#include <common/binaryfileutils.h>
#include <common/confinement/confineddirectory.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/confinement/replacedfiles.h>
#include <common/resourcecollectionmanager.h>
#include <remote/qprocesswrapper.h>
#include <remote/remoteclient.h>
#include <tools/kitforge.h>
#include <updater/selfrestarter.h>
#include <updater/updateoperation.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace Karvo {

// A new file beside target, named name, open for writing, or an error. The
// file goes with the guard unless the guard is dismissed once it replaced
// the target. It is closed and removed by its name: QFile::remove() keeps a
// file whose last write failed.
static auto openBeside(const ConfinedDirectory *directory, QFile *file, const QString &target, QString *name)
{
    QString reason;
    if (!directory->openFileBeside(file, target, name, &reason)) {
        throw Error(PackageManagerCorePrivate::tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(target), PackageManagerCorePrivate::tr("Cannot create a file in "
                "\"%1\": %2").arg(QDir::toNativeSeparators(QFileInfo(target).absolutePath()), reason)));
    }
    return qScopeGuard([directory, file, name] {
        file->close();
        QString reason;
        directory->removeFile(*name, &reason);
    });
}

// Before the file at path is written: what is there now, a link as the
// link, comes back when the write fails.
static void addReplaced(ReplacedFiles *written, const QString &path)
{
    QString reason;
    if (!written->add(path, &reason)) {
        throw Error(PackageManagerCorePrivate::tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(path), reason));
    }
}

// Closes the file named name and renames it over target in one step.
static bool replaceWith(const ConfinedDirectory *directory, QFile *file, const QString &name,
                        const QString &target, QString *errorString)
{
    if (!file->flush()) {
        *errorString = writeErrorString(file);
        return false;
    }
    file->close();
    return directory->rename(name, target, errorString);
}

// The data file that the writer names after the tool: its name up to the
// first dot, with ".dat", in the target directory.
static QString toolDataFile(const QString &targetDir, const QString &toolPath)
{
    return targetDir + QLatin1Char('/') + QFileInfo(toolPath).baseName() + QLatin1String(".dat");
}

// The running installer's data: "installer.dat" in "../Resources" beside its
// directory, else its own executable.
static QString installerDataFile(const QString &binaryPath)
{
    const QString dataFile = QFileInfo(binaryPath).absolutePath()
        + QLatin1String("/../Resources/installer.dat");
    return QFileInfo::exists(dataFile) ? dataFile : binaryPath;
}

// Before a maintenance run changes anything: every file the writer puts in
// place is a file (or a link, or missing), and a new file can be made beside
// them, so that a run that could not store its operations fails while the
// installation is as it was.
void PackageManagerCorePrivate::checkMaintenanceToolWritable()
{
    if (disableWriteMaintenanceTool)
        return;
    const std::shared_ptr<ConfinedDirectory> target = ConfinedDirectory::open(targetDir());
    const QString dataFile = toolDataFile(targetDir(), maintenanceToolName());
    const QStringList files = { dataFile, maintenanceToolName() + QLatin1String(".new"),
        targetDir() + QLatin1Char('/') + data.settings().maintenanceToolIniFile(),
        targetDir() + QLatin1Char('/') + scNetworkFile };
    for (const QString &file : files) {
        const ConfinedDirectory::EntryType type = target->entryType(file);
        if (type == ConfinedDirectory::EntryType::Directory || type == ConfinedDirectory::EntryType::Other) {
            throw Error(tr("Cannot write the maintenance tool: \"%1\" is not a regular file.")
                .arg(QDir::toNativeSeparators(file)));
        }
    }
    QFile probe;
    QString probeName;
    const auto removeProbe = openBeside(target.get(), &probe, dataFile, &probeName);
}

// Before a maintenance run changes anything: the temporary folder takes
// what the run stages there, the settings file and the files that its undos
// copy to change them (Operation::undoStagingSize()), with room to grow.
void PackageManagerCorePrivate::checkTemporaryFolderWritable(const QList<Operation *> &undoOperations)
{
    qint64 size = 0;
    if (!disableWriteMaintenanceTool) {
        if (!settingsStagingError.isEmpty())
            throw Error(settingsStagingError);
        size = QFileInfo(targetDir() + QLatin1Char('/') + data.settings().maintenanceToolIniFile()).size();
    }
    for (Operation *operation : undoOperations)
        size = std::max(size, operation->undoStagingSize());
    if (disableWriteMaintenanceTool && size == 0)
        return;
    constexpr qint64 growth = 64 * 1024;
    size += growth;

    QTemporaryFile probe;
    const QByteArray block(growth, '\0');
    bool written = probe.open();
    for (qint64 left = size; written && left > 0; left -= block.size())
        written = probe.write(block.constData(), std::min(left, qint64(block.size()))) >= 0;
    if (!written || !probe.flush()) {
        throw Error(tr("Cannot write the temporary file \"%1\": %2").arg(QDir::toNativeSeparators(
            probe.fileName().isEmpty() ? QDir::tempPath() : probe.fileName()), probe.errorString()));
    }
}

// No earlier file is replaced until every new file is complete, and a write
// that fails takes back every file it made and puts back what it replaced;
// rights gained here are dropped on every way out. Every file is written
// beneath the target directory, and a link at its path is replaced, never
// written through. The caller commits the run's operations once the
// installed record is written too.
void PackageManagerCorePrivate::writeMaintenanceTool(QList<Operation *> performedOperations)
{
    if (disableWriteMaintenanceTool) {
        qCDebug(lcInstallerInstallLog) << "Maintenance tool writing disabled.";
        return;
    }
    checkStoredOperationsRead();

    // Rights held already serve as they are, and stay held.
    const bool gainedAdminRights = !RemoteClient::instance().isActive()
        && !directoryWritable(targetDir()) && core->gainAdminRights();
    const auto dropRights = qScopeGuard([this, gainedAdminRights] {
        if (gainedAdminRights)
            core->dropAdminRights();
    });

    const std::shared_ptr<ConfinedDirectory> target = ConfinedDirectory::open(targetDir());
    ReplacedFiles written(target.get());
    Operation *toolDirectory = nullptr;
    try {
        const QString toolPath = maintenanceToolName();
        bool newBinaryWritten = false;

        toolDirectory = writeMaintenanceToolAppBundle(performedOperations);
        const QString replacement = replaceVariables(tolvaneBinary);
        if (!replacement.isEmpty() && !QFileInfo::exists(replacement)) {
            qCWarning(lcInstallerInstallLog) << "The current maintenance tool could not be updated."
                << replacement << "does not exist. Please fix the \"setTolvaneBinary("
                "<temp_tolvane_binary_path>)\" call in your script.";
        } else if (!replacement.isEmpty()) {
            qCDebug(lcInstallerInstallLog) << "Got a replacement tolvane binary:" << replacement;
            QFile replacementBinary(replacement);
            openForRead(&replacementBinary);
            writeMaintenanceToolBinary(&replacementBinary, BinaryContent::executableSize(&replacementBinary), true,
                target.get(), &written);
            qCDebug(lcInstallerInstallLog) << "Wrote the binary with the new replacement.";
            replacementBinary.close();
            if (replacementBinary.remove()) {
                qCDebug(lcInstallerInstallLog) << "Removed tolvane binary" << replacement
                    << "after updating the maintenance tool.";
            } else {
                qCDebug(lcInstallerInstallLog) << "Cannot remove tolvane binary" << replacement
                    << "after updating the maintenance tool:" << replacementBinary.errorString();
            }
            newBinaryWritten = true;
            tolvaneBinary.clear();
        }

        QFile input;
        BinaryLayout layout;
        bool dataFileRead = false;
        if (isInstaller()) {
            if (QFileInfo::exists(datFileName())) {
                qCWarning(lcInstallerInstallLog) << "Found binary data file" << datFileName()
                    << "but deliberately not used. Running as installer requires to read the "
                       "resources from the application binary.";
            }
        } else {
            try {
                input.setFileName(datFileName());
                openForRead(&input);
                layout = BinaryContent::binaryLayout(&input, BinaryContent::DataFileCookie);
                dataFileRead = true;
            } catch (const Error &error) {
                qCDebug(lcInstallerInstallLog) << error.message();
                input.close();
            }
        }
        if (!dataFileRead) {
            input.setFileName(installerDataFile(installerBinaryPath()));
            openForRead(&input);
            layout = BinaryContent::binaryLayout(&input, BinaryContent::BinaryContentCookie);
            if (!newBinaryWritten) {
                QFile binary(installerBinaryPath());
                openForRead(&binary);
                writeMaintenanceToolBinary(&binary, BinaryContent::executableSize(&binary), true, target.get(),
                    &written);
                newBinaryWritten = true;
            }
        }

        performedOperations = sortOperationsBasedOnComponentDependencies(performedOperations);
        core->setValue(QStringLiteral("installedOperationAreSorted"), QStringLiteral("true"));

        const QString finalDataFile = toolDataFile(targetDir(), toolPath);
        QFile dataFile;
        QString temporaryDataFile;
        auto removeDataFile = openBeside(target.get(), &dataFile, finalDataFile, &temporaryDataFile);
        writeMaintenanceToolBinaryData(&dataFile, &input, performedOperations, layout);
        appendInt64(&dataFile, qint64(BinaryContent::DataFileCookie));
        input.close();

        if (newBinaryWritten) {
            deleteMaintenanceToolAlias();
            const QString aliasPath = maintenanceToolAliasPath();
            if (!aliasPath.isEmpty())
                core->setValue(QStringLiteral("CreatedMaintenanceToolAlias"), aliasPath);
        }

        addReplaced(&written, targetDir() + QLatin1Char('/') + data.settings().maintenanceToolIniFile());
        addReplaced(&written, targetDir() + QLatin1Char('/') + scNetworkFile);
        writeMaintenanceConfigFiles();

        addReplaced(&written, finalDataFile);
        QString reason;
        if (!replaceWith(target.get(), &dataFile, temporaryDataFile, finalDataFile, &reason)) {
            throw Error(tr("Cannot write maintenance tool binary data to %1: %2")
                .arg(temporaryDataFile, reason));
        }
        removeDataFile.dismiss();
        // The embedded configuration is among the meta resources.
        const bool dataHoldsPassword = holdsPassword(data.settings().defaultRepositories());
        target->setPermissions(finalDataFile, dataHoldsPassword ? scPrivateFile : scSharedFile, &reason);
        if (datFileName() != finalDataFile)
            ConfinedDirectory::open(QFileInfo(datFileName()).absolutePath())->removeFile(datFileName(), &reason);

        const bool restart = needsHardRestart && !statusCanceledOrFailed();
        qCDebug(lcInstallerInstallLog) << "Maintenance tool hard restart:"
            << (restart ? "true." : "false.");

        if (!newBinaryWritten) {
            if (restart)
                SelfRestarter::setRestartOnQuit(true);
        } else {
            const QString newBinary = toolPath + QLatin1String(".new");
            if (isInstaller()) {
                addReplaced(&written, toolPath);
                QString reason;
                if (!target->rename(newBinary, toolPath, &reason))
                    throw Error(tr("Cannot write maintenance tool to \"%1\": %2").arg(toolPath, reason));
            } else {
                deferredRename(newBinary, toolPath, restart);
            }
            writeMaintenanceToolAlias(QFileInfo(toolPath).fileName());
        }
        written.keep();
    } catch (const Error &) {
        written.rollBack();
        if (toolDirectory) {
            performOperationThreaded(toolDirectory, Operation::Undo);
            ownedOperations.append(toolDirectory);
        }
        setStatus(PackageManagerCore::Failure);
        throw;
    }
}

// The first size bytes of source, followed by the maintenance-tool block
// when asked, become the tool's path followed by ".new".
void PackageManagerCorePrivate::writeMaintenanceToolBinary(QFile *source, qint64 size,
    bool appendMarkerBlock, const ConfinedDirectory *directory, ReplacedFiles *written)
{
    const QString target = maintenanceToolName() + QLatin1String(".new");
    qCDebug(lcInstallerInstallLog) << "Writing maintenance tool:" << target;
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(tr("Writing maintenance tool."));

    QFile binary;
    QString temporaryBinary;
    auto removeBinary = openBeside(directory, &binary, target, &temporaryBinary);
    if (!source->seek(0))
        throw Error(tr("Failed to seek in file %1: %2").arg(source->fileName(), source->errorString()));
    appendData(&binary, source, size);
    if (appendMarkerBlock)
        KarvoTools::createMTDatFile(binary);

    addReplaced(written, target);
    QString reason;
    if (!replaceWith(directory, &binary, temporaryBinary, target, &reason))
        throw Error(tr("Cannot write maintenance tool to \"%1\": %2").arg(target, reason));
    removeBinary.dismiss();

    if (directory->setPermissions(target, QFileDevice::Permissions(ExecutableFile), &reason))
        qCDebug(lcInstallerInstallLog) << "Wrote permissions for maintenance tool.";
    else
        qCWarning(lcInstallerInstallLog) << "Failed to write permissions for maintenance tool.";
}

// Meta resources, operations, an empty collection block and the trailer up
// to the marker; the caller appends the cookie. Stored positions are
// relative to where the block starts.
void PackageManagerCorePrivate::writeMaintenanceToolBinaryData(QFileDevice *output, QFile *input,
    const QList<Operation *> &performed, const BinaryLayout &layout)
{
    const qint64 blockStart = output->pos();
    QList<Range<qint64>> inputRanges = layout.metaResourceRanges;
    QList<Range<qint64>> metaRanges;

    const QString replacement = defaultResourceReplacementSet
        ? core->value(QStringLiteral("DefaultResourceReplacement")) : QString();
    if (!replacement.isEmpty()) {
        // The replacement is this user's own file: it is read and removed
        // with this process's rights, never through the privileged server.
        const QByteArray localName = QFile::encodeName(replacement);
        const int descriptor = ::open(localName.constData(), O_RDONLY | O_CLOEXEC);
        QFile file;
        if (descriptor >= 0
                && file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            const qint64 start = output->pos();
            appendData(output, &file, file.size());
            metaRanges.append(Range<qint64>::fromStartAndEnd(start, output->pos()));
            if (!inputRanges.isEmpty())
                inputRanges.removeFirst();
            file.close();
            ::unlink(localName.constData());
            core->setValue(QStringLiteral("DefaultResourceReplacement"), QString());
        } else {
            qCWarning(lcInstallerInstallLog) << "Cannot replace default resource with"
                << QDir::toNativeSeparators(replacement);
        }
    }

    for (const Range<qint64> &range : std::as_const(inputRanges)) {
        if (!input->seek(range.start())) {
            throw Error(tr("Failed to seek in file %1: %2")
                .arg(input->fileName(), input->errorString()));
        }
        const qint64 start = output->pos();
        appendData(output, input, range.length());
        metaRanges.append(Range<qint64>::fromStartAndEnd(start, output->pos()));
    }

    const qint64 operationsStart = output->pos();
    appendInt64(output, performed.size());
    for (const Operation *operation : performed) {
        appendString(output, operation->name());
        appendString(output, operation->toXml().toString(1));
        QCoreApplication::processEvents();
    }
    appendInt64(output, performed.size());
    const Range<qint64> operationsRange =
        Range<qint64>::fromStartAndEnd(operationsStart, output->pos());

    const Range<qint64> indexRange = ResourceCollectionManager().write(output, 0);

    appendInt64Range(output, indexRange.moved(-blockStart));
    for (const Range<qint64> &range : std::as_const(metaRanges))
        appendInt64Range(output, range.moved(-blockStart));
    appendInt64Range(output, operationsRange.moved(-blockStart));
    appendInt64(output, metaRanges.size());
    appendInt64(output, output->pos() - blockStart + 3 * qint64(sizeof(qint64)));
    appendInt64(output, BinaryContent::UninstallerMarker);
}

// The data file the tool was started with, else the one the writer names
// after the tool, fixed on first use.
QString PackageManagerCorePrivate::datFileName()
{
    if (dataFileName.isEmpty())
        dataFileName = toolDataFile(targetDir(), maintenanceToolName());
    return dataFileName;
}

QString PackageManagerCorePrivate::maintenanceToolName() const
{
    return QStringLiteral("%1/%2").arg(targetDir(), data.settings().maintenanceToolName());
}

// The tool's directory, when missing, is made by an operation stored with
// the tool, so that uninstalling removes it; returns that operation.
Operation *PackageManagerCorePrivate::writeMaintenanceToolAppBundle(
    QList<Operation *> &performedOperations)
{
    const QString toolDirectory = QFileInfo(maintenanceToolName()).absolutePath();
    if (QFileInfo::exists(toolDirectory))
        return nullptr;
    Operation *operation = createOwnedOperation(QStringLiteral("Mkdir"));
    operation->setArguments({ toolDirectory });
    performOperationThreaded(operation, Operation::Backup);
    performOperationThreaded(operation);
    performedOperations.append(takeOwnedOperation(operation));
    return operation;
}

// An updater hands the new executable to the updater program beside the
// tool, which replaces the running tool once this process has gone.
void PackageManagerCorePrivate::deferredRename(const QString &source, const QString &destination,
    bool restart)
{
    if (!isUpdater())
        return;

    const QString updater = QFileInfo(maintenanceToolName()).absolutePath()
        + QLatin1String("/maintenanceToolUpdater");
    if (!QFileInfo::exists(updater)) {
        qCWarning(lcInstallerInstallLog).noquote() << "Cannot update maintenancetool."
            << updater << " does not exist.";
        SelfRestarter::setRestartOnQuit(restart);
        return;
    }

    QStringList arguments = { QStringLiteral("--update-maintenancetool"),
        QStringLiteral("%1,%2,%3,%4").arg(source, destination,
            QString::number(QCoreApplication::applicationPid()),
            restart ? QStringLiteral("true") : QStringLiteral("false")) };
    if (restart) {
        arguments.append(QStringLiteral("--maintenancetool-arguments"));
        arguments.append(QCoreApplication::arguments().mid(1));
    }

    // Only a program that no one but root can change may run with the
    // rights of the privileged server.
    const QFileInfo info(updater);
    const bool rootOwned = info.isFile() && !info.isSymLink() && info.ownerId() == 0
        && !(info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther));
    const bool started = rootOwned ? QProcessWrapper::startDetached(updater, arguments)
                                   : startDetached(updater, arguments, QDir::currentPath());
    if (!started) {
        qCWarning(lcInstallerInstallLog).noquote() << "Could not start " << updater
            << " with arguments: " << arguments << " for maintenance tool update: ";
    }
}

QString PackageManagerCorePrivate::maintenanceToolAliasPath() const
{
    QString alias = data.settings().maintenanceToolAlias();
    if (alias.isEmpty())
        return QString();
    if (!alias.endsWith(QLatin1String(".app")))
        alias += QLatin1String(".app");
    const QString directory = core->value(core->hasAdminRights()
        ? QStringLiteral("ApplicationsDir") : QStringLiteral("ApplicationsDirUser"));
    return QStringLiteral("%1/%2").arg(directory, alias);
}

// The alias is a symbolic link to the tool.
void PackageManagerCorePrivate::writeMaintenanceToolAlias(const QString &fileName)
{
    const QString aliasPath = maintenanceToolAliasPath();
    if (aliasPath.isEmpty())
        return;
    QDir().mkpath(QFileInfo(aliasPath).absolutePath());
    mkalias(QStringLiteral("%1/%2").arg(targetDir(), fileName), aliasPath);
}

void PackageManagerCorePrivate::deleteMaintenanceToolAlias()
{
    const QString aliasPath = core->value(QStringLiteral("CreatedMaintenanceToolAlias"));
    if (aliasPath.isEmpty())
        return;
    // Only a link is an alias; a file or directory at that path is left alone.
    QFile alias(aliasPath);
    if (QFileInfo(aliasPath).isSymLink() && !alias.remove()) {
        qCWarning(lcInstallerInstallLog) << "Cannot remove alias file" << aliasPath
            << "for maintenance tool:" << alias.errorString();
    }
}

} // namespace Karvo
