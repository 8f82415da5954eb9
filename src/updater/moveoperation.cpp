#include "moveoperation.h"
#include "updateoperations.h"

namespace ZvUpdater {

// While the run that moved it lasts, the source waits under a second name
// beside itself (the backup, and its identity), so that a rollback puts back
// the very file. A later run copies it back from the destination and gives
// it the owner, group and mode kept here (EntryOwnership::toText()); a file
// with other names cannot share them again, which that undo says.
static const QString scKeptSource = QStringLiteral("keptSource");
static const QString scKeptSourceIdentity = QStringLiteral("keptSourceIdentity");
static const QString scSourceOwnership = QStringLiteral("sourceOwnership");
static const QString scSourceHadOtherNames = QStringLiteral("sourceHadOtherNames");
// The owner, group and mode of the source's folder, which an undo that finds
// it gone makes again with them.
static const QString scSourceFolderOwnership = QStringLiteral("sourceFolderOwnership");

MoveOperation::MoveOperation(Karvo::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Move"));
}

// The backup and the kept source go at the end of the run.
MoveOperation::~MoveOperation()
{
    discardRunBackups();
}

bool MoveOperation::hasRunBackups() const
{
    return waitsAt(value(backupOfExistingDestinationKey()).toString()) || waitsAt(value(scKeptSource).toString());
}

void MoveOperation::discardRunBackups()
{
    deleteFileNowOrLater(value(backupOfExistingDestinationKey()).toString());
    const QString kept = value(scKeptSource).toString();
    if (!kept.isEmpty() && directoryOf(kept)->isOwnEntry(kept, value(scKeptSourceIdentity).toString()))
        deleteFileNowOrLater(kept);
    clearValue(scKeptSource);
    clearValue(scKeptSourceIdentity);
}

void MoveOperation::backup()
{
    backupExistingDestination(this, arguments().value(0), arguments().value(1));
}

bool MoveOperation::performOperation()
{
    if (!checkArgumentCount(2, 4, tr("<complete source file name> <complete destination file name> "
                                     "[UNDOOPERATION, \"\"]"))) {
        return false;
    }

    const QStringList args = arguments();
    const QString source = args.at(0);
    const QString destination = args.at(1);

    clearValue(scKeptSource);
    clearValue(scKeptSourceIdentity);
    clearValue(scSourceOwnership);
    clearValue(scSourceHadOtherNames);
    // The source goes: another user's is not the step's to take.
    const QString refusal = othersEntryReason(source);
    if (!refusal.isEmpty()) {
        setValue(performedKey(), false);
        setError(OperationFailed, refusal);
        return false;
    }
    if (!copyOver(this, source, destination))
        return false;
    setValue(scSourceFolderOwnership, folderOwnershipOf(source));

    const std::shared_ptr<Karvo::ConfinedDirectory> from = directoryOf(source);
    if (from->entryType(source) == Karvo::ConfinedDirectory::EntryType::File) {
        const Karvo::EntryOwnership ownership = from->entryOwnership(source);
        setValue(scSourceOwnership, ownership.toText());
        setValue(scSourceHadOtherNames, ownership.links() > 1);
    }
    // A source that stays takes the copy back: the step changed nothing.
    QString error;
    const QString kept = backupFileName(source);
    if (!kept.isEmpty() && from->rename(source, kept, &error)) {
        setValue(scKeptSource, kept);
        setValue(scKeptSourceIdentity, from->entryIdentity(kept));
    } else if (!deleteFileNowOrLater(source, &error)) {
        QString ignored;
        directoryOf(destination)->removeFile(destination, &ignored);
        restoreExistingDestination(this, destination, tr("Cannot restore backup file for \"%1\": %2"));
        setError(OperationFailed, error);
        return false;
    }
    setValue(performedKey(), true);
    return true;
}

// Moves the file back, unless it has been replaced since, and puts back what
// it replaced.
bool MoveOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    const QStringList args = arguments();
    const QString source = args.value(0);
    const QString destination = args.value(1);
    const QString restoreMessage = tr("Cannot restore backup file for \"%1\": %2");
    if (!wasPerformed(this))
        return restoreExistingDestination(this, destination, restoreMessage);

    const QString moved = value(changedIdentityKey()).toString();
    const std::shared_ptr<Karvo::ConfinedDirectory> to = directoryOf(destination);
    const std::shared_ptr<Karvo::ConfinedDirectory> from = directoryOf(source);
    const QString kept = value(scKeptSource).toString();
    const bool keptHere = !kept.isEmpty() && existsBeneath(*from, kept)
        && from->isOwnEntry(kept, value(scKeptSourceIdentity).toString());
    const bool ownDestination = to->isOwnEntry(destination, moved);
    QString reason;
    const auto failed = [&]() {
        setError(OperationFailed, tr("Cannot copy file \"%1\" to \"%2\": %3").arg(QDir::toNativeSeparators(destination),
            QDir::toNativeSeparators(source), reason));
        return false;
    };
    // An entry that took the source's place since stays.
    const MovedFile movedFile = movedFileFor(this, *from, source, destination);
    if (movedFile == MovedFile::Keep)
        return true;
    const bool putBack = movedFile == MovedFile::PutBack;
    if (keptHere && putBack) {
        // The very file goes back, whatever has become of the copy.
        if (!from->renameFrom(*from, kept, source, &reason, Karvo::ConfinedDirectory::RenameMode::NoReplace))
            return failed();
        clearValue(scKeptSource);
        clearValue(scKeptSourceIdentity);
        if (!existsBeneath(*to, destination))
            return restoreExistingDestination(this, destination, restoreMessage);
    }
    if (isRefilledSince(this, *to, destination, moved))
        return discardExistingDestinationBackup(this);
    // A moved file that is gone has nothing to go back.
    if (to->placeOf(destination, moved) == Karvo::ConfinedDirectory::Place::Empty)
        return restoreExistingDestination(this, destination, restoreMessage);
    if (!ownDestination) {
        leaveChangedEntry(this, destination);
        return true;
    }
    if (!keptHere && putBack) {
        remakeFolder(QFileInfo(source).absolutePath(), value(scSourceFolderOwnership).toString());
        if (!from->copyFile(destination, source, &reason, moved,
                            Karvo::EntryOwnership::fromText(value(scSourceOwnership).toString()))) {
            return failed();
        }
        if (value(scSourceHadOtherNames).toBool() && !isRemovedAfterUndo(source)) {
            qCWarning(Karvo::lcInstallerInstallLog).noquote() << QStringLiteral("\"%1\" is put back as a copy: the "
                "other names it had no longer lead to it.").arg(QDir::toNativeSeparators(source));
        }
    }

    if (!deleteFileNowOrLater(destination)) {
        setError(OperationFailed, tr("Cannot remove file \"%1\".").arg(QDir::toNativeSeparators(destination)));
        return false;
    }
    return restoreExistingDestination(this, destination, restoreMessage);
}

void MoveOperation::settle()
{
    settleChangedIdentity(this, arguments().value(1));
}

Karvo::HeldEntries::Holding MoveOperation::heldEntries() const
{
    const QString destination = arguments().value(1);
    if (!wasPerformed(this) || destination.isEmpty())
        return {};
    return { { QFileInfo(destination).absoluteFilePath() }, {} };
}

bool MoveOperation::testOperation()
{
    return true;
}

// The kept source lives only as long as this object; the saved form leaves
// it out.
QDomDocument MoveOperation::toXml() const
{
    return withoutValue(withoutValue(UpdateOperation::toXml(), scKeptSource), scKeptSourceIdentity);
}

} // namespace ZvUpdater
