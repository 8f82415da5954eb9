/*
 * Records what the file-changing steps did and takes it back later without touching entries that
 * are no longer theirs. A step keeps the identity of what it wrote, its backup and the topmost
 * folder made for it in its named values, and the undo compares these with what stands there now
 * before it changes anything. Settling comes between the two: it refreshes the recorded identity
 * once, at the end of the run. Entries are mostly reached through a ConfinedDirectory, and file
 * content is checked and rewritten through one open file.
 */
#include "updateoperations.h"

#include "mkdiroperation.h"

#include <common/confinement/confineddirectory.h>
#include <operations/madedirectories.h>

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace ZvUpdater {

// Finds a free name next to path by creating a file there. An empty result means that none could
// be created, with the reason in errorString if one was given.
QString backupFileName(const QString &path, QString *errorString)
{
    QString reason;
    QString name;
    QFile file;
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = Karvo::ConfinedDirectory::forPath(path);
    if (directory->openFileBeside(&file, path, &name, &reason)) {
        file.close();
        // The file served only to find the name and goes at once, so nothing holds the name until
        // the caller puts its own entry there.
        directory->removeFile(name, &reason);
        return name;
    }
    if (errorString)
        *errorString = reason;
    return QString();
}

// An empty result means that there is no file to work on, as the callers here take it. A given
// errorString is overwritten on every call, also on success.
QString linkedFile(const QString &path, QString *errorString)
{
    QString reason;
    const QString linked = Karvo::ConfinedDirectory::forPath(path)->linkedPath(path, &reason);
    if (errorString)
        *errorString = reason;
    return linked;
}

bool isReplaceable(const QString &path)
{
    const QFileInfo info(path);
    // A link counts even if it leads to a folder or nowhere: isFile() and exists() look at the
    // target, so isSymLink() has to be asked as well. A real folder gives false.
    return info.isSymLink() || info.isFile() || !info.exists();
}

// The text is the form that remakeFolder() reads back with fromText().
QString folderOwnershipOf(const QString &path)
{
    return directoryOf(path)->entryOwnership(QFileInfo(path).absolutePath()).toText();
}

// Puts back a folder that an undo needs. Failures are dropped, so a caller learns only from its
// own next step whether the folder is there.
void remakeFolder(const QString &folder, const QString &ownership)
{
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(folder);
    if (folder == directory->path() || existsBeneath(*directory, folder))
        return;
    QString ignored;
    const QString parent = QFileInfo(folder).path();
    // Only the folder itself gets the recorded ownership; a missing parent is made first, without
    // any.
    if (parent != directory->path() && !existsBeneath(*directory, parent))
        directory->makeDirectory(parent, &ignored);
    directory->makeDirectoryAs(folder, Karvo::EntryOwnership::fromText(ownership), &ignored);
}

bool isMadeByInstallation(const QString &path)
{
    // Never the installation's folder itself, nor one above it.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString installation = QDir::cleanPath(Karvo::ConfinedDirectory::installationDirectory());
    if (!installation.isEmpty() && Karvo::isPathInside(installation, clean))
        return false;
    const Karvo::HeldEntries &held = Karvo::HeldEntries::instance();
    // Outside the installation only an entry held itself counts, so a system folder does not
    // become the installation's because a held file lies in it. Inside, a folder counts also
    // through what is held within it.
    return held.isHeld(clean)
        || (!installation.isEmpty() && Karvo::isPathInside(clean, installation) && held.isHeldWithin(clean));
}

// Climbs from path and keeps the last level that qualifies. With the installation in /opt/app and
// /opt/app/a/b holding one of its files, b and then a qualify, /opt/app ends the climb, and the
// result is /opt/app/a. It is empty if path itself does not qualify.
QString topmostMadeByInstallation(const QString &path)
{
    QString top;
    for (QString level = QDir::cleanPath(QFileInfo(path).absoluteFilePath()); isMadeByInstallation(level);
         level = QFileInfo(level).path()) {
        const QFileInfo info(level);
        // A link or a missing level ends the climb, even if levels above it would qualify.
        if (!info.isDir() || info.isSymLink())
            break;
        top = level;
    }
    return top;
}

// Needs both: a step that still holds the path, and a place that counts as shared for this
// identity.
bool isShared(const Karvo::ConfinedDirectory &directory, const QString &path, const QString &identity)
{
    return Karvo::HeldEntries::instance().isHeld(QFileInfo(path).absoluteFilePath())
        && directory.placeOf(path, identity) == Karvo::ConfinedDirectory::Place::Shared;
}

// Notes whose the written file and its folders are, for the undo. It reads fileExistedKey(), so
// that value must be set before. Values that do not apply are cleared, so a step performed again
// keeps nothing from its earlier run.
void recordWrittenFile(UpdateOperation *operation)
{
    const QString fileName = linkedFile(operation->arguments().value(0));
    const QString top = fileName.isEmpty() ? QString()
                                           : topmostMadeByInstallation(QFileInfo(fileName).absolutePath());
    if (!fileName.isEmpty() && operation->value(fileExistedKey()).toBool() && isMadeByInstallation(fileName))
        operation->setValue(madeByInstallationKey(), true);
    else
        operation->clearValue(madeByInstallationKey());
    if (top.isEmpty())
        operation->clearValue(createdDirKey());
    else
        operation->setValue(createdDirKey(), top);
}

// A step that was not performed, or whose file can no longer be resolved, holds nothing. Otherwise
// it holds the folders made for the file, and the file itself if the installation made it.
Karvo::HeldEntries::Holding writtenFileHolding(const UpdateOperation *operation, AddedText::Place place)
{
    if (!wasPerformed(operation))
        return {};
    const QString fileName = linkedFile(operation->arguments().value(0));
    if (fileName.isEmpty())
        return {};
    const QFileInfo info(fileName);
    Karvo::HeldEntries::Holding holding { madeFolders(info.absolutePath(),
                                                      operation->value(createdDirKey()).toString()), {} };
    // A file that was there before the installation stays whoever writes
    // into it, and is no more the installation's for that.
    if (!operation->value(fileExistedKey()).toBool() || operation->value(madeByInstallationKey()).toBool()) {
        holding.paths.prepend(info.absoluteFilePath());
        // These four fields are what takeOutExtractedContent() works from: the text, whether it
        // went to the start, the copy of what the step found, and that copy's identity.
        holding.texts.insert(info.absoluteFilePath(), { operation->arguments().value(1).toUtf8(),
            place == AddedText::Place::Start, operation->value(backupOfFileKey()).toString(),
            operation->value(backupIdentityKey()).toString() });
    }
    return holding;
}

// The content of the regular file at path, read beneath directory; none
// where it cannot be read.
static std::optional<QByteArray> fileContent(const Karvo::ConfinedDirectory &directory, const QString &path)
{
    QFile file;
    QString reason;
    if (!directory.openFile(&file, path, QIODevice::ReadOnly, {}, &reason))
        return std::nullopt;
    const QByteArray content = file.readAll();
    // readAll() also returns what it got before a failure, so the error state has to be asked. An
    // empty file gives an empty array, which is not the same as none.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return content;
}

// Tells whether the file holds nothing beyond what the step found and its own text. It applies
// only to a file that was the installation's already when the step wrote into it; without a backup
// to compare with, the answer is no.
bool isLastHolderOfWrittenFile(const UpdateOperation *operation, AddedText::Place place)
{
    if (!wasPerformed(operation) || !operation->value(madeByInstallationKey()).toBool())
        return false;
    const QString fileName = linkedFile(operation->arguments().value(0));
    const QString backup = operation->value(backupOfFileKey()).toString();
    if (fileName.isEmpty() || backup.isEmpty())
        return false;
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(fileName);
    // The contents say something only if the file is still the one the step left and the backup is
    // still its own regular file.
    if (directory->placeOf(fileName, operation->value(changedIdentityKey()).toString())
            != Karvo::ConfinedDirectory::Place::AsLeft
            || directory->entryType(backup) != Karvo::ConfinedDirectory::EntryType::File
            || !directory->isOwnEntry(backup, operation->value(backupIdentityKey()).toString())) {
        return false;
    }
    const std::optional<QByteArray> before = fileContent(*directory, backup);
    const std::optional<QByteArray> now = fileContent(*directory, fileName);
    const QByteArray text = operation->arguments().value(1).toUtf8();
    QByteArray ignored;
    // The content found may have gone with the extraction that put it there
    // (takeOutExtractedContent()), leaving the step's text alone.
    return before && now
        && (*now == *before || AddedText::undo(*now, text, place, before, &ignored) == AddedText::Undo::PutBack
            || AddedText::undo(*now, text, place, std::nullopt, &ignored) == AddedText::Undo::PutBack);
}

// Removes the backup only if its identity still fits, so an entry that has taken its name since
// stays.
void discardWrittenFileBackup(UpdateOperation *operation)
{
    const QString backup = operation->value(backupOfFileKey()).toString();
    if (backup.isEmpty())
        return;
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(backup);
    if (existsBeneath(*directory, backup)
            && directory->isOwnEntry(backup, operation->value(backupIdentityKey()).toString())) {
        operation->deleteFileNowOrLater(backup);
    }
    // Asked again after the deletion: while something still stands at the name, the values stay
    // too, and a later call can try once more.
    if (!existsBeneath(*directory, backup)) {
        operation->clearValue(backupOfFileKey());
        operation->clearValue(backupIdentityKey());
    }
}

// Must run after the file itself is gone, since only empty folders are removed. It relies on the
// createdDirKey() value that recordWrittenFile() set; the folders come from the same madeFolders()
// call as in writtenFileHolding().
void removeWrittenFileFolders(const UpdateOperation *operation)
{
    const QString fileName = linkedFile(operation->arguments().value(0));
    if (!fileName.isEmpty()) {
        Karvo::removeEmptyDirectories(madeFolders(QFileInfo(fileName).absolutePath(),
                                                  operation->value(createdDirKey()).toString()));
    }
}

bool isSameEntry(const QString &path, const QString &other)
{
    // Comparing the cleaned paths first also answers for paths where nothing exists yet.
    if (QDir::cleanPath(QFileInfo(path).absoluteFilePath()) == QDir::cleanPath(QFileInfo(other).absoluteFilePath()))
        return true;
    const QString identity = directoryOf(path)->entryIdentity(path);
    // Two different paths can lead to one entry, which only the identity shows. An empty identity
    // must not match, or two missing entries would count as the same.
    return !identity.isEmpty() && identity == directoryOf(other)->entryIdentity(other);
}

// Besides answering, it has another user's entry named through keepOthersEntry(). An occupied
// place of any other kind gives false without a word.
bool isLeftEmpty(UpdateOperation *operation, const Karvo::ConfinedDirectory &directory, const QString &path)
{
    const Karvo::ConfinedDirectory::Place place = directory.placeOf(path, QString());
    if (place == Karvo::ConfinedDirectory::Place::Others)
        operation->keepOthersEntry(path);
    return place == Karvo::ConfinedDirectory::Place::Empty;
}

// True only on the first call for a step, so its identities are not taken anew in a later run,
// when the entry may be someone else's work.
bool markSettled(UpdateOperation *operation)
{
    if (operation->value(settledKey()).toBool())
        return false;
    operation->setValue(settledKey(), true);
    return true;
}

// Gives the identity to keep from now on: the present one where the entry is still the
// installation's by its place, otherwise the recorded one, so that the undo still notices the
// difference.
QString settledIdentity(const Karvo::ConfinedDirectory &directory, const QString &path, const QString &recorded)
{
    if (recorded.isEmpty())
        return recorded;
    const Karvo::ConfinedDirectory::Place place = directory.placeOf(path, recorded);
    if (place != Karvo::ConfinedDirectory::Place::AsLeft && place != Karvo::ConfinedDirectory::Place::Refilled
            && place != Karvo::ConfinedDirectory::Place::Shared) {
        return recorded;
    }
    const QString found = directory.entryIdentity(path);
    // An unreadable identity must not replace a recorded one: with an empty value,
    // isChangedEntry() would go by ownership alone.
    return found.isEmpty() ? recorded : found;
}

void settleChangedIdentity(UpdateOperation *operation, const QString &path)
{
    // markSettled() stands first so that the mark is set even if the step was not performed or has
    // no path.
    if (markSettled(operation) && wasPerformed(operation) && !path.isEmpty()) {
        operation->setValue(changedIdentityKey(),
            settledIdentity(*directoryOf(path), path, operation->value(changedIdentityKey()).toString()));
    }
}

bool isRefilledSince(const UpdateOperation *operation, const Karvo::ConfinedDirectory &directory,
                     const QString &path, const QString &identity)
{
    // Before settling, a refilled place may be the work of a later step of the same run, which is
    // no reason to skip the undo. Only after it does the newer entry count as put there since.
    if (!operation->value(settledKey()).toBool() || identity.isEmpty()
            || directory.placeOf(path, identity) != Karvo::ConfinedDirectory::Place::Refilled) {
        return false;
    }
    qCDebug(Karvo::lcInstallerInstallLog).noquote() << QStringLiteral("\"%1\" holds a newer entry of the "
        "installation's own; the undo has nothing to put back there.").arg(QDir::toNativeSeparators(path));
    return true;
}

// Unlike discardWrittenFileBackup(), this forgets the backup even if it could not be removed or is
// no longer the step's own, and the result is true in every case. Afterwards no undo can bring the
// earlier destination back from it.
bool discardExistingDestinationBackup(UpdateOperation *operation)
{
    const QString backup = operation->value(backupOfExistingDestinationKey()).toString();
    if (!backup.isEmpty() && existsBeneath(*directoryOf(backup), backup)
            && directoryOf(backup)->isOwnEntry(backup, operation->value(backupIdentityKey()).toString())) {
        operation->deleteFileNowOrLater(backup);
    }
    operation->clearValue(backupOfExistingDestinationKey());
    operation->clearValue(backupIdentityKey());
    return true;
}

// Decides what the undo of a move does with the file at moved.
MovedFile movedFileFor(UpdateOperation *operation, const Karvo::ConfinedDirectory &directory, const QString &source,
                       const QString &moved)
{
    // In a directory below the root, whatever stands at source wins: the moved file goes back only
    // to an empty place and is otherwise to be removed.
    if (directory.path() != QDir::rootPath())
        return isLeftEmpty(operation, directory, source) ? MovedFile::PutBack : MovedFile::Remove;
    // With the file system root as directory, only another user's entry blocks the way back, and
    // then the moved file is kept rather than removed.
    if (directory.placeOf(source, QString()) != Karvo::ConfinedDirectory::Place::Others)
        return MovedFile::PutBack;
    operation->keepOthersEntry(source);
    qCWarning(Karvo::lcInstallerInstallLog).noquote() << QStringLiteral("\"%1\" stays where it is: its place \"%2\" "
        "is taken.").arg(QDir::toNativeSeparators(moved), QDir::toNativeSeparators(source));
    return MovedFile::Keep;
}

void warnChangedSince(const QString &path)
{
    qCWarning(Karvo::lcInstallerInstallLog).noquote()
        << QStringLiteral("\"%1\" has changed since the installation wrote it; the undo leaves it as it is.")
               .arg(QDir::toNativeSeparators(path));
}

// An empty warning selects the standard text of warnChangedSince(). Neither is given for another
// user's entry below a confined folder, since keepOthersEntry() names that one.
void leaveChangedEntry(UpdateOperation *operation, const QString &path, const QString &warning)
{
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = Karvo::ConfinedDirectory::forPath(path);
    if (directory->path() != QDir::rootPath()
            && directory->placeOf(path, QString()) == Karvo::ConfinedDirectory::Place::Others) {
        operation->keepOthersEntry(path);
    } else if (warning.isEmpty()) {
        warnChangedSince(path);
    } else {
        qCWarning(Karvo::lcInstallerInstallLog).noquote() << warning;
    }
}

// True means that the entry is still the one the step changed, not that it has changed since. If
// either identity is missing, ownership decides instead.
bool isChangedEntry(const Karvo::ConfinedDirectory &directory, const QString &path, const QString &identity)
{
    const QString found = directory.entryIdentity(path);
    if (identity.isEmpty() || found.isEmpty())
        return directory.isOwnEntry(path, identity);
    return found == identity;
}

// The same test on an open file: the answer is about the file behind the descriptor, even if its
// path has come to name another one meanwhile.
bool isChangedFile(const Karvo::ConfinedDirectory &directory, int descriptor, const QString &identity)
{
    const QString found = Karvo::ConfinedDirectory::fileIdentity(descriptor);
    if (identity.isEmpty() || found.isEmpty())
        return directory.isOwnFile(descriptor, identity);
    return found == identity;
}

// A file open to be read and, where it may be, written in place: a file
// that cannot be written may still need no write.
namespace {
struct FileInPlace
{
    QFile file;
    bool writable = false;
    // Held back until writeInPlace() is called, because a caller that finds nothing to write does
    // not fail over it.
    QString notWritable;
};
} // namespace

static bool openInPlace(const Karvo::ConfinedDirectory &directory, const QString &path, FileInPlace *open,
                        QString *errorString)
{
    // ExistingOnly keeps a missing file from being created by the attempt to open it.
    open->writable = directory.openFile(&open->file, path, QIODevice::ReadWrite | QIODevice::ExistingOnly, {},
                                        &open->notWritable);
    return open->writable || directory.openFile(&open->file, path, QIODevice::ReadOnly, {}, errorString);
}

// Writes content over the file at path, through the one descriptor that
// openInPlace() opened and its caller checked.
static bool writeInPlace(FileInPlace *open, const QString &path, const QByteArray &content, QString *errorString)
{
    if (!open->writable) {
        *errorString = open->notWritable;
        return false;
    }
    *errorString = secondNameReason(open->file, path);
    // secondNameReason() has just overwritten the text, so an empty one means that writing may go
    // on.
    if (!errorString->isEmpty())
        return false;
    QFile &file = open->file;
    // The callers have read to the end, so the position goes back to 0 before the old content is
    // cut off. flush() is part of the check because QFile buffers, and a full disk may show only
    // there.
    if (!file.seek(0) || !file.resize(0) || file.write(content) != content.size() || !file.flush()) {
        *errorString = file.errorString();
        return false;
    }
    return true;
}

// Takes text out of the file, or puts the backup's content back. No result means failure, with
// errorString set; otherwise the result tells the caller what was found. Nothing is written until
// the backup, the file's identity and its content have all been checked.
std::optional<AddedText::Undo> takeOutAddedText(const Karvo::ConfinedDirectory &directory, const QString &path,
                                                const QString &identity, const QString &backup,
                                                const QString &backupIdentity, const QString &sourceIdentity,
                                                const QByteArray &text, AddedText::Place place, QString *errorString)
{
    const QString changed = UpdateOperation::tr("It has changed since the installation wrote it.");
    // Through the privileged server the files have no descriptor here.
    struct stat status {};
    bool local = false;
    std::optional<QByteArray> earlier;
    QFile saved;
    if (!backup.isEmpty()) {
        if (!directory.openFile(&saved, backup, QIODevice::ReadOnly, {}, errorString))
            return std::nullopt;
        if (!directory.isOwnFile(saved.handle(), backupIdentity)) {
            *errorString = changed;
            return std::nullopt;
        }
        // Without a descriptor there is no mode to read with fstat(); the permissions then go
        // through QFile at the end.
        local = saved.handle() >= 0;
        if (local && ::fstat(saved.handle(), &status) != 0) {
            *errorString = qt_error_string(errno);
            return std::nullopt;
        }
        earlier = saved.readAll();
        if (saved.error() != QFileDevice::NoError) {
            *errorString = saved.errorString();
            return std::nullopt;
        }
    }
    FileInPlace open;
    if (!openInPlace(directory, path, &open, errorString))
        return std::nullopt;
    QFile &file = open.file;
    // If the content came from a file that was not the installation's own, the file must have
    // exactly that identity. isChangedFile() could fall back to ownership, which does not answer
    // this.
    const bool othersContent = !sourceIdentity.isEmpty() && !directory.isOwnIdentity(sourceIdentity);
    if (othersContent ? Karvo::ConfinedDirectory::fileIdentity(file.handle()) != sourceIdentity
                      : !isChangedFile(directory, file.handle(), identity)) {
        *errorString = changed;
        return std::nullopt;
    }
    // Read from the descriptor just checked and later written through it, so check, content and
    // write concern the same file.
    const QByteArray current = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *errorString = file.errorString();
        return std::nullopt;
    }

    QByteArray content;
    const AddedText::Undo undo = AddedText::undo(current, text, place, earlier, &content);
    // Two cases end here with the file untouched: there is nothing to take out, or the earlier
    // state is due but no backup or no recorded identity exists. In the second, PutBack leaves the
    // rest to the caller.
    if (undo == AddedText::Undo::Leave
            || (undo == AddedText::Undo::PutBack && (backup.isEmpty() || identity.isEmpty()))) {
        return undo;
    }
    if (undo == AddedText::Undo::PutBack)
        content = *earlier;
    if (!writeInPlace(&open, path, content, errorString))
        return std::nullopt;
    // Only a file put back whole gets the backup's mode; one that merely loses the text keeps its
    // own.
    if (undo == AddedText::Undo::Write)
        return undo;
    // The mask drops the file type from st_mode, which fchmod() does not take: 0100644 becomes
    // 0644, while setuid, setgid and sticky bits stay.
    if (local && file.handle() >= 0 ? ::fchmod(file.handle(), status.st_mode & 07777) != 0
                                    : !file.setPermissions(saved.permissions())) {
        *errorString = local ? qt_error_string(errno) : file.errorString();
        return std::nullopt;
    }
    return undo;
}

