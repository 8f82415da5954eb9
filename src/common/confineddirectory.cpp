/*
 * Carries out file operations on paths beneath one directory, which it keeps open as a descriptor.
 * An operation goes one of two ways. With an active PrivilegedFileAccess the path is checked by
 * isBeneathForServer() and the work is done by path through the server; otherwise the parent
 * directory is opened from the kept descriptor and the system call gets only the last name.
 * setInstallationDirectory() sets one instance for the process, which open() hands out for paths
 * inside it. Failed changes return false with the reason in errorString, or through the handler in
 * removeTree().
 */
#include "confineddirectory.h"

#include "binaryfileutils.h"
#include "confineddirectory_p.h"
#include "descriptortree.h"
#include "errors.h"
#include "fileutils.h"
#include "pathbeneath.h"
#include "privilegedfileaccess.h"
#include "servertree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <QtCore/private/qabstractfileengine_p.h>

#include <cerrno>
#include <climits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Karvo {

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("Karvo", text);
}

// Only the Owner, Group and Other flags count; Qt's separate User flags are ignored. ReadOwner,
// WriteOwner and ReadGroup together give 0640.
mode_t toMode(QFileDevice::Permissions permissions)
{
    static const std::pair<QFileDevice::Permission, mode_t> bits[] = {
        { QFileDevice::ReadOwner, S_IRUSR }, { QFileDevice::WriteOwner, S_IWUSR },
        { QFileDevice::ExeOwner, S_IXUSR }, { QFileDevice::ReadGroup, S_IRGRP },
        { QFileDevice::WriteGroup, S_IWGRP }, { QFileDevice::ExeGroup, S_IXGRP },
        { QFileDevice::ReadOther, S_IROTH }, { QFileDevice::WriteOther, S_IWOTH },
        { QFileDevice::ExeOther, S_IXOTH }
    };
    mode_t mode = 0;
    for (const auto &[permission, bit] : bits) {
        if (permissions & permission)
            mode |= bit;
    }
    return mode;
}

// Works on the text alone: "/opt/app/../x" becomes "/opt/x" and links are not resolved. A relative
// path is taken from the working directory.
QString cleanAbsolutePath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

ConfinedDirectory::ConfinedDirectory(const QString &path)
    : d(new Private)
{
    d->path = cleanAbsolutePath(path);
    // O_PATH is enough for a starting point of the *at calls and needs no read permission on the
    // directory itself.
    d->directory = Descriptor(::open(QFile::encodeName(d->path).constData(),
                                     O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Saved at once, before a later call can change errno. A directory that does not open does not
    // stop the constructor.
    d->openError = d->directory.isValid() ? 0 : errno;
    // Read here, not through a file engine, which may ask the privileged server.
    QByteArray realPath(PATH_MAX, Qt::Uninitialized);
    // The link under /proc/self/fd names the directory that was really opened, with the links in
    // its path resolved.
    const ssize_t length = d->directory.isValid()
        ? ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(d->directory.get())).constData(),
                     realPath.data(), size_t(realPath.size()))
        : -1;
    // readlink() cuts a long result without saying so. One that fills the whole buffer may be cut,
    // so it is dropped and realPath stays empty.
    if (length > 0 && length < realPath.size())
        d->realPath = realPath.left(int(length));
}

ConfinedDirectory::~ConfinedDirectory() = default;

// Guards sInstallation. Callers get a shared pointer, so an instance that is replaced lives on
// until its last user lets go.
static QMutex sInstallationMutex;
static std::shared_ptr<ConfinedDirectory> sInstallation;

void ConfinedDirectory::setInstallationDirectory(const QString &path)
{
    // Opened before the lock is taken, as this asks the file system. After the swap the variable
    // holds the old instance, which is released only once the locker is gone. An empty path clears
    // the setting.
    std::shared_ptr<ConfinedDirectory> opened = path.isEmpty() ? nullptr
                                                               : std::make_shared<ConfinedDirectory>(path);
    const QMutexLocker locker(&sInstallationMutex);
    sInstallation.swap(opened);
}

std::shared_ptr<ConfinedDirectory> ConfinedDirectory::open(const QString &directory)
{
    {
        const QMutexLocker locker(&sInstallationMutex);
        // The instance handed out here is rooted at the installation directory, so its path() can
        // be a parent of the directory asked for.
        if (sInstallation && isPathInside(cleanAbsolutePath(directory), sInstallation->path()))
            return sInstallation;
    }
    return std::make_shared<ConfinedDirectory>(directory);
}

