/*
 * Opens, copies, creates, appends to, replaces, renames and removes files beneath a confined
 * directory. With a privileged file access active, paths are first judged by the checks for the
 * server and the work then goes by path. Otherwise names are resolved in an open parent folder,
 * and file contents and modes are handled through descriptors. Larger operations rest on smaller
 * ones: copyFile reads and writes through openFile, and writeFile fills a file from openFileBeside
 * before renaming it into place. A copy or replacement that fails midway removes its output, and a
 * failed append is cut back.
 */
#include "confineddirectory.h"

#include "confineddirectory_p.h"
#include "descriptortree.h"
#include "ownershipcheck.h"
#include "pathbeneath.h"
#include "privilegedfileaccess.h"
#include "servertree.h"
#include <common/binaryfileutils.h>
#include <common/errors.h>
#include <common/fileutils.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QtCore/private/qabstractfileengine_p.h>

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Karvo {

bool ConfinedDirectory::openFile(QFile *file, const QString &path, QIODevice::OpenMode mode,
    QFileDevice::Permissions permissions, QString *errorString) const
{
    // Only the WriteOnly bit counts: ReadWrite contains it, while Append or NewOnly without it is
    // taken as reading.
    const bool writing = mode & QIODevice::WriteOnly;
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (writing ? !d->isWritableForServer(*access, path, errorString)
                    : !d->isBeneathForServer(*access, path, errorString, true)) {
            return false;
        }
        file->setFileName(path);
        if (file->open(mode | QIODevice::Unbuffered, permissions))
            return true;
        *errorString = file->errorString();
        return false;
    }

    // A FIFO or device opens without waiting, and is refused below.
    int flags = O_NONBLOCK | O_NOCTTY;
    if (writing) {
        flags |= mode & QIODevice::ReadOnly ? O_RDWR : O_WRONLY;
        if (!(mode & QIODevice::ExistingOnly))
            flags |= O_CREAT;
        if (mode & QIODevice::NewOnly)
            flags |= O_EXCL;
        if (mode & QIODevice::Append)
            flags |= O_APPEND;
    }
    Descriptor opened;
    Descriptor parent;
    if (writing) {
        QByteArray name;
        parent = d->openParent(path, &name, errorString, Private::Use::Write);
        if (!parent.isValid())
            return false;
        // O_NOFOLLOW makes a link at the name fail with ELOOP, which is turned into the link
        // refusal below. The permissions matter only if the file is made here, and the umask still
        // takes from them.
        opened = Descriptor(::openat(parent.get(), name.constData(), flags | O_NOFOLLOW | O_CLOEXEC,
                                     Private::toMode(permissions)));
    } else {
        opened = d->openPath(path, flags | O_RDONLY, errorString);
        if (!opened.isValid())
            return false;
    }
    struct stat status {};
    if (!opened.isValid() || ::fstat(opened.get(), &status) != 0) {
        *errorString = errno == ELOOP ? Private::linkRefusal(path) : d->reason(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *errorString = Private::translated("\"%1\" is not a regular file.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    // Decided on the file opened, whatever its name led to before.
    if (writing && !(*errorString = d->changeRefusal(parent.get(), status, path)).isEmpty())
        return false;
    // Truncated only once it is known to be a regular file.
    const bool truncate = (mode & QIODevice::Truncate)
        || (writing && !(mode & (QIODevice::ReadOnly | QIODevice::Append | QIODevice::NewOnly)));
    // WriteOnly alone empties an old file, while ReadWrite, Append and NewOnly keep the length
    // unless Truncate is given too. O_NONBLOCK served only the open; clearing just that bit from
    // F_GETFL's answer keeps O_APPEND.
    if ((truncate && ::ftruncate(opened.get(), 0) != 0)
            || ::fcntl(opened.get(), F_SETFL, ::fcntl(opened.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        *errorString = d->reason(errno);
        return false;
    }
    file->setFileName(path);
    // NewOnly, ExistingOnly and Truncate have been dealt with by now, so only the access bits and
    // Append are handed on.
    if (file->open(opened.get(), (mode & (QIODevice::ReadWrite | QIODevice::Append)) | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        // The QFile closes the descriptor from here on; without the release it would be closed
        // twice. On failure it stays with opened, which closes it.
        opened.release();
        return true;
    }
    *errorString = file->errorString();
    return false;
}

// Opens the file behind an open QFile a second time, with its own offset and access mode, even if
// its name has been moved or replaced since. path serves only to judge the parent folder when
// writing; the file is not looked up by it.
bool ConfinedDirectory::reopenFile(const QFile &opened, const QString &path, QFile *file,
    QIODevice::OpenMode mode, QString *errorString) const
{
    if (opened.handle() < 0) {
        *errorString = qt_error_string(EBADF);
        return false;
    }
    QByteArray name;
    if ((mode & QIODevice::WriteOnly) && !d->openParent(path, &name, errorString, Private::Use::Write).isValid())
        return false;
    const int access = (mode & QIODevice::ReadWrite) == QIODevice::ReadWrite ? O_RDWR
        : mode & QIODevice::WriteOnly ? O_WRONLY : O_RDONLY;
    // Opening through /proc/self/fd checks the file's permissions anew, so a file held for reading
    // can be reopened for writing where its mode allows. Without O_TRUNC the content stays.
    Descriptor reopened(::open(("/proc/self/fd/" + QByteArray::number(opened.handle())).constData(),
                               access | O_NOCTTY | O_CLOEXEC));
    if (!reopened.isValid()) {
        *errorString = qt_error_string(errno);
        return false;
    }
    file->setFileName(opened.fileName());
    if (!file->open(reopened.get(), (mode & QIODevice::ReadWrite) | QIODevice::Unbuffered,
                    QFileDevice::AutoCloseHandle)) {
        *errorString = file->errorString();
        return false;
    }
    reopened.release();
    return true;
}

bool ConfinedDirectory::copyFile(const QString &source, const QString &path, QString *errorString,
    const QString &sourceIdentity, const EntryOwnership &ownership) const
{
    // A source in this directory is read beneath it, any other as its own
    // directory reads it.
    const std::shared_ptr<ConfinedDirectory> other = isPathInside(Private::cleanAbsolutePath(source), d->path)
        ? nullptr : forPath(source);
    // other lives to the end of the method, so the plain pointer stays valid. It is null for a
    // source inside this directory, or when forPath gives nothing.
    const ConfinedDirectory *from = other ? other.get() : this;
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!from->d->isBeneathForServer(*access, source, errorString, true)
                || !d->isBeneathForServer(*access, path, errorString, false, Private::Use::Write)) {
            return false;
        }
        if (entryType(path) != EntryType::None) {
            *errorString = d->reason(EEXIST);
            return false;
        }
        QFile file(source);
        if (file.copy(path))
            return true;
        *errorString = file.errorString();
        return false;
    }

    QFile input;
    QFile output;
    struct stat status {};
    if (!from->openFile(&input, source, QIODevice::ReadOnly, {}, errorString))
        return false;
    if (::fstat(input.handle(), &status) != 0) {
        *errorString = d->reason(errno);
        return false;
    }
    // NewOnly refuses an existing target, so the clean-up below removes only a file made here.
    // Others cannot read the copy until its final mode is set at the end.
    if (!openFile(&output, path, QIODevice::WriteOnly | QIODevice::NewOnly,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner, errorString)) {
        return false;
    }
    // Judged on the open descriptor, so the file checked is the one read below. isOwnFile accepts
    // the recorded entry, and also a different one owned by root or the installation's user.
    if (!sourceIdentity.isEmpty() && !from->isOwnFile(input.handle(), sourceIdentity)) {
        output.close();
        QString ignored;
        removeFile(path, &ignored);
        *errorString = Private::translated("\"%1\" has changed since it was written.").arg(QDir::toNativeSeparators(source));
        return false;
    }
    int error = 0;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t count = ::read(input.handle(), buffer.data(), size_t(buffer.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            error = count < 0 ? errno : 0;
            break;
        }
        qint64 written = 0;
        // One write may take less than asked: of 262144 bytes read, 200000 may go first, and the
        // next round then writes 62144 from offset 200000. EINTR only repeats the call; a write of
        // 0 sets no errno, so it counts as EIO.
        while (written < count && error == 0) {
            const ssize_t part = ::write(output.handle(), buffer.constData() + written, size_t(count - written));
            if (part > 0)
                written += part;
            else if (part == 0 || errno != EINTR)
                error = part < 0 ? errno : EIO;
        }
        if (error != 0)
            break;
    }
    QString reason;
    // An ownership marked as the source's is built from the status taken when the input was
    // opened, not from a new look at the path.
    const EntryOwnership given = ownership.isOfSource() ? EntryOwnership(status) : ownership;
    // Done after the content, as writing can clear set-user-ID bits. Without a valid ownership
    // only the permission bits are copied, so a source of 04755 gives 0755. EPERM merely marks the
    // failure when applyTo gives its own reason.
    if (error == 0 && given.isValid() && !given.applyTo(output.handle(), path, &reason))
        error = EPERM;
    else if (error == 0 && !given.isValid() && ::fchmod(output.handle(), status.st_mode & 0777) != 0)
        error = errno;
    output.close();
    if (error == 0)
        return true;
    *errorString = reason.isEmpty() ? d->reason(error) : reason;
    // Keeps a message from the removal from replacing the reason for the failed copy.
    QString ignored;
    removeFile(path, &ignored);
    return false;
}

bool ConfinedDirectory::createFile(const QString &path, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, path, errorString, false, Private::Use::Write))
            return false;
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        if (engine->open(QIODevice::WriteOnly | QIODevice::NewOnly, std::nullopt) && engine->close())
            return true;
        *errorString = engine->errorString();
        return false;
    }

    return d->atParent(path, errorString, [](int parent, const char *name) {
        // Asks for 0666 less the umask, so umask 022 gives 0644. O_EXCL makes an existing entry a
        // failure.
        const Descriptor created(::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                          S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH));
        return created.isValid();
    });
}

