#ifndef ZVUPDATER_UPDATEOPERATIONS_H
#define ZVUPDATER_UPDATEOPERATIONS_H

#include "addedtext.h"
#include "updateoperation.h"

#include <common/confinement/confineddirectory.h>
#include <common/fileutils.h>
#include <common/globals.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Steps shared by the basic file operations. The templates take the
// operation's class so that each message keeps that class's context. Every
// act goes through the confined folder that holds its path, so that beneath
// the installation no link leads it out.

namespace ZvUpdater {

// A free name beside path: path plus "." and six characters. Empty when no
// file can be made there; errorString then holds the system's reason.
QString backupFileName(const QString &path, QString *errorString = nullptr);

// The file that path names: a symbolic link is followed to the file it leads
// to, which need not exist. Empty, with the reason, when beneath the
// installation it leads out.
QString linkedFile(const QString &path, QString *errorString = nullptr);

inline std::shared_ptr<Karvo::ConfinedDirectory> directoryOf(const QString &path)
{
    return Karvo::ConfinedDirectory::forPath(path);
}

inline bool existsBeneath(const Karvo::ConfinedDirectory &directory, const QString &path)
{
    return directory.entryType(path) != Karvo::ConfinedDirectory::EntryType::None;
}

// Whether something stands at path, a backup's name that may be empty.
inline bool waitsAt(const QString &path)
{
    return !path.isEmpty() && existsBeneath(*directoryOf(path), path);
}

// Nothing, a file or a symbolic link is at path: what an operation may
// replace where it writes a file.
bool isReplaceable(const QString &path);

// The saved form of an operation without the value name.
QDomDocument withoutValue(QDomDocument doc, const QString &name);

inline QString backupOfExistingDestinationKey()
{
    return QStringLiteral("backupOfExistingDestination");
}

inline QString backupOfFileKey()
{
    return QStringLiteral("backupOfFile");
}

inline QString fileExistedKey()
{
    return QStringLiteral("fileExisted");
}

// The identities (ConfinedDirectory::entryIdentity()) of a backup and of the
// entry that perform made or changed, so that an undo acts on those entries
// and on nothing that has taken their place since.
inline QString backupIdentityKey()
{
    return QStringLiteral("backupIdentity");
}

inline QString changedIdentityKey()
{
    return QStringLiteral("changedIdentity");
}

// The identity of the file that backupFileContent() copied: perform writes
// into that file only.
inline QString backedUpIdentityKey()
{
    return QStringLiteral("backedUpIdentity");
}

// Whether perform changed anything; an operation stored without it did.
inline QString performedKey()
{
    return QStringLiteral("performed");
}

inline bool wasPerformed(const UpdateOperation *operation)
{
    return !operation->hasValue(performedKey()) || operation->value(performedKey()).toBool();
}

// Whether the file that a step writes into, which was there, is one that
// the installation made: the step holds it, and as its last holder takes
// it away.
inline QString madeByInstallationKey()
{
    return QStringLiteral("madebyinstallation");
}

// The topmost folder that a step made, or took as made because the
// installation made it (topmostMadeByInstallation()), above its entry.
inline QString createdDirKey()
{
    return QStringLiteral("createddir");
}

// Whether settle() has brought the identities that the step keeps up to
// the end of the run that performed it.
inline QString settledKey()
{
    return QStringLiteral("settled");
}

// Marks the step settled; false when it was already, and settle() leaves
// its identities as they are.
bool markSettled(UpdateOperation *operation);

// The identity to keep for the entry at path once the step's run has done
// all its steps: that of the entry standing there when it is the
// installation's own, recorded when another user's or nothing stands there,
// or none was told (through the privileged server).
QString settledIdentity(const Karvo::ConfinedDirectory &directory, const QString &path, const QString &recorded);

// settle() of a step that made the entry at path (changedIdentityKey()).
void settleChangedIdentity(UpdateOperation *operation, const QString &path);

// Whether the installation has put a newer entry of its own at path since
// the run that performed the step (Place::Refilled against the identity
// that settle() kept): its undo has nothing to put back or remove there
// and leaves it, with a log line. Within that run another entry of the
// installation's own is a later step's work on it, and is undone.
bool isRefilledSince(const UpdateOperation *operation, const Karvo::ConfinedDirectory &directory,
                     const QString &path, const QString &identity);

// Removes the backup that backupExistingDestination() kept, for an undo
// that does not put it back, unless it has changed since. True.
bool discardExistingDestinationBackup(UpdateOperation *operation);

// The owner, group and mode of the folder that holds path, as
// EntryOwnership::toText() tells them; empty where they cannot be told.
QString folderOwnershipOf(const QString &path);

// Makes folder again when it is missing, with the owner, group and mode of
// ownership (EntryOwnership::toText()) where they were kept, and a missing
// folder above it as makeDirectory() makes one: another component's undo
// takes a folder it shares once it is empty, also one that a moved file is
// to go back to.
void remakeFolder(const QString &folder, const QString &ownership);

// Whether the entry at path, found where a step makes or writes one, is one
// that the installation made: an installed step holds it, or, for a folder
// inside the installation, an entry in it. The step takes it as made, so
// that it stays the installation's across updates and goes with the last
// step that holds it.
bool isMadeByInstallation(const QString &path);

// The topmost folder from path up, path included, that the installation
// made (isMadeByInstallation()) with every folder between them; empty when
// path is none. A step that makes or writes an entry below takes them as
// made, so that the last step that holds them removes them once empty.
QString topmostMadeByInstallation(const QString &path);

// Whether another installed step holds the entry at path as the step that
// asks left it (ConfinedDirectory::Place::Shared against identity): its undo
// leaves it there. The set of held entries is asked first, at no cost.
bool isShared(const Karvo::ConfinedDirectory &directory, const QString &path,
              const QString &identity = QString());
inline bool isShared(const QString &path)
{
    return isShared(*directoryOf(path), path);
}

// Whether the two paths name one entry.
bool isSameEntry(const QString &path, const QString &other);

// Whether the place at path is empty as the step that took its entry left
// it, for the undo to put that entry back. An entry there since stays: the
// installation's own newer one silently, another user's for the run to name
// (UpdateOperation::keepOthersEntry()).
bool isLeftEmpty(UpdateOperation *operation, const Karvo::ConfinedDirectory &directory, const QString &path);

// What the undo of a move does with the moved file, by the place it came
// from (isLeftEmpty()). Beneath the installation an entry there since takes
// its place for good: the moved file, the installation's own, goes.
// Elsewhere the moved file may be the user's and never goes: it is put back
// (and fails where the user's own entry stands), or stays where it is beside
// another user's entry, which the run names with where the moved file is.
enum class MovedFile { PutBack, Remove, Keep };
MovedFile movedFileFor(UpdateOperation *operation, const Karvo::ConfinedDirectory &directory, const QString &source,
                       const QString &moved);

// Logs that an undo leaves path as it found it.
void warnChangedSince(const QString &path);

// An undo leaves the entry at path as it found it: another user's entry in
// the installation for the run to name once, with the others it leaves
// (UpdateOperation::keepOthersEntry()); anything else with the warning
// given now, warnChangedSince()'s when none is.
void leaveChangedEntry(UpdateOperation *operation, const QString &path, const QString &warning = QString());

// Whether the entry at path, or the file open on descriptor, is the very one
// that identity names (its ConfinedDirectory::entryIdentity() when a step
// changed it): only into that one does an undo write earlier content back.
// Where an identity is not known (a step stored by an earlier version, or
// the privileged server, which does not tell them), the installation's own
// entry is.
bool isChangedEntry(const Karvo::ConfinedDirectory &directory, const QString &path, const QString &identity);
bool isChangedFile(const Karvo::ConfinedDirectory &directory, int descriptor, const QString &identity);

// The undo of a step that put text at place into the file at path, with
// the file's earlier content in backup (none where the step made the file):
// AddedText::undo() decides on what the file holds now. A file as the step
// left it gets the backup's content and mode again; one that changed since
// loses the step's text only. The file keeps its inode, so that an earlier
// step on it still finds the file it changed. The backup must be the
// installation's own by its identity, and the file the one that identity
// names (isChangedFile()); another user's content (sourceIdentity, the file
// backed up) goes back into that file only. The file is read and written
// through the one descriptor that was checked. Where the file is to go, or
// an identity is not known, the decision is returned for the caller to act
// on. None, with the reason, when the file could not be read or written;
// the backup is kept then.
std::optional<AddedText::Undo> takeOutAddedText(const Karvo::ConfinedDirectory &directory, const QString &path,
                                                const QString &identity, const QString &backup,
                                                const QString &backupIdentity, const QString &sourceIdentity,
                                                const QByteArray &text, AddedText::Place place, QString *errorString);

// The undo of what an extraction put at path, the entry that identity
// names, while installed steps hold it (isShared()): where each of them
// added text to it (HeldEntries::textsOf()) and the file without their
// texts stood there before one of them, the extracted content goes
// and their texts stay, in place, through the one descriptor; a file left
// empty goes. Anything else stays as it is. False, with the reason, where
// the file could not be written or removed.
bool takeOutExtractedContent(const Karvo::ConfinedDirectory &directory, const QString &path,
                             const QString &identity, QString *errorString);

// The reason why the entry at path cannot be replaced by a file, empty
// when it can.
QString notReplaceableReason(const Karvo::ConfinedDirectory &directory, const QString &path);

// Whether the entry at path itself is another user's in a folder of the
// installation's own (ConfinedDirectory::isOwnEntry()). Below a folder of
// another user the confined directory refuses a step itself, naming that
// folder.
bool isOthersEntry(const Karvo::ConfinedDirectory &directory, const QString &path);

// The topmost entry of another user's from the folder below root down to
// path, path included; empty when there is none.
QString othersEntryOnWay(const Karvo::ConfinedDirectory &directory, const QString &root, const QString &path);

// Why a step must not write into, replace or remove the entry at path: it,
// or the file a link there leads to, is another user's (isOthersEntry()),
// or a second name of a file of the installation's own where other users
// can change its folder (secondNameRefusal()). Empty when it is not.
QString othersEntryReason(const QString &path);

// Whether the entry at path itself is another user's; a step that removes
// it leaves it then, with a warning that names it.
bool leavesOthersEntry(const QString &path);

// Moves an existing destination to a backup name beside it. A folder there,
// or the source itself, is refused; false leaves the reason with the
// operation and the destination as it was.
template <typename Operation>
bool backupExistingDestination(Operation *operation, const QString &source, const QString &destination)
{
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(destination);
    operation->clearValue(backupOfExistingDestinationKey());
    operation->clearValue(backupIdentityKey());
    if (!existsBeneath(*directory, destination))
        return true;
    QString reason = othersEntryReason(destination);
    if (reason.isEmpty())
        reason = notReplaceableReason(*directory, destination);
    if (!reason.isEmpty()) {
        operation->setError(UpdateOperation::OperationFailed, reason);
        return false;
    }
    if (isSameEntry(source, destination)) {
        operation->setError(UpdateOperation::OperationFailed, Operation::tr("\"%1\" and \"%2\" are the same file.")
            .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(destination)));
        return false;
    }
    const QString backup = backupFileName(destination);
    if (!backup.isEmpty() && directory->rename(destination, backup, &reason)) {
        operation->setValue(backupOfExistingDestinationKey(), backup);
        operation->setValue(backupIdentityKey(), directory->entryIdentity(backup));
        return true;
    }
    operation->setError(UpdateOperation::OperationFailed,
        Operation::tr("Cannot backup file \"%1\".").arg(QDir::toNativeSeparators(destination)));
    return false;
}

