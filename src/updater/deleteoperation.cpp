#include "deleteoperation.h"
#include "updateoperations.h"

#include <QFile>

#include <cerrno>

namespace ZvUpdater {

static QString backupOfExistingFileKey()
{
    return QStringLiteral("backupOfExistingFile");
}

DeleteOperation::DeleteOperation(Karvo::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Delete"));
}

DeleteOperation::~DeleteOperation()
{
    discardRunBackups();
}

bool DeleteOperation::hasRunBackups() const
{
    return waitsAt(value(backupOfExistingFileKey()).toString());
}

void DeleteOperation::discardRunBackups()
{
    deleteFileNowOrLater(value(backupOfExistingFileKey()).toString());
}

// Keeps the entry as it is under a second name beside it: a link stays a
// link, and a FIFO, socket or device what it is. Where no second name can be
// made, a file is copied with its owner, group and mode, and a link made
// again with its text; anything else is refused. A folder is never deleted.
void DeleteOperation::backup()
{
    const QString fileName = arguments().value(0);
    clearValue(backupOfExistingFileKey());
    clearValue(backupIdentityKey());
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(fileName);
    const Karvo::ConfinedDirectory::EntryType type = directory->entryType(fileName);
    if (type == Karvo::ConfinedDirectory::EntryType::Directory) {
        setError(OperationFailed, tr("Cannot delete \"%1\": it is a directory.").arg(QDir::toNativeSeparators(fileName)));
        return;
    }
    // Another user's entry is not the step's to delete.
    if (isOthersEntry(*directory, fileName))
        return;
    QString reason;
    const QString backup = type == Karvo::ConfinedDirectory::EntryType::None
        ? QString() : backupFileName(fileName, &reason);
    if (type == Karvo::ConfinedDirectory::EntryType::None) {
        reason = qt_error_string(ENOENT);
    } else if (!backup.isEmpty()) {
        QString ignored;
        const QString linkText = type == Karvo::ConfinedDirectory::EntryType::SymbolicLink
            ? directory->symbolicLinkTarget(fileName, &ignored) : QString();
        if (directory->link(fileName, backup, &reason)
                || (type == Karvo::ConfinedDirectory::EntryType::File
                    && directory->copyFile(fileName, backup, &reason, QString(), Karvo::EntryOwnership::ofSource()))
                || (!linkText.isEmpty() && directory->createSymbolicLink(QFile::encodeName(linkText), backup, &reason))) {
            setValue(backupOfExistingFileKey(), backup);
            setValue(backupIdentityKey(), directory->entryIdentity(backup));
            return;
        }
    }
    setError(OperationFailed, tr("Cannot create backup of file \"%1\": %2")
        .arg(QDir::toNativeSeparators(fileName), reason));
}

// Deletes only what was backed up; nothing there is nothing to delete.
bool DeleteOperation::performOperation()
{
    if (!checkArgumentCount(1, 3, tr("<file to remove> [UNDOOPERATION, \"\"]")))
        return false;

    const QString fileName = arguments().at(0);
    setValue(performedKey(), false);
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(fileName);
    if (!existsBeneath(*directory, fileName) || leavesOthersEntry(fileName))
        return true;
    if (!hasValue(backupOfExistingFileKey()) || !existsBeneath(*directory, value(backupOfExistingFileKey()).toString())) {
        backup();
        if (!hasValue(backupOfExistingFileKey()))
            return false;
    }

    QString error;
    if (!deleteFileNowOrLater(fileName, &error)) {
        setError(OperationFailed, error);
        return false;
    }
    setValue(performedKey(), true);
    return true;
}

bool DeleteOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    const QString fileName = arguments().value(0);
    if (!wasPerformed(this))
        return true;
    // What the installation put in the file's place since stays, and so
    // does another user's entry, which the run names; the backup goes with
    // the operation.
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(fileName);
    if (!isLeftEmpty(this, *directory, fileName))
        return true;
    // The saved form keeps no backup: an operation read back later has
    // nothing to restore, which matters unless the file's folder goes too.
    if (!hasValue(backupOfExistingFileKey())) {
        if (!isRemovedAfterUndo(fileName)) {
            warnNotPutBack(QStringLiteral("Cannot restore \"%1\": no backup of it was kept.")
                               .arg(QDir::toNativeSeparators(fileName)));
        }
        return true;
    }

    const QString backup = value(backupOfExistingFileKey()).toString();
    if (!directory->isOwnEntry(backup, value(backupIdentityKey()).toString())) {
        leaveChangedEntry(this, backup);
        return true;
    }
    QString reason;
    if (directory->renameFrom(*directory, backup, fileName, &reason, Karvo::ConfinedDirectory::RenameMode::NoReplace)) {
        clearValue(backupOfExistingFileKey());
        clearValue(backupIdentityKey());
        return true;
    }
    setError(OperationFailed, tr("Cannot restore backup file for \"%1\": %2")
        .arg(QDir::toNativeSeparators(fileName), reason));
    return false;
}

bool DeleteOperation::testOperation()
{
    return true;
}

// The backup lives only as long as this object; the saved form leaves it out.
QDomDocument DeleteOperation::toXml() const
{
    return withoutValue(withoutValue(UpdateOperation::toXml(), backupOfExistingFileKey()), backupIdentityKey());
}

} // namespace ZvUpdater