// Whether content stood in the file before one of texts' steps wrote into
// it: it lies within what that step found there, beside any text of an
// earlier writer that has gone since.
static bool stoodBefore(const Karvo::ConfinedDirectory &directory, const QList<Karvo::HeldEntries::WrittenText> &texts,
                        const QByteArray &content)
{
    return std::any_of(texts.cbegin(), texts.cend(), [&directory, &content](const Karvo::HeldEntries::WrittenText &text) {
        QFile saved;
        QString ignored;
        // The copy must be proven the step's own before its content counts, and the read error can
        // be asked only after readAll(). A copy that fails a test is passed over, and the next
        // text may still match.
        return !text.found.isEmpty() && directory.openFile(&saved, text.found, QIODevice::ReadOnly, {}, &ignored)
            && directory.isOwnFile(saved.handle(), text.foundIdentity) && saved.readAll().contains(content)
            && saved.error() == QFileDevice::NoError;
    });
}

// Removes what an extraction put into a file that steps have written into, and leaves their texts.
// False means that the removal or the write failed; a file that is left alone for any reason gives
// true.
bool takeOutExtractedContent(const Karvo::ConfinedDirectory &directory, const QString &path,
                             const QString &identity, QString *errorString)
{
    const std::optional<QList<Karvo::HeldEntries::WrittenText>> texts
        = Karvo::HeldEntries::instance().textsOf(QFileInfo(path).absoluteFilePath());
    if (!texts || texts->isEmpty())
        return true;
    FileInPlace open;
    QString ignored;
    QFile &file = open.file;
    if (!openInPlace(directory, path, &open, &ignored) || !isChangedFile(directory, file.handle(), identity))
        return true;
    const QByteArray current = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return true;

    // Each text out, the last holder's first; the texts put at the start
    // stand before the extracted content.
    QByteArray rest = current;
    qsizetype start = 0;
    // For "s\nx\ne\n" with "s\n" put at the start and "e\n" at the end, taking out "e\n" and then
    // "s\n" leaves "x\n" as rest and 2 as start. The file then becomes "s\ne\n".
    for (auto text = texts->crbegin(); text != texts->crend(); ++text) {
        QByteArray content;
        const AddedText::Undo undo = AddedText::undo(rest, text->text,
            text->atStart ? AddedText::Place::Start : AddedText::Place::End, std::nullopt, &content);
        // A text that is not where its step put it is skipped and must not move start.
        if (undo == AddedText::Undo::Leave)
            continue;
        rest = undo == AddedText::Undo::Write ? content : QByteArray();
        if (text->atStart)
            start += text->text.size();
    }
    // The rest must lie in the file in one piece right behind the start texts, and must have been
    // there before a step wrote. Otherwise it may be someone's later addition, and the file stays.
    if (current.mid(start, rest.size()) != rest || !stoodBefore(directory, *texts, rest))
        return true;
    const QByteArray added = current.left(start) + current.mid(start + rest.size());
    // No step's text is left to keep, so the file goes as a whole instead of staying behind empty.
    if (added.isEmpty()) {
        file.close();
        return directory.removeFile(path, errorString);
    }
    return writeInPlace(&open, path, added, errorString);
}

