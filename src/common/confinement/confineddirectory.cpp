#include "confineddirectory.h"

#include <common/binaryfileutils.h>
#include "confineddirectory_p.h"
#include "descriptortree.h"
#include <common/errors.h>
#include <common/fileutils.h>
#include "ownershipcheck.h"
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
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Karvo {

namespace {

constexpr int MaxLinkHops = 40;

QString translated(const char *text)
{
    return QCoreApplication::translate("Karvo", text);
}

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

QString cleanAbsolutePath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

static QMutex sInstallationMutex;
static std::shared_ptr<ConfinedDirectory> sInstallation;

uid_t ConfinedDirectory::Private::installationOwner()
{
    const QMutexLocker locker(&sInstallationMutex);
    return sInstallation ? sInstallation->d->user : ::geteuid();
}

ConfinedDirectory::ConfinedDirectory(const QString &path)
    : ConfinedDirectory(path, Private::installationOwner())
{
}

ConfinedDirectory::ConfinedDirectory(const QString &path, uid_t user)
    : d(new Private)
{
    d->path = cleanAbsolutePath(path);
    d->user = user;
    d->directory = Descriptor(::open(QFile::encodeName(d->path).constData(),
                                     O_PATH | O_DIRECTORY | O_CLOEXEC));
    d->openError = d->directory.isValid() ? 0 : errno;
    // Read here, not through a file engine, which may ask the privileged server.
    if (d->directory.isValid())
        d->realPath = descriptorPath(d->directory.get());
}

ConfinedDirectory::~ConfinedDirectory() = default;

void ConfinedDirectory::setInstallationDirectory(const QString &path)
{
    std::shared_ptr<ConfinedDirectory> opened = path.isEmpty() ? nullptr
                                                               : std::make_shared<ConfinedDirectory>(path);
    if (opened)
        opened->d->user = opened->d->folderOwner();
    const QMutexLocker locker(&sInstallationMutex);
    sInstallation.swap(opened);
}

std::shared_ptr<ConfinedDirectory> ConfinedDirectory::open(const QString &directory)
{
    {
        const QMutexLocker locker(&sInstallationMutex);
        if (sInstallation && isPathInside(cleanAbsolutePath(directory), sInstallation->path()))
            return sInstallation;
    }
    return std::make_shared<ConfinedDirectory>(directory);
}

std::shared_ptr<ConfinedDirectory> ConfinedDirectory::forPath(const QString &path)
{
    const QString clean = cleanAbsolutePath(path);
    {
        const QMutexLocker locker(&sInstallationMutex);
        if (sInstallation && clean != sInstallation->path() && isPathInside(clean, sInstallation->path()))
            return sInstallation;
    }
    return std::make_shared<ConfinedDirectory>(QDir::rootPath());
}

QString ConfinedDirectory::path() const
{
    return d->path;
}

QString ConfinedDirectory::linkedPath(const QString &path, QString *errorString) const
{
    QString current = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : d->path + QLatin1Char('/') + path);
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(current);
        for (int hops = 0; hops < MaxLinkHops && (engine->fileFlags(QAbstractFileEngine::LinkType)
                                                  & QAbstractFileEngine::LinkType); ++hops) {
            if (!d->isBeneathForServer(*access, current, errorString, true))
                return QString();
            current = QDir::cleanPath(engine->fileName(QAbstractFileEngine::AbsoluteLinkTarget));
            engine->setFileName(current);
        }
        return d->isBeneathForServer(*access, current, errorString) ? current : QString();
    }

    for (int hops = 0; hops <= MaxLinkHops; ++hops) {
        QByteArray name;
        const Descriptor parent = d->openParent(current, &name, errorString);
        if (!parent.isValid())
            return errno == ENOENT ? current : QString();
        // The link's owner and text are read from the one entry opened here.
        struct stat link {};
        const Descriptor entry = openEntry(parent.get(), name.constData(), &link);
        if (!entry.isValid() || !S_ISLNK(link.st_mode))
            return current;
        if (!OwnershipCheck::mayFollowLink(parent.get(), link.st_uid, d->user)) {
            *errorString = d->reason(EACCES);
            return QString();
        }
        const QByteArray text = linkText(entry.get());
        if (text.isNull()) {
            *errorString = d->reason(errno);
            return QString();
        }
        // Where the link leads from where it really stands, beneath the
        // directory's own real path.
        const QString real = QDir::cleanPath(text.startsWith('/') ? QFile::decodeName(text)
            : QFile::decodeName(descriptorPath(parent.get()) + '/' + text));
        const QString realRoot = QFile::decodeName(d->realPath);
        if (realRoot.isEmpty() || !isPathInside(real, realRoot)) {
            *errorString = d->reason(EXDEV);
            return QString();
        }
        current = QDir::cleanPath(d->path + QLatin1Char('/') + real.mid(realRoot.size()));
    }
    *errorString = d->reason(ELOOP);
    return QString();
}

