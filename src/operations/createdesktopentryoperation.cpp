#include "createdesktopentryoperation.h"

#include "madedirectories.h"
#include "textfileoperations.h"
#include "xdgdatadirectory.h"

#include <common/confinement/confineddirectory.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <updater/updateoperations.h>

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

namespace Karvo {

static const QString scDirectory = QStringLiteral("directory");
static const QString scBackup = QStringLiteral("backupOfExistingDesktopEntry");
static const QString scExisted = QStringLiteral("existed");
// The identities (ConfinedDirectory::entryIdentity()) of the kept entry and
// of the one perform wrote.
static const QString scBackupIdentity = QStringLiteral("backupidentity");
static const QString scWritten = QStringLiteral("writtenidentity");
// The folders made on the way to the applications folder, deepest first.
static const QString scCreatedDirectories = QStringLiteral("createddirectories");

// A relative name is a file name in the applications folder, never a path.
static bool isPlainName(const QString &fileName)
{
    return !fileName.isEmpty() && !fileName.contains(QLatin1Char('/')) && fileName != QLatin1String(".")
        && fileName != QLatin1String("..");
}

CreateDesktopEntryOperation::CreateDesktopEntryOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("CreateDesktopEntry"));
}

QString CreateDesktopEntryOperation::absoluteFileName()
{
    const QString fileName = arguments().value(0);
    if (!QFileInfo(fileName).isRelative())
        return fileName;
    if (!isPlainName(fileName))
        return QString();

    if (!hasValue(scDirectory)) {
        QStringList made;
        setValue(scDirectory, xdgDataDirectory(packageManager(), QStringLiteral("applications"), fileName, &made));
        setValue(scCreatedDirectories, made);
    }
    return QDir(value(scDirectory).toString()).absoluteFilePath(fileName);
}

void CreateDesktopEntryOperation::backup()
{
    if (parsePerformOperationArguments().size() < 2)
        return;

    const QString fileName = absoluteFileName();
    QString reason;
    const std::shared_ptr<ConfinedDirectory> directory = directoryOf(fileName);
    const QString file = fileName.isEmpty() ? QString() : directory->linkedPath(fileName, &reason);
    if (file.isEmpty() || directory->entryType(file) != ConfinedDirectory::EntryType::File
            || !ZvUpdater::othersEntryReason(fileName).isEmpty()) {
        return;
    }

    // The entry itself is kept under a second name: its owner, mode and
    // other names come back with it. Where no second name can be made, a
    // copy gets its owner and mode.
    try {
        const QString backupName = generateTemporaryFileName(file);
        if (directory->link(file, backupName, &reason)
                || directory->copyFile(file, backupName, &reason, QString(), EntryOwnership::ofSource())) {
            setValue(scBackup, backupName);
            setValue(scBackupIdentity, directory->entryIdentity(backupName));
        }
    } catch (const Karvo::Error &error) {
        reason = error.message();
    }
    if (!hasValue(scBackup))
        setErrorString(tr("Cannot backup file \"%1\": %2").arg(QDir::toNativeSeparators(fileName), reason));
}

bool CreateDesktopEntryOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QStringList args = parsePerformOperationArguments();
    const QString fileName = absoluteFileName();
    if (fileName.isEmpty()) {
        setError(InvalidArguments, tr("Invalid desktop entry name \"%1\": a relative name must be a plain file "
            "name.").arg(args.at(0)));
        return false;
    }
    const auto fail = [this, &fileName](const QString &reason) {
        setError(OperationFailed, tr("Cannot write desktop entry to \"%1\": %2")
            .arg(QDir::toNativeSeparators(fileName), reason));
        return false;
    };

    // A link at the path stays; the entry is written where it leads.
    const std::shared_ptr<ConfinedDirectory> directory = directoryOf(fileName);
    QString reason = ZvUpdater::othersEntryReason(fileName);
    // The undo of a refused step leaves the entry alone.
    setValue(ZvUpdater::performedKey(), reason.isEmpty());
    if (!reason.isEmpty())
        return fail(reason);
    const QString file = directory->linkedPath(fileName, &reason);
    if (file.isEmpty())
        return fail(reason);
    const ConfinedDirectory::EntryType type = directory->entryType(file);
    if (type != ConfinedDirectory::EntryType::None && type != ConfinedDirectory::EntryType::File)
        return fail(tr("\"%1\" is not a regular file.").arg(QDir::toNativeSeparators(file)));
    setValue(scExisted, type == ConfinedDirectory::EntryType::File);
    // An entry that could not be kept is not replaced.
    if (type == ConfinedDirectory::EntryType::File && !hasValue(scBackup)) {
        setError(OperationFailed, errorString().isEmpty() ? tr("Cannot backup file \"%1\".")
            .arg(QDir::toNativeSeparators(fileName)) : errorString());
        return false;
    }

    QByteArray content("[Desktop Entry]\n");
    const QStringList lines = args.at(1).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        content += line.toUtf8() + '\n';
    const QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    if (!directory->writeFile(file, content, permissions, &reason))
        return fail(reason);
    setValue(scWritten, directory->entryIdentity(file));
    return true;
}