// Copies the file to a free name beside it as its backup. Both identities are taken from the open
// files, so they belong to exactly what was read and written, whatever happens to the paths.
bool copyBeside(const Karvo::ConfinedDirectory &directory, const QString &fileName, QString *backup,
                QString *backupIdentity, QString *sourceIdentity, QString *errorString, bool *noFile)
{
    *noFile = false;
    QFile source;
    if (!directory.openFile(&source, fileName, QIODevice::ReadOnly, {}, errorString))
        return false;
    const QByteArray content = source.readAll();
    if (source.error() != QFileDevice::NoError) {
        *errorString = source.errorString();
        return false;
    }
    QFile copy;
    // noFile tells the caller that no backup file could be created, as opposed to a source that
    // could not be read or a copy that failed half-way.
    if (!directory.openFileBeside(&copy, fileName, backup, errorString)) {
        *noFile = true;
        return false;
    }
    // Through the privileged server the files have no descriptor here.
    const Karvo::EntryOwnership ownership = Karvo::EntryOwnership::ofFile(source.handle());
    QString reason;
    // Owner and mode are carried over if both files have a descriptor, otherwise only the
    // permissions.
    const bool written = copy.write(content) == content.size() && copy.flush()
        && (ownership.isValid() && copy.handle() >= 0 ? ownership.applyTo(copy.handle(), *backup, &reason)
                                                      : copy.setPermissions(source.permissions()));
    if (!written) {
        *errorString = copy.error() != QFileDevice::NoError ? copy.errorString()
            : !reason.isEmpty() ? reason : qt_error_string(errno);
        copy.close();
        QString ignored;
        // The incomplete copy goes, but *backup still holds its name, so callers must go by the
        // return value.
        directory.removeFile(*backup, &ignored);
        return false;
    }
    *backupIdentity = Karvo::ConfinedDirectory::fileIdentity(copy.handle());
    *sourceIdentity = Karvo::ConfinedDirectory::fileIdentity(source.handle());
    return true;
}