QString ConfinedDirectory::path() const
{
    return d->path;
}

// Describes the entry itself, never the target of a link. A path that is refused or whose parent
// cannot be opened gives None, just like a missing entry.
ConfinedDirectory::EntryType ConfinedDirectory::entryType(const QString &path) const
{
    QString reason;
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, path, &reason))
            return EntryType::None;
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        const QAbstractFileEngine::FileFlags flags = engine->fileFlags(QAbstractFileEngine::LinkType
            | QAbstractFileEngine::FileType | QAbstractFileEngine::DirectoryType | QAbstractFileEngine::ExistsFlag);
        // Asked before the other types, because a file engine may report the type of the target
        // along with the link flag.
        if (flags & QAbstractFileEngine::LinkType)
            return EntryType::SymbolicLink;
        if (flags & QAbstractFileEngine::DirectoryType)
            return EntryType::Directory;
        if (flags & QAbstractFileEngine::FileType)
            return EntryType::File;
        return flags & QAbstractFileEngine::ExistsFlag ? EntryType::Other : EntryType::None;
    }

    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, &reason);
    struct stat status {};
    if (!parent.isValid() || ::fstatat(parent.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryType::None;
    if (S_ISLNK(status.st_mode))
        return EntryType::SymbolicLink;
    if (S_ISDIR(status.st_mode))
        return EntryType::Directory;
    return S_ISREG(status.st_mode) ? EntryType::File : EntryType::Other;
}

bool ConfinedDirectory::createFile(const QString &path, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, path, errorString))
            return false;
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        if (engine->open(QIODevice::WriteOnly | QIODevice::NewOnly, std::nullopt))
            return engine->close();
        *errorString = engine->errorString();
        return false;
    }

    return d->atParent(path, errorString, [](int parent, const char *name) {
        // O_EXCL fails for anything that already has the name, a dangling link included. The mode
        // is 0666 less the umask.
        const Descriptor created(::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                          S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH));
        return created.isValid();
    });
}

// Appends all of the data or none of it: after a failure the file is cut back to the length it had
// before.
bool ConfinedDirectory::appendToFile(const QString &path, const QByteArray &data,
    QFileDevice::Permissions permissions, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        // The engine opens by path and would follow a link, so a link is refused beforehand.
        if (!d->isBeneathForServer(*access, path, errorString) || Private::isLinkForServer(*access, path, errorString))
            return false;
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        if (!engine->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, permissions)) {
            *errorString = engine->errorString();
            return false;
        }
        // The length to go back to. If the file has 100 bytes and only 40 of 60 new ones are
        // written, setSize() below returns it to 100.
        const qint64 size = engine->size();
        qint64 written = 0;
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
            engine->setSize(size);
        }
        // close() stands first so that it runs after a failed write too.
        return engine->close() && complete;
    }

    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, errorString);
    if (!parent.isValid())
        return false;
    // O_NOFOLLOW makes a link at the last name fail with ELOOP, and O_NONBLOCK keeps the open from
    // waiting on a FIFO. The mode counts only if the file is created here.
    const Descriptor file(::openat(parent.get(), name.constData(),
                                   O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                   toMode(permissions)));
    // Only a regular file: a FIFO or device at the path is never written (a
    // FIFO without a reader does not even open).
    struct stat status {};
    // The size read here, before the first write, is the one that ftruncate() restores at the end.
    const bool regular = file.isValid() && ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode);
    if (!regular) {
        if (file.isValid() || errno == ENXIO)
            *errorString = translated("\"%1\" is not a regular file.").arg(QDir::toNativeSeparators(path));
        else
            *errorString = errno == ELOOP ? Private::linkRefusal(path) : d->reason(errno);
        return false;
    }
    int error = 0;
    qint64 written = 0;
    while (written < data.size() && error == 0) {
        // A write may take only part of the data, so the loop goes on from what was taken. An
        // interrupted call is repeated, and a result of 0 counts as EIO, or the loop might never
        // end.
        const ssize_t count = ::write(file.get(), data.constData() + written, size_t(data.size() - written));
        if (count > 0)
            written += count;
        else if (count == 0 || errno != EINTR)
            error = count < 0 ? errno : EIO;
    }
    // The mode given to openat() is cut by the umask and has no effect on an existing file, so the
    // permissions are set explicitly once the data is in.
    if (error == 0) {
        ::fchmod(file.get(), toMode(permissions));
        return true;
    }
    *errorString = d->reason(error);
    // A cut-off append goes again, so that a later try does not follow it.
    ::ftruncate(file.get(), status.st_size);
    return false;
}