bool CreateDesktopEntryOperation::undoOperation()
{
    if (parsePerformOperationArguments().size() < 2)
        return true;

    const QString fileName = absoluteFileName();
    if (fileName.isEmpty())
        return true;
    // The folders made for the entry go too, once empty.
    const auto removeMade = qScopeGuard([this] {
        removeEmptyDirectories(value(scCreatedDirectories).toStringList());
    });
    if (!ZvUpdater::wasPerformed(this))
        return true;
    const std::shared_ptr<ConfinedDirectory> directory = directoryOf(fileName);
    QString reason;
    const QString file = directory->linkedPath(fileName, &reason);
    if (file.isEmpty()) {
        qCWarning(lcInstallerInstallLog) << "Cannot delete file" << fileName << ":" << reason;
        return true;
    }

    // Another user's entry in the written one's place stays, and so does
    // the kept one. An entry that is gone leaves nothing to undo, and the
    // kept one goes.
    const QString written = value(scWritten).toString();
    const ConfinedDirectory::Place place = directory->placeOf(file, written);
    if (place != ConfinedDirectory::Place::Empty && !directory->isOwnEntry(file, written)) {
        ZvUpdater::leaveChangedEntry(this, file);
        return true;
    }
    const bool exists = place != ConfinedDirectory::Place::Empty;
    const QString backupName = value(scBackup).toString();
    const bool backupKept = hasValue(scBackup)
        && directory->entryType(backupName) != ConfinedDirectory::EntryType::None;
    const bool ownBackup = backupKept && directory->isOwnEntry(backupName, value(scBackupIdentity).toString());
    if (!exists) {
        if (ownBackup && !directory->removeFile(backupName, &reason))
            qCWarning(lcInstallerInstallLog) << "Cannot remove the kept entry" << backupName << ":" << reason;
        return true;
    }
    // A file the perform made stays while another installed step holds it.
    if (!hasValue(scBackup) && ZvUpdater::isShared(*directory, file, written))
        return true;
    // The kept entry goes back only in place of the very one written: one
    // the installation put there since stays, and the kept one goes.
    if (exists && hasValue(scBackup) && !ZvUpdater::isChangedEntry(*directory, file, value(scWritten).toString())) {
        if (ownBackup && !directory->removeFile(backupName, &reason))
            qCWarning(lcInstallerInstallLog) << "Cannot remove the kept entry" << backupName << ":" << reason;
        return true;
    }
    if (ownBackup) {
        // The kept entry takes the place of the written one in one step.
        if (!directory->rename(backupName, file, &reason))
            qCWarning(lcInstallerInstallLog) << "Cannot restore the file" << fileName << ":" << reason;
        return true;
    }
    if (backupKept)
        ZvUpdater::leaveChangedEntry(this, backupName);
    // Only a file the perform made goes; what stood there before stays.
    if (value(scExisted).toBool() && !hasValue(scBackup))
        return true;
    if (directory->entryType(file) == ConfinedDirectory::EntryType::File && !directory->removeFile(file, &reason)) {
        qCWarning(lcInstallerInstallLog) << "Cannot delete file" << fileName << ":" << reason;
        return true;
    }
    if (hasValue(scBackup) && !backupKept) {
        qCWarning(lcInstallerInstallLog) << "Cannot restore original desktop entry at" << fileName
            << ": Backup file" << backupName << "does not exist anymore.";
    }
    return true;
}

// The folders made for the entry, which another step may fill too, and the
// entry where the perform made it.
HeldEntries::Holding CreateDesktopEntryOperation::heldEntries() const
{
    HeldEntries::Holding holding { value(scCreatedDirectories).toStringList(), {} };
    const QString fileName = arguments().value(0);
    if (!hasValue(scWritten) || value(scExisted).toBool() || fileName.isEmpty())
        return holding;
    const QString path = QFileInfo(fileName).isRelative()
        ? QDir(value(scDirectory).toString()).absoluteFilePath(fileName) : fileName;
    holding.paths.append(ZvUpdater::linkedFile(path));
    return holding;
}

bool CreateDesktopEntryOperation::testOperation()
{
    return true;
}

} // namespace Karvo