bool ConfinedDirectory::appendToFile(const QString &path, const QByteArray &data,
    QFileDevice::Permissions permissions, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isWritableForServer(*access, path, errorString))
            return false;
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        if (!engine->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, permissions)) {
            *errorString = engine->errorString();
            return false;
        }
        const qint64 size = engine->size();
        qint64 written = 0;
        // The break skips the loop's increment, so a count of -1 for an error is not added to
        // written.
        for (qint64 count = 0; written < data.size(); written += count) {
            count = engine->write(data.constData() + written, data.size() - written);
            if (count <= 0)
                break;
        }
        const bool complete = written == data.size();
        if (complete) {
            engine->setPermissions(uint(int(permissions)));
        } else {
            *errorString = engine->errorString();
            // The error is read before the file is cut back to its old size, as setSize may set
            // another. For the same reason a failing close is reported only after a complete
            // write.
            engine->setSize(size);
        }
        if (!engine->close() && complete) {
            *errorString = engine->errorString();
            return false;
        }
        return complete;
    }

    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, errorString, Private::Use::Write);
    if (!parent.isValid())
        return false;
    const Descriptor file(::openat(parent.get(), name.constData(),
                                   O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                   Private::toMode(permissions)));
    // Only a regular file: a FIFO or device at the path is never written (a
    // FIFO without a reader does not even open).
    struct stat status {};
    const bool regular = file.isValid() && ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode);
    if (!regular) {
        if (file.isValid() || errno == ENXIO)
            *errorString = Private::translated("\"%1\" is not a regular file.").arg(QDir::toNativeSeparators(path));
        else
            *errorString = errno == ELOOP ? Private::linkRefusal(path) : d->reason(errno);
        return false;
    }
    // status still holds the size from before the first write. If 20 of 50 bytes reach a file of
    // 100 before an error, it is cut from 120 back to 100.
    int error = 0;
    qint64 written = 0;
    while (written < data.size() && error == 0) {
        const ssize_t count = ::write(file.get(), data.constData() + written, size_t(data.size() - written));
        if (count > 0)
            written += count;
        else if (count == 0 || errno != EINTR)
            error = count < 0 ? errno : EIO;
    }
    // openat gives the mode only to a file it makes, less the umask; fchmod gives it in full, to
    // an existing file too.
    if (error == 0) {
        ::fchmod(file.get(), Private::toMode(permissions));
        return true;
    }
    *errorString = d->reason(error);
    // A cut-off append goes again, so that a later try does not follow it.
    ::ftruncate(file.get(), status.st_size);
    return false;
}