// Puts the backup of the destination back in its place, unless it has
// changed since it was made. False, with the reason, when it cannot be
// moved back.
template <typename Operation>
bool restoreExistingDestination(Operation *operation, const QString &destination, const QString &message)
{
    if (!operation->hasValue(backupOfExistingDestinationKey()))
        return true;
    const QString backup = operation->value(backupOfExistingDestinationKey()).toString();
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(destination);
    // The backup of a Move is discarded at the end of the run that made it;
    // an operation read back later has nothing to restore.
    if (!existsBeneath(*directory, backup)) {
        if (!operation->isRemovedAfterUndo(destination)) {
            operation->warnNotPutBack(QStringLiteral("Cannot restore the earlier \"%1\": its backup \"%2\" no "
                "longer exists.").arg(QDir::toNativeSeparators(destination), QDir::toNativeSeparators(backup)));
        }
        return true;
    }
    if (!directory->isOwnEntry(backup, operation->value(backupIdentityKey()).toString())) {
        leaveChangedEntry(operation, backup);
        return true;
    }
    QString reason;
    if (!directory->renameFrom(*directory, backup, destination, &reason,
                               Karvo::ConfinedDirectory::RenameMode::NoReplace)) {
        operation->setError(UpdateOperation::OperationFailed, message.arg(QDir::toNativeSeparators(destination), reason));
        return false;
    }
    operation->clearValue(backupOfExistingDestinationKey());
    operation->clearValue(backupIdentityKey());
    return true;
}