// Opens a new file under a fresh name in the same directory as path, so that a later rename stays
// within one directory. The name goes out through fileName, because a QFile opened from a
// descriptor does not know it.
bool ConfinedDirectory::openFileBeside(QFile *file, const QString &path, QString *fileName,
    QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        // The qualifier is needed: inside the class the plain name means this method and not the
        // free function.
        if (!d->isBeneathForServer(*access, path, errorString) || !Karvo::openFileBeside(file, path, errorString))
            return false;
        *fileName = file->fileName();
        return true;
    }

    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, errorString);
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
            // With AutoCloseHandle the QFile now owns the descriptor; without the release it would
            // be closed twice.
            opened.release();
            *fileName = candidate;
            return true;
        }
        *errorString = file->errorString();
        return false;
    }
    // All 16 names were taken; errorString holds the reason of the last try.
    return false;
}

// Replaces the file as a whole: the data goes to a temporary file beside it, which is then renamed
// over the name. A failure before the rename leaves the old file as it was.
bool ConfinedDirectory::writeFile(const QString &path, const QByteArray &data,
    QFileDevice::Permissions permissions, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        return d->isBeneathForServer(*access, path, errorString)
            && access->commitFile(path, data, errorString, permissions) == CommitResult::Committed;
    }

    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, errorString);
    if (!parent.isValid())
        return false;
    QFile file;
    QString fileName;
    if (!openFileBeside(&file, path, &fileName, errorString))
        return false;
    const QByteArray temporary = QFile::encodeName(QFileInfo(fileName).fileName());
    // The temporary file starts with owner access only. Its final permissions are set before the
    // rename, so the file never shows under its real name with others.
    bool written = ::fchmod(file.handle(), toMode(permissions)) == 0;
    if (!written)
        *errorString = d->reason(errno);
    try {
        // blockingWrite() throws on failure. The exception is caught here so that the temporary
        // file is still removed below.
        written = written && blockingWrite(&file, data) == data.size();
    } catch (const Error &error) {
        *errorString = error.message();
        written = false;
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the real name
    // on a file without its content.
    if (written && ::fdatasync(file.handle()) != 0) {
        *errorString = d->reason(errno);
        written = false;
    }
    file.close();
    // Both names are in the same directory, so the switch is atomic. A link at the target name is
    // itself replaced, not followed.
    if (written && ::renameat(parent.get(), temporary.constData(), parent.get(), name.constData()) != 0) {
        *errorString = d->reason(errno);
        written = false;
    }
    // Reached after any failure since the temporary file was opened, and it must not stay behind.
    if (!written)
        ::unlinkat(parent.get(), temporary.constData(), 0);
    return written;
}

bool ConfinedDirectory::rename(const QString &from, const QString &to, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        return d->isBeneathForServer(*access, from, errorString)
            && d->isBeneathForServer(*access, to, errorString) && renameOverwrite(from, to, errorString);
    }

    return d->atParents(from, to, errorString, [](int fromParent, const char *fromName, int toParent,
                                                  const char *toName) {
        // A file already at the target is replaced, and a link is moved as a link.
        return ::renameat(fromParent, fromName, toParent, toName) == 0;
    });
}

bool ConfinedDirectory::link(const QString &from, const QString &to, QString *errorString) const
{
    if (activeFileAccess()) {
        // The server makes symbolic links only.
        *errorString = qt_error_string(ENOTSUP);
        return false;
    }

    return d->atParents(from, to, errorString, [](int fromParent, const char *fromName, int toParent,
                                                  const char *toName) {
        // Makes a hard link. Without flags a symbolic link at the source is linked itself, not its
        // target, and an existing target name makes the call fail.
        return ::linkat(fromParent, fromName, toParent, toName, 0) == 0;
    });
}