bool ConfinedDirectory::openFile(QFile *file, const QString &path, QIODevice::OpenMode mode,
    QFileDevice::Permissions permissions, QString *errorString) const
{
    const bool writing = mode & QIODevice::WriteOnly;
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, path, errorString, !writing,
                                   writing ? Private::Use::Write : Private::Use::Read)
                || (writing && Private::isLinkForServer(*access, path, errorString))) {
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
    if (writing) {
        QByteArray name;
        const Descriptor parent = d->openParent(path, &name, errorString, Private::Use::Write);
        if (!parent.isValid())
            return false;
        opened = Descriptor(::openat(parent.get(), name.constData(), flags | O_NOFOLLOW | O_CLOEXEC,
                                     toMode(permissions)));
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
        *errorString = translated("\"%1\" is not a regular file.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    // Truncated only once it is known to be a regular file.
    const bool truncate = (mode & QIODevice::Truncate)
        || (writing && !(mode & (QIODevice::ReadOnly | QIODevice::Append | QIODevice::NewOnly)));
    if ((truncate && ::ftruncate(opened.get(), 0) != 0)
            || ::fcntl(opened.get(), F_SETFL, ::fcntl(opened.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        *errorString = d->reason(errno);
        return false;
    }
    file->setFileName(path);
    if (file->open(opened.get(), (mode & (QIODevice::ReadWrite | QIODevice::Append)) | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        opened.release();
        return true;
    }
    *errorString = file->errorString();
    return false;
}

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
    const std::shared_ptr<ConfinedDirectory> other = isPathInside(cleanAbsolutePath(source), d->path)
        ? nullptr : forPath(source);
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
    if (!from->openFile(&input, source, QIODevice::ReadOnly, {}, errorString) || ::fstat(input.handle(), &status) != 0
            || !openFile(&output, path, QIODevice::WriteOnly | QIODevice::NewOnly,
                         QFileDevice::ReadOwner | QFileDevice::WriteOwner, errorString)) {
        return false;
    }
    if (!sourceIdentity.isEmpty() && !from->isOwnFile(input.handle(), sourceIdentity)) {
        output.close();
        QString ignored;
        removeFile(path, &ignored);
        *errorString = translated("\"%1\" has changed since it was written.").arg(QDir::toNativeSeparators(source));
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
    const EntryOwnership given = ownership.isOfSource() ? EntryOwnership(status) : ownership;
    if (error == 0 && given.isValid() && !given.applyTo(output.handle(), path, &reason))
        error = EPERM;
    else if (error == 0 && !given.isValid() && ::fchmod(output.handle(), status.st_mode & 0777) != 0)
        error = errno;
    output.close();
    if (error == 0)
        return true;
    *errorString = reason.isEmpty() ? d->reason(error) : reason;
    QString ignored;
    removeFile(path, &ignored);
    return false;
}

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
        if (!d->isBeneathForServer(*access, path, errorString, false, Private::Use::Write))
            return false;
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        if (engine->open(QIODevice::WriteOnly | QIODevice::NewOnly, std::nullopt))
            return engine->close();
        *errorString = engine->errorString();
        return false;
    }

    return d->atParent(path, errorString, [](int parent, const char *name) {
        const Descriptor created(::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                          S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH));
        return created.isValid();
    });
}

bool ConfinedDirectory::appendToFile(const QString &path, const QByteArray &data,
    QFileDevice::Permissions permissions, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, path, errorString, false, Private::Use::Write)
                || Private::isLinkForServer(*access, path, errorString)) {
            return false;
        }
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        if (!engine->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, permissions)) {
            *errorString = engine->errorString();
            return false;
        }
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
        return engine->close() && complete;
    }

    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, errorString, Private::Use::Write);
    if (!parent.isValid())
        return false;
    const Descriptor file(::openat(parent.get(), name.constData(),
                                   O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                   toMode(permissions)));
    // Only a regular file: a FIFO or device at the path is never written (a
    // FIFO without a reader does not even open).
    struct stat status {};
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
        const ssize_t count = ::write(file.get(), data.constData() + written, size_t(data.size() - written));
        if (count > 0)
            written += count;
        else if (count == 0 || errno != EINTR)
            error = count < 0 ? errno : EIO;
    }
    if (error == 0) {
        ::fchmod(file.get(), toMode(permissions));
        return true;
    }
    *errorString = d->reason(error);
    // A cut-off append goes again, so that a later try does not follow it.
    ::ftruncate(file.get(), status.st_size);
    return false;
}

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
    return false;
}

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
    bool written = ownership.isValid() ? ownership.applyTo(file.handle(), path, errorString)
                                       : ::fchmod(file.handle(), toMode(permissions)) == 0;
    if (!written && !ownership.isValid())
        *errorString = d->reason(errno);
    try {
        written = written && blockingWrite(&file, data) == data.size();
    } catch (const Error &error) {
        *errorString = error.message();
        written = false;
    }
    if (written && ::fdatasync(file.handle()) != 0) {
        *errorString = d->reason(errno);
        written = false;
    }
    file.close();
    if (written && ::renameat(parent.get(), temporary.constData(), parent.get(), name.constData()) != 0) {
        *errorString = d->reason(errno);
        written = false;
    }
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

    const unsigned int flags = mode == RenameMode::Replace ? 0 : RENAME_NOREPLACE;
    return d->atParents(*source.d, from, path, errorString, [flags](int fromParent, const char *fromName,
                                                                    int toParent, const char *toName) {
        return ::renameat2(fromParent, fromName, toParent, toName, flags) == 0;
    });
}