// Copies source to destination for a Copy or Move. What stands at the
// destination is moved to its backup first, unless backup() did so; a copy
// that fails puts it back, so that a failed perform changes nothing.
template <typename Operation>
bool copyOver(Operation *operation, const QString &source, const QString &destination)
{
    operation->setValue(performedKey(), false);
    operation->clearValue(changedIdentityKey());
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(destination);
    if (existsBeneath(*directory, destination) && !backupExistingDestination(operation, source, destination))
        return false;

    QString reason;
    if (directory->copyFile(source, destination, &reason)) {
        operation->setValue(changedIdentityKey(), directory->entryIdentity(destination));
        return true;
    }
    const QString message = Operation::tr("Cannot copy file \"%1\" to \"%2\": %3")
        .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(destination), reason);
    restoreExistingDestination(operation, destination, Operation::tr("Cannot restore backup file for \"%1\": %2"));
    operation->setError(UpdateOperation::OperationFailed, message);
    return false;
}

// Reads the regular file at fileName on one descriptor and writes what it
// read to a new file beside it, with its owner, group and mode: backup gets
// the new file's name, and the identities of both files. False, with the
// reason; noFile tells that no file could be made beside it.
bool copyBeside(const Karvo::ConfinedDirectory &directory, const QString &fileName, QString *backup,
                QString *backupIdentity, QString *sourceIdentity, QString *errorString, bool *noFile);