// Makes a new file under a name from nameBeside in the folder of path and hands it over open. The
// caller has to rename or remove it, as writeFile does.
bool ConfinedDirectory::openFileBeside(QFile *file, const QString &path, QString *fileName,
    QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, path, errorString, false, Private::Use::Write)
                || !Karvo::openFileBeside(file, path, errorString)) {
            return false;
        }
        *fileName = file->fileName();
        return true;
    }

    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, errorString, Private::Use::Write);
    if (!parent.isValid())
        return false;
    // Another try only when the name was taken.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString candidate = nameBeside(path);
        Descriptor opened(::openat(parent.get(), QFile::encodeName(QFileInfo(candidate).fileName()).constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
        if (!opened.isValid()) {
            *errorString = d->reason(errno);
            if (errno == EEXIST)
                continue;
            return false;
        }
        // Unbuffered: a failed write then tells why.
        if (file->open(opened.get(), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            opened.release();
            *fileName = candidate;
            return true;
        }
        *errorString = file->errorString();
        return false;
    }
    // Reached when all 16 names were taken; errorString still holds the reason of the last try.
    return false;
}

// Replaces the file in one step: the data goes to a new file in the same folder, which is then
// renamed over path. Readers see the old content or the new, not a part, and a failed write leaves
// the old file as it was.
bool ConfinedDirectory::writeFile(const QString &path, const QByteArray &data,
    QFileDevice::Permissions permissions, QString *errorString, const EntryOwnership &ownership) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        return d->isBeneathForServer(*access, path, errorString, false, Private::Use::Write)
            && access->commitFile(path, data, errorString, permissions) == CommitResult::Committed;
    }

    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, errorString, Private::Use::Write);
    if (!parent.isValid())
        return false;
    QFile file;
    QString fileName;
    if (!openFileBeside(&file, path, &fileName, errorString))
        return false;
    const QByteArray temporary = QFile::encodeName(QFileInfo(fileName).fileName());
    // Owner and mode are set before the rename, so the file appears at path with its final rights.
    // applyTo reports into errorString itself; a failed fchmod leaves only errno.
    bool written = ownership.isValid() ? ownership.applyTo(file.handle(), path, errorString)
                                       : ::fchmod(file.handle(), Private::toMode(permissions)) == 0;
    if (!written && !ownership.isValid())
        *errorString = d->reason(errno);
    try {
        written = written && blockingWrite(&file, data) == data.size();
    } catch (const Error &error) {
        *errorString = error.message();
        written = false;
    }
    // The data has to be on disk before the rename; otherwise a crash could leave path leading to
    // an empty or partial file.
    if (written && ::fdatasync(file.handle()) != 0) {
        *errorString = d->reason(errno);
        written = false;
    }
    file.close();
    // renameat replaces a link at the name itself, not the file it leads to.
    if (written && ::renameat(parent.get(), temporary.constData(), parent.get(), name.constData()) != 0) {
        *errorString = d->reason(errno);
        written = false;
    }
    // After a successful rename the temporary name is gone, so it is removed only on failure.
    if (!written)
        ::unlinkat(parent.get(), temporary.constData(), 0);
    return written;
}