// A file that is already gone counts as removed. Directories are refused.
bool ConfinedDirectory::removeFile(const QString &path, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, path, errorString))
            return false;
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        const QAbstractFileEngine::FileFlags flags = engine->fileFlags(QAbstractFileEngine::LinkType
            | QAbstractFileEngine::DirectoryType | QAbstractFileEngine::ExistsFlag);
        // A dangling link may lack the exists flag, so the link flag is tested too.
        if (!(flags & (QAbstractFileEngine::LinkType | QAbstractFileEngine::ExistsFlag)))
            return true;
        // A link to a directory may go, since only the link is removed; a real directory may not.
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

    return d->atParent(path, errorString, [](int parent, const char *name) {
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    });
}

// Makes each missing level from the top down: for "a/b/c" it tries "a", then "a/b", then "a/b/c",
// and passes over those that already open as directories.
bool ConfinedDirectory::makeDirectory(const QString &path, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        return d->isBeneathForServer(*access, path, errorString)
            && createDirectory(path, errorString, true);
    }

    QByteArray relativePath;
    if (!d->relative(path, &relativePath, errorString))
        return false;
    QByteArray level;
    const QList<QByteArray> names = pathComponents(relativePath);
    for (const QByteArray &name : names) {
        level += level.isEmpty() ? name : '/' + name;
        if (openBeneath(d->directory.get(), d->realPath, level, O_PATH | O_DIRECTORY).isValid())
            continue;
        QByteArray made;
        // Only a missing level is made. Any other failure, such as a file in the way, leaves the
        // parent invalid and ends the call.
        const Descriptor parent = errno == ENOENT ? d->openParent(QFile::decodeName(level), &made, errorString)
                                                  : Descriptor();
        if (!parent.isValid()) {
            // A text that openParent() has set is kept; only an empty one is filled in.
            if (errorString->isEmpty())
                *errorString = d->reason(errno);
            return false;
        }
        // EEXIST is accepted because another process may have made the level since it was looked
        // for.
        if (::mkdirat(parent.get(), made.constData(), 0777) != 0 && errno != EEXIST) {
            *errorString = d->reason(errno);
            return false;
        }
    }
    return true;
}

bool ConfinedDirectory::removeEmptyDirectory(const QString &path, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        return d->isBeneathForServer(*access, path, errorString)
            && Karvo::removeEmptyDirectory(path, errorString);
    }

    return d->atParent(path, errorString, [](int parent, const char *name) {
        // AT_REMOVEDIR fails on a directory that still has entries. Unlike in removeFile(), a
        // missing one is a failure here.
        return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
    });
}

bool ConfinedDirectory::setPermissions(const QString &path, QFileDevice::Permissions permissions,
    QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        // Setting permissions by path would reach the target of a link, so links are refused
        // first.
        if (!d->isBeneathForServer(*access, path, errorString)
                || Private::isLinkForServer(*access, path, errorString)) {
            return false;
        }
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        if (engine->setPermissions(uint(int(permissions))))
            return true;
        *errorString = engine->errorString();
        return false;
    }

    // Never through a link: the C library refuses one here.
    if (d->atParent(path, errorString, [permissions](int parent, const char *name) {
            return ::fchmodat(parent, name, toMode(permissions), AT_SYMLINK_NOFOLLOW) == 0;
        })) {
        return true;
    }
    // The error of the refused link. It is read after atParent() has returned, so that helper has
    // to keep the errno of the failed call.
    if (errno == EOPNOTSUPP)
        *errorString = Private::linkRefusal(path);
    return false;
}

bool ConfinedDirectory::removeTree(const QString &path, bool removeFiles, const FailureHandler &onFailure) const
{
    // A relative path counts from this directory, not from the working directory. Cleaning also
    // drops a trailing slash, which would leave the last name empty when the path is split below.
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : d->path + QLatin1Char('/') + path);
    QString reason;
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, clean, &reason)) {
            // There is no errorString here; a path that is refused is reported to the handler as
            // the failure of the directory itself.
            onFailure(RemovalFailure::Directory, clean, reason);
            return false;
        }
        // Both ways share one removal routine. This tree finds the parent by its path, the one
        // below by an open descriptor.
        ServerTree tree(*access, clean);
        const QFileInfo info(clean);
        return d->removeTree(tree, info.path(), QFile::encodeName(info.fileName()), clean, removeFiles, onFailure);
    }

    QByteArray name;
    const Descriptor parent = d->openParent(clean, &name, &reason);
    if (!parent.isValid()) {
        onFailure(RemovalFailure::Directory, clean, reason);
        return false;
    }
    DescriptorTree tree;
    return d->removeTree(tree, parent, name, clean, removeFiles, onFailure);
}

} // namespace Karvo