// Copies the file that the first argument names, with its owner, group and
// mode, to a backup name beside it, and records whether there was a file. A
// file that exists and cannot be copied leaves the backup's error with the
// operation.
template <typename Operation>
void backupFileContent(Operation *operation)
{
    QString reason;
    const QString argument = operation->arguments().value(0);
    const QString fileName = linkedFile(argument, &reason);
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(fileName);
    const bool exists = fileName.isEmpty() || existsBeneath(*directory, fileName);
    operation->setValue(fileExistedKey(), exists);
    operation->clearValue(backupOfFileKey());
    operation->clearValue(backupIdentityKey());
    operation->clearValue(backedUpIdentityKey());
    if (!exists)
        return;
    const QString refusal = othersEntryReason(argument);
    if (!refusal.isEmpty()) {
        operation->setError(UpdateOperation::OperationFailed, refusal);
        return;
    }

    QString backup;
    QString backupIdentity;
    QString sourceIdentity;
    bool noFile = false;
    if (fileName.isEmpty()) {
        // A link out of the installation: the file stays as it is.
    } else if (copyBeside(*directory, fileName, &backup, &backupIdentity, &sourceIdentity, &reason, &noFile)) {
        operation->setValue(backupOfFileKey(), backup);
        operation->setValue(backupIdentityKey(), backupIdentity);
        operation->setValue(backedUpIdentityKey(), sourceIdentity);
        return;
    } else if (noFile) {
        reason = Operation::tr("Cannot create a file in \"%1\": %2")
            .arg(QDir::toNativeSeparators(QFileInfo(fileName).absolutePath()), reason);
    }
    operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot backup file \"%1\": %2")
        .arg(QDir::toNativeSeparators(fileName.isEmpty() ? argument : fileName), reason));
}

