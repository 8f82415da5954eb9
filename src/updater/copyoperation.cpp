/*
 * Copies one file to a destination and can take that back. What stood at the destination is backed
 * up first, and the operation's stored values carry the backup path, the performed flag and the
 * identity of the copy from one call to the next. Undo relies on them to tell its own copy from an
 * entry that came later, removes only the former, and then restores the backup.
 */
#include "copyoperation.h"
#include "updateoperations.h"

#include <QFileInfo>

namespace ZvUpdater {

CopyOperation::CopyOperation(Karvo::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Copy"));
}

CopyOperation::~CopyOperation()
{
    discardRunBackups();
}

bool CopyOperation::hasRunBackups() const
{
    return waitsAt(value(backupOfExistingDestinationKey()).toString());
}

void CopyOperation::discardRunBackups()
{
    deleteFileNowOrLater(value(backupOfExistingDestinationKey()).toString());
}

QString CopyOperation::sourcePath() const
{
    // A missing argument gives an empty string rather than an out-of-range access.
    return arguments().value(0);
}

QString CopyOperation::destinationPath() const
{
    const QString destination = arguments().value(1);
    // Source /src/a.txt with destination /opt/app gives /opt/app/a.txt if that is a directory,
    // otherwise /opt/app. The disk is asked on each call, so the answer can change between perform
    // and undo.
    if (QFileInfo(destination).isDir()) {
        const QLatin1Char separator('/');
        return destination + (destination.endsWith(separator) ? QString() : QString(separator))
            + QFileInfo(sourcePath()).fileName();
    }
    return destination;
}

void CopyOperation::backup()
{
    backupExistingDestination(this, sourcePath(), destinationPath());
}

bool CopyOperation::performOperation()
{
    if (!checkArgumentCount(2, 4, tr("<source filename> <destination filename> [UNDOOPERATION, \"\"]")))
        return false;

    const QString source = sourcePath();
    const QString destination = destinationPath();
    // Checked before anything is written. When the source is missing, the backed-up destination is
    // put back, so the failed step does not cost the user that file.
    if (!existsBeneath(*directoryOf(source), source)) {
        setValue(performedKey(), false);
        restoreExistingDestination(this, destination, tr("Cannot restore backup file into \"%1\": %2"));
        setError(OperationFailed, tr("Cannot copy a non-existent file: %1").arg(QDir::toNativeSeparators(source)));
        return false;
    }
    if (!copyOver(this, source, destination))
        return false;
    setValue(performedKey(), true);
    return true;
}

// Where the undo looks for the copy: a folder that took its place gets the
// source's name once more.
QString CopyOperation::copiedPath() const
{
    const QString destination = destinationPath();
    // If /opt/a.txt has since become a folder, destinationPath already answers /opt/a.txt/a.txt;
    // this check covers a folder at that place as well.
    if (QFileInfo(destination).isDir())
        return destination + QLatin1Char('/') + QFileInfo(sourcePath()).fileName();
    return destination;
}

// Removes the copy that perform made, unless it has been replaced since, and
// puts back what it replaced.
bool CopyOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    const QString destination = copiedPath();
    const QString restoreMessage = tr("Cannot restore backup file into \"%1\": %2");
    // Without a completed copy there is nothing to remove, only a possible backup to put back.
    if (destination.isEmpty() || !wasPerformed(this))
        return restoreExistingDestination(this, destination, restoreMessage);
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(destination);
    const QString copied = value(changedIdentityKey()).toString();
    // The place has been taken anew, so the backup is discarded instead of being restored over it.
    if (isRefilledSince(this, *directory, destination, copied))
        return discardExistingDestinationBackup(this);
    // A copy that is gone leaves nothing to remove. One that another
    // installed step holds stays, unless what it replaced comes back.
    const Karvo::ConfinedDirectory::Place place = directory->placeOf(destination, copied);
    if (place == Karvo::ConfinedDirectory::Place::Empty)
        return restoreExistingDestination(this, destination, restoreMessage);
    if (place == Karvo::ConfinedDirectory::Place::Shared && !hasValue(backupOfExistingDestinationKey()))
        return true;
    // An entry that is no longer this step's copy is left alone, and the undo still counts as
    // successful.
    if (!directory->isOwnEntry(destination, copied)) {
        leaveChangedEntry(this, destination);
        return true;
    }
    QString reason;
    // The copy must be gone before the backup returns to the same path; if removal fails, the undo
    // stops here without touching the backup.
    if (!directory->removeFile(destination, &reason)) {
        setError(OperationFailed, tr("Cannot delete file \"%1\": %2")
            .arg(QDir::toNativeSeparators(destination), reason));
        return false;
    }
    return restoreExistingDestination(this, destination, restoreMessage);
}

void CopyOperation::settle()
{
    // Refreshes the identity that undoOperation compares, at the same path undo will look at.
    settleChangedIdentity(this, copiedPath());
}

Karvo::HeldEntries::Holding CopyOperation::heldEntries() const
{
    const QString copied = copiedPath();
    if (!wasPerformed(this) || copied.isEmpty())
        return {};
    return { { QFileInfo(copied).absoluteFilePath() }, {} };
}

bool CopyOperation::testOperation()
{
    return true;
}

// The backup lives only as long as this object; the saved form leaves it out.
QDomDocument CopyOperation::toXml() const
{
    // After loading from the saved form, undo therefore finds no backup key and can only remove
    // the copy.
    return withoutValue(withoutValue(UpdateOperation::toXml(), backupOfExistingDestinationKey()),
                        backupIdentityKey());
}

} // namespace ZvUpdater