bool ConfinedDirectory::rename(const QString &from, const QString &to, QString *errorString) const
{
    return renameFrom(*this, from, to, errorString);
}

bool ConfinedDirectory::renameFrom(const ConfinedDirectory &source, const QString &from, const QString &path,
    QString *errorString, RenameMode mode) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!source.d->isBeneathForServer(*access, from, errorString, false, Private::Use::Write)
                || !d->isBeneathForServer(*access, path, errorString, false, Private::Use::Write)) {
            return false;
        }
        if (mode == RenameMode::Replace)
            return renameOverwrite(from, path, errorString);
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(from);
        if (engine->rename(path))
            return true;
        *errorString = engine->errorString();
        return false;
    }

    // RENAME_NOREPLACE lets the kernel refuse an existing target with EEXIST in the same step,
    // which a look beforehand could not ensure. Between file systems the rename fails with EXDEV;
    // nothing is copied instead.
    const unsigned int flags = mode == RenameMode::Replace ? 0 : RENAME_NOREPLACE;
    return d->atParents(*source.d, from, path, errorString, [flags](int fromParent, const char *fromName,
                                                                    int toParent, const char *toName) {
        return ::renameat2(fromParent, fromName, toParent, toName, flags) == 0;
    });
}

bool ConfinedDirectory::removeFile(const QString &path, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, path, errorString, false, Private::Use::Write))
            return false;
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        // LinkType is asked for besides ExistsFlag because a dangling link does not count as
        // existing, yet has to be removed. A link to a folder is removed as a link; only a real
        // folder is refused.
        const QAbstractFileEngine::FileFlags flags = engine->fileFlags(QAbstractFileEngine::LinkType
            | QAbstractFileEngine::DirectoryType | QAbstractFileEngine::ExistsFlag);
        if (!(flags & (QAbstractFileEngine::LinkType | QAbstractFileEngine::ExistsFlag)))
            return true;
        if ((flags & QAbstractFileEngine::DirectoryType) && !(flags & QAbstractFileEngine::LinkType)) {
            *errorString = qt_error_string(EISDIR);
            return false;
        }
        engine->setFileName(path);
        if (engine->remove())
            return true;
        *errorString = engine->errorString();
        return false;
    }

    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, errorString, Private::Use::Write);
    // With the parent folder missing the file is missing too, and a file already gone counts as
    // removed.
    if (!parent.isValid())
        return errno == ENOENT;
    // Without AT_REMOVEDIR a folder is refused, and a link is removed without touching what it
    // leads to.
    if (::unlinkat(parent.get(), name.constData(), 0) == 0 || errno == ENOENT)
        return true;
    *errorString = d->reason(errno);
    return false;
}

} // namespace Karvo