// What a step that writes into the file that its first argument names
// takes as made: the file, where the installation made it, and the folders
// above it that the installation made (madeByInstallationKey(),
// createdDirKey()). Called once backupFileContent() has told whether the
// file was there.
void recordWrittenFile(UpdateOperation *operation);

// The file that such a step wrote into, where the installation made it,
// with the text it added at place, and the folders it took as made, for
// UpdateOperation::heldEntries().
Karvo::HeldEntries::Holding writtenFileHolding(const UpdateOperation *operation, AddedText::Place place);

// Whether the step is the last installed one that holds the file it took as
// the installation's, and the file holds no more than it held before the
// step, or that with the step's text at place (AddedText), or the step's
// text alone: the file then goes as one the step made.
bool isLastHolderOfWrittenFile(const UpdateOperation *operation, AddedText::Place place);

// The backup of such a step goes, unless it is not the one it kept.
void discardWrittenFileBackup(UpdateOperation *operation);

// Once the undo of such a step is done, the folders it took as made go
// once empty, but for those that another installed step holds.
void removeWrittenFileFolders(const UpdateOperation *operation);

// Whether the perform may change the file: one that existed has a backup.
inline bool isBackedUp(const UpdateOperation *operation)
{
    return !operation->value(fileExistedKey()).toBool() || operation->hasValue(backupOfFileKey());
}

// The reason why the file open at path must not be written in place: a
// second name of it in a folder that another user can change may lead
// anywhere. Empty when it may.
QString secondNameReason(const QFile &file, const QString &path);
// That reason, for the file at path.
QString secondNameRefusal(const QString &path);

// Opens the file that path names (a link followed) for writing on file. It
// is the file backupFileContent() backed up, or a new one where there was
// none; a file that refuses is replaced by a fresh copy of itself, with its
// owner, group and mode, first. From the check to the last write the one
// descriptor is used.
template <typename Operation>
bool openForWriting(Operation *operation, QFile *file, const QString &path, QIODevice::OpenMode mode)
{
    QString reason;
    const QString fileName = linkedFile(path, &reason);
    if (fileName.isEmpty()) {
        operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(fileName);
    const QFileDevice::Permissions created = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    const QString backedUp = operation->value(backedUpIdentityKey()).toString();
    const QIODevice::OpenMode openMode = operation->value(fileExistedKey()).toBool()
        ? mode | QIODevice::ExistingOnly : mode | QIODevice::NewOnly;
    // From the opening on the file is changed, and it is the file an undo
    // puts back: the one backed up, or a fresh copy of it made here.
    const auto opened = [operation, file, &directory, &fileName, &backedUp, &reason](bool freshCopy) {
        reason = secondNameReason(*file, fileName);
        const QString identity = Karvo::ConfinedDirectory::fileIdentity(file->handle());
        const bool same = freshCopy ? directory->isOwnFile(file->handle(), QString())
                                    : backedUp.isEmpty() || identity == backedUp;
        if (reason.isEmpty() && !same) {
            reason = UpdateOperation::tr("\"%1\" has changed since it was backed up.")
                .arg(QDir::toNativeSeparators(fileName));
        }
        if (!reason.isEmpty()) {
            file->close();
            return false;
        }
        operation->setValue(changedIdentityKey(), identity);
        operation->setValue(performedKey(), true);
        return true;
    };
    if (directory->openFile(file, fileName, openMode, created, &reason)) {
        if (opened(false))
            return true;
        operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(fileName), reason));
        return false;
    }

    // Never a fresh copy of another user's file, or of a second name of
    // another file.
    const QString movedAside = backupFileName(fileName);
    QString ignored;
    if (operation->value(fileExistedKey()).toBool() && !movedAside.isEmpty()
            && directory->changeRefusal(fileName).isEmpty() && directory->rename(fileName, movedAside, &ignored)) {
        if (!directory->copyFile(movedAside, fileName, &reason, backedUp, Karvo::EntryOwnership::ofSource())) {
            directory->rename(movedAside, fileName, &ignored);
        } else {
            const bool reopened = directory->openFile(file, fileName, openMode, created, &reason) && opened(true);
            operation->deleteFileNowOrLater(movedAside);
            if (reopened)
                return true;
        }
    }
    operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot open file \"%1\" for writing: %2")
        .arg(QDir::toNativeSeparators(fileName), reason));
    return false;
}