// An empty text means that no directory is in the way.
QString notReplaceableReason(const Karvo::ConfinedDirectory &directory, const QString &path)
{
    if (directory.entryType(path) != Karvo::ConfinedDirectory::EntryType::Directory)
        return QString();
    return UpdateOperation::tr("Cannot replace \"%1\": it is a directory.").arg(QDir::toNativeSeparators(path));
}

// Counts only in a folder that is the installation's own: where the folder belongs to someone else
// too, other users' entries are nothing unusual and give false.
bool isOthersEntry(const Karvo::ConfinedDirectory &directory, const QString &path)
{
    return !directory.isOwnEntry(path, QString()) && directory.isOwnEntry(QFileInfo(path).path(), QString());
}

// Walks up from path to just below root and overwrites the result at each hit, so the topmost one
// remains. With root /opt/app and foreign b and c in /opt/app/a/b/c, it gives /opt/app/a/b.
// Missing levels are passed over.
QString othersEntryOnWay(const Karvo::ConfinedDirectory &directory, const QString &root, const QString &path)
{
    QString others;
    for (QString level = path; Karvo::isPathInside(level, root) && level != root; level = QFileInfo(level).path()) {
        if (directory.entryType(level) != Karvo::ConfinedDirectory::EntryType::None
                && !directory.isOwnEntry(level, QString())) {
            others = level;
        }
    }
    return others;
}