bool ConfinedDirectory::createSymbolicLink(const QByteArray &text, const QString &path, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess())
        return d->isBeneathForServer(*access, path, errorString, false, Private::Use::Write)
            && Karvo::createSymbolicLink(text, path, errorString);

    return d->atParent(path, errorString, [&text](int parent, const char *name) {
        return ::symlinkat(text.constData(), parent, name) == 0;
    });
}

QString ConfinedDirectory::symbolicLinkTarget(const QString &path, QString *errorString) const
{
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : d->path + QLatin1Char('/') + path);
    const QString text = QFile::decodeName(symbolicLinkText(clean, errorString));
    if (text.isEmpty())
        return QString();
    return QDir::cleanPath(QDir::isAbsolutePath(text) ? text : QFileInfo(clean).path() + QLatin1Char('/') + text);
}

QByteArray ConfinedDirectory::symbolicLinkText(const QString &path, QString *errorString, bool ownOnly) const
{
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : d->path + QLatin1Char('/') + path);
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, clean, errorString) || (ownOnly && !isOwnEntry(clean, QString())))
            return QByteArray();
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(clean);
        if (engine->fileFlags(QAbstractFileEngine::LinkType) & QAbstractFileEngine::LinkType)
            return QFile::encodeName(engine->fileName(QAbstractFileEngine::AbsoluteLinkTarget));
        return QByteArray();
    }

    QByteArray name;
    const Descriptor parent = d->openParent(clean, &name, errorString);
    if (!parent.isValid())
        return QByteArray();
    struct stat status {};
    const Descriptor entry = openEntry(parent.get(), name.constData(), &status);
    if (entry.isValid() && !S_ISLNK(status.st_mode))
        errno = EINVAL;
    const QByteArray text = entry.isValid() && S_ISLNK(status.st_mode) ? linkText(entry.get()) : QByteArray();
    if (text.isNull()) {
        *errorString = d->reason(errno);
        return QByteArray();
    }
    if (ownOnly && !d->isOwnUser(status.st_uid)) {
        *errorString = d->reason(EACCES);
        return QByteArray();
    }
    return text;
}

bool ConfinedDirectory::link(const QString &from, const QString &to, QString *errorString) const
{
    if (activeFileAccess()) {
        // The server makes symbolic links only.
        *errorString = qt_error_string(ENOTSUP);
        return false;
    }

    return d->atParents(*d, from, to, errorString, [](int fromParent, const char *fromName, int toParent,
                                                      const char *toName) {
        return ::linkat(fromParent, fromName, toParent, toName, 0) == 0;
    });
}

bool ConfinedDirectory::removeFile(const QString &path, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, path, errorString, false, Private::Use::Write))
            return false;
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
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
    if (!parent.isValid())
        return errno == ENOENT;
    if (::unlinkat(parent.get(), name.constData(), 0) == 0 || errno == ENOENT)
        return true;
    *errorString = d->reason(errno);
    return false;
}