template <typename Operation>
bool writeAndClose(Operation *operation, QFile *file, const QByteArray &bytes)
{
    if (file->write(bytes) == bytes.size() && file->flush()) {
        file->close();
        return true;
    }
    operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot write file \"%1\": %2")
        .arg(QDir::toNativeSeparators(file->fileName()), file->errorString()));
    file->close();
    return false;
}

// Takes back the text that the operation put at place into its file
// (takeOutAddedText()). Without a backup the file either existed and was
// left unchanged, or the operation created it and it goes once as the
// operation left it; an operation stored without "fileExisted" counts as
// having created it. A perform that did not happen changes nothing, and a
// file or backup that has been replaced since is left as it is.
template <typename Operation>
bool restoreFileContent(Operation *operation, AddedText::Place place, bool missingBackupIsError)
{
    QString reason;
    const QString fileName = linkedFile(operation->arguments().value(0), &reason);
    const QString backup = operation->value(backupOfFileKey()).toString();
    const QString backupIdentity = operation->value(backupIdentityKey()).toString();
    if (!wasPerformed(operation)) {
        if (!backup.isEmpty() && directoryOf(backup)->isOwnEntry(backup, backupIdentity))
            operation->deleteFileNowOrLater(backup);
        return true;
    }
    if (backup.isEmpty() && operation->value(fileExistedKey()).toBool())
        return true;
    // What perform changed no longer stands where the path leads, or
    // another user's link stands at the path, which is never followed: the
    // entry stays, and the earlier content goes.
    const QString argument = operation->arguments().value(0);
    if (fileName.isEmpty() && (!operation->value(changedIdentityKey()).toString().isEmpty()
            || directoryOf(argument)->placeOf(argument, QString()) == Karvo::ConfinedDirectory::Place::Others)) {
        if (!backup.isEmpty() && existsBeneath(*directoryOf(backup), backup)
                && directoryOf(backup)->isOwnEntry(backup, backupIdentity)) {
            operation->deleteFileNowOrLater(backup);
        }
        leaveChangedEntry(operation, argument);
        return true;
    }
    if (fileName.isEmpty()) {
        operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot restore backup file for \"%1\": %2")
            .arg(QDir::toNativeSeparators(operation->arguments().value(0)), reason));
        return false;
    }
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(fileName);
    // A file that is gone leaves nothing to undo: its earlier content goes.
    if (directory->placeOf(fileName, QString()) == Karvo::ConfinedDirectory::Place::Empty) {
        if (!backup.isEmpty() && existsBeneath(*directory, backup) && directory->isOwnEntry(backup, backupIdentity))
            operation->deleteFileNowOrLater(backup);
        return true;
    }
    if (!backup.isEmpty() && !existsBeneath(*directory, backup)) {
        if (missingBackupIsError) {
            operation->setError(UpdateOperation::OperationFailed,
                Operation::tr("Cannot find backup file for \"%1\".").arg(QDir::toNativeSeparators(fileName)));
            return false;
        }
        qCWarning(Karvo::lcInstallerInstallLog).noquote()
            << QStringLiteral("Warning: Cannot find backup file for \"%1\". Undo will be skipped.")
                   .arg(QDir::toNativeSeparators(fileName));
        return true;
    }
    // Another user's content goes back into that user's file only.
    const QString changedIdentity = operation->value(changedIdentityKey()).toString();
    const QString source = operation->value(backedUpIdentityKey()).toString();
    const bool othersContent = !source.isEmpty() && !directory->isOwnIdentity(source);
    const bool exists = existsBeneath(*directory, fileName);
    const bool fileChanged = exists
        && (othersContent ? directory->entryIdentity(fileName) != source
                          : !directory->isOwnEntry(fileName, changedIdentity));
    if (fileChanged || (!backup.isEmpty() && !directory->isOwnEntry(backup, backupIdentity))) {
        leaveChangedEntry(operation, fileChanged ? fileName : backup);
        return true;
    }
    // A file the installation put in place of the one perform changed (an
    // update of the component that made it) stays as it is, and the earlier
    // content goes.
    if (!backup.isEmpty() && exists && !isChangedEntry(*directory, fileName, changedIdentity)) {
        operation->deleteFileNowOrLater(backup);
        return true;
    }
    // Another user's file, or a second name of another file, stands there.
    if (!backup.isEmpty() && !directory->changeRefusal(fileName).isEmpty()) {
        leaveChangedEntry(operation, fileName);
        return true;
    }
    // Only the step's own text comes out of the file it wrote; the earlier
    // content comes back, or a file the step made goes, only where the file
    // is as the step left it.
    if (isChangedEntry(*directory, fileName, changedIdentity)) {
        const std::optional<AddedText::Undo> undo = takeOutAddedText(*directory, fileName, changedIdentity, backup,
            backupIdentity, source, operation->arguments().value(1).toUtf8(), place, &reason);
        if (!undo) {
            operation->setError(UpdateOperation::OperationFailed,
                Operation::tr("Cannot restore backup file for \"%1\": %2").arg(QDir::toNativeSeparators(fileName), reason));
            return false;
        }
        if (*undo != AddedText::Undo::PutBack || (!backup.isEmpty() && !changedIdentity.isEmpty())) {
            if (!backup.isEmpty())
                operation->deleteFileNowOrLater(backup);
            return true;
        }
    }
    // A file the step made stays while another installed step holds it.
    if (backup.isEmpty() && isShared(*directory, fileName, changedIdentity))
        return true;
    if (!operation->deleteFileNowOrLater(fileName)) {
        operation->setError(UpdateOperation::OperationFailed,
            Operation::tr("Cannot restore backup file for \"%1\".").arg(QDir::toNativeSeparators(fileName)));
        return false;
    }
    if (backup.isEmpty())
        return true;
    if (directory->rename(backup, fileName, &reason))
        return true;
    operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot restore backup file for \"%1\": %2")
        .arg(QDir::toNativeSeparators(fileName), reason));
    return false;
}

// The undo of a step that writes text into a file (AppendFile, PrependFile):
// the last holder takes the file away with its backup
// (isLastHolderOfWrittenFile()), any other undo takes back the step's own
// change (restoreFileContent()); then removeWrittenFileFolders().
template <typename Operation>
bool undoWrittenFile(Operation *operation, AddedText::Place place, bool missingBackupIsError)
{
    if (isLastHolderOfWrittenFile(operation, place)) {
        const QString fileName = linkedFile(operation->arguments().value(0));
        if (!operation->deleteFileNowOrLater(fileName)) {
            operation->setError(UpdateOperation::OperationFailed,
                Operation::tr("Cannot restore backup file for \"%1\".").arg(QDir::toNativeSeparators(fileName)));
            return false;
        }
        discardWrittenFileBackup(operation);
    } else if (!restoreFileContent(operation, place, missingBackupIsError)) {
        return false;
    }
    removeWrittenFileFolders(operation);
    return true;
}

} // namespace ZvUpdater

#endif // ZVUPDATER_UPDATEOPERATIONS_H