QString othersEntryReason(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(absolute);
    QString ignored;
    // A link and what it leads to can have different owners, so both are asked, the link first. A
    // target that cannot be resolved is empty and skipped.
    for (const QString &entry : { absolute, directory->linkedPath(absolute, &ignored) }) {
        if (entry.isEmpty() || !isOthersEntry(*directory, entry))
            continue;
        // A file of the installation's own is another user's entry there by
        // a second name.
        return directory->isOwnIdentity(directory->entryIdentity(entry)) ? secondNameRefusal(entry)
                                                                         : Karvo::ConfinedDirectory::othersEntryRefusal(entry);
    }
    return QString();
}

// True tells the caller to pass over the entry; the warning has then been logged already.
bool leavesOthersEntry(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!isOthersEntry(*directoryOf(absolute), absolute))
        return false;
    qCWarning(Karvo::lcInstallerInstallLog).noquote()
        << QStringLiteral("\"%1\" belongs to another user and is left as it is.").arg(QDir::toNativeSeparators(absolute));
    return true;
}

// Gives a reason against writing into a file with several hard links. A file without a descriptor
// or with a single name gives none.
QString secondNameReason(const QFile &file, const QString &path)
{
    struct stat status {};
    struct stat folder {};
    if (file.handle() < 0 || ::fstat(file.handle(), &status) != 0 || status.st_nlink <= 1)
        return QString();
    const QByteArray folderPath = QFile::encodeName(QFileInfo(path).absolutePath());
    // Several names are accepted if only root or this process can change the folder. For a folder
    // of the process's own user, mode 0755 passes, while 0775 with group 100 is refused to a
    // process of group 1000. A folder that cannot be examined is refused as well.
    if (::stat(folderPath.constData(), &folder) == 0 && !(folder.st_mode & S_IWOTH)
            && (!(folder.st_mode & S_IWGRP) || folder.st_gid == 0 || folder.st_gid == ::getegid())
            && (folder.st_uid == 0 || folder.st_uid == ::geteuid())) {
        return QString();
    }
    return secondNameRefusal(path);
}

QString secondNameRefusal(const QString &path)
{
    return UpdateOperation::tr("\"%1\" has another name, and other users can change the folder that holds it.")
        .arg(QDir::toNativeSeparators(path));
}

// Copies of a QDomDocument share their nodes, so the value also disappears from the document that
// the caller passed in.
QDomDocument withoutValue(QDomDocument doc, const QString &name)
{
    QDomElement values = doc.documentElement().firstChildElement(QStringLiteral("values"));
    for (QDomElement element = values.firstChildElement(QStringLiteral("value")); !element.isNull();
            element = element.nextSiblingElement(QStringLiteral("value"))) {
        if (element.attribute(QStringLiteral("name")) == name) {
            // The loop has to end here: a removed element has no next sibling to go on from. Only
            // the first value of that name goes.
            values.removeChild(element);
            break;
        }
    }
    return doc;
}

} // namespace ZvUpdater