bool ConfinedDirectory::makeDirectory(const QString &path, QString *errorString, bool withParents) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        // The folder itself is passed to write below it.
        return d->isBeneathForServer(*access, path, errorString, true, Private::Use::Write)
            && createDirectory(path, errorString, withParents);
    }

    if (!withParents) {
        return d->atParent(path, errorString, [](int parent, const char *name) {
            return ::mkdirat(parent, name, 0777) == 0;
        });
    }

    QByteArray relativePath;
    if (!d->relative(path, &relativePath, errorString))
        return false;
    QByteArray level;
    const QList<QByteArray> names = pathComponents(relativePath);
    const bool judged = ::geteuid() == 0;
    for (const QByteArray &name : names) {
        level += level.isEmpty() ? name : '/' + name;
        OthersFolder others;
        if (openBeneath(d->directory.get(), d->realPath, level, O_PATH | O_DIRECTORY, d->user,
                        judged ? &others : nullptr).isValid()) {
            continue;
        }
        if (!others.path.isEmpty()) {
            *errorString = d->othersFolderRefusal(QFile::decodeName(others.path), others.owner);
            return false;
        }
        QByteArray made;
        const Descriptor parent = errno == ENOENT
            ? d->openParent(QFile::decodeName(level), &made, errorString, Private::Use::Write) : Descriptor();
        if (!parent.isValid()) {
            if (errorString->isEmpty())
                *errorString = d->reason(errno);
            return false;
        }
        if (::mkdirat(parent.get(), made.constData(), 0777) != 0 && errno != EEXIST) {
            *errorString = d->reason(errno);
            return false;
        }
    }
    return true;
}

bool ConfinedDirectory::makeDirectoryAs(const QString &path, const EntryOwnership &ownership,
    QString *errorString) const
{
    if (activeFileAccess() || !ownership.isValid())
        return makeDirectory(path, errorString, false);

    // Closed to others until it has its owner and mode; only the folder made
    // here, still empty, gets them.
    return d->atParent(path, errorString, [&](int parent, const char *name) {
        if (::mkdirat(parent, name, 0700) != 0)
            return false;
        const Descriptor made(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (!made.isValid() || ::fstat(made.get(), &status) != 0)
            return false;
        if (status.st_uid != ::geteuid() || status.st_nlink != 2) {
            errno = EEXIST;
            return false;
        }
        QString reason;
        return ownership.applyTo(made.get(), path, &reason);
    });
}

bool ConfinedDirectory::removeEmptyDirectory(const QString &path, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        return d->isBeneathForServer(*access, path, errorString, false, Private::Use::Write)
            && Karvo::removeEmptyDirectory(path, errorString);
    }

    return d->atParent(path, errorString, [](int parent, const char *name) {
        return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
    });
}

bool ConfinedDirectory::setPermissions(const QString &path, QFileDevice::Permissions permissions,
    QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, path, errorString, false, Private::Use::Write)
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

    return setMode(path, toMode(permissions), errorString);
}

bool ConfinedDirectory::setMode(const QString &path, mode_t mode, QString *errorString) const
{
    if (activeFileAccess()) {
        *errorString = qt_error_string(ENOTSUP);
        return false;
    }

    // Never through a link: the C library refuses one here.
    if (d->atParent(path, errorString, [mode](int parent, const char *name) {
            return ::fchmodat(parent, name, mode, AT_SYMLINK_NOFOLLOW) == 0;
        })) {
        return true;
    }
    if (errno == EOPNOTSUPP)
        *errorString = Private::linkRefusal(path);
    return false;
}

bool ConfinedDirectory::removeTree(const QString &path, bool removeFiles, const FailureHandler &onFailure) const
{
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : d->path + QLatin1Char('/') + path);
    // Beneath the installation only its own entries go.
    std::shared_ptr<ConfinedDirectory> installation;
    {
        const QMutexLocker locker(&sInstallationMutex);
        installation = sInstallation;
    }
    OwnTest isOwn;
    if (installation) {
        isOwn = [installation](const QString &entry) {
            return entry == installation->path() || !isPathInside(entry, installation->path())
                || installation->isOwnEntry(entry, QString());
        };
    }
    QString reason;
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, clean, &reason, false, Private::Use::Write)) {
            onFailure(RemovalFailure::Directory, clean, reason);
            return false;
        }
        ServerTree tree(*access, clean);
        const QFileInfo info(clean);
        return d->removeTree(tree, info.path(), QFile::encodeName(info.fileName()), clean, removeFiles, onFailure,
                             isOwn);
    }

    QByteArray name;
    const Descriptor parent = d->openParent(clean, &name, &reason, Private::Use::Write);
    if (!parent.isValid()) {
        if (errno == ENOENT)
            return true;
        onFailure(RemovalFailure::Directory, clean, reason);
        return false;
    }
    DescriptorTree tree;
    return d->removeTree(tree, parent, name, clean, removeFiles, onFailure, isOwn);
}

} // namespace Karvo
