/*
 * Sends file operations one of two ways. Where isPeers() holds, asPeer() runs the base class's
 * method under the peer's identity; elsewhere directoryFor() picks the root to resolve beneath,
 * and a ConfinedDirectory does the work. Plain reads outside the installation and mode changes on
 * an open file go straight to the base class. Where a ConfinedDirectory refuses, failed() records
 * the error and the reason in the engine.
 */
#include "confinedfileengine.h"

#include "filesystemidentity.h"

#include <common/confinement/confineddirectory.h>
#include <common/fileutils.h>

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Karvo {

ConfinedFileEngine::ConfinedFileEngine(const QString &installation, uid_t user, uid_t peer, gid_t peerGroup)
    : m_installation(installation.isEmpty() ? QString() : QDir::cleanPath(installation))
    , m_user(user)
    , m_peer(peer)
    , m_peerGroup(peerGroup)
{
}

ConfinedFileEngine::~ConfinedFileEngine() = default;

bool ConfinedFileEngine::isInInstallation(const QString &path) const
{
    const QString clean = QDir::cleanPath(path);
    // The installation's directory itself counts as outside, so directoryFor() resolves it beneath
    // the file system's root.
    return clean != m_installation && isPathInside(clean, m_installation);
}

// Decided by name: acting as the peer never does more than the peer could,
// and a level that is the peer's by now makes the other way fail.
bool ConfinedFileEngine::isPeers(const QString &path) const
{
    // A peer that is root, or has no user id (-1), leaves no lesser identity to act under.
    if (m_peer == 0 || m_peer == uid_t(-1) || isInInstallation(path))
        return false;
    const QByteArray clean = QFile::encodeName(QDir::cleanPath(path));
    // Levels are judged from the top down: for "/home/u/a" these are "/home", "/home/u" and, once
    // slash is -1, the whole path. The first level owned by the peer decides, so a file yet to be
    // made in the peer's folder counts as the peer's. A level that cannot be examined before that
    // ends the search with false. lstat() judges a link by the link's own owner.
    for (qsizetype slash = clean.indexOf('/', 1); ; slash = clean.indexOf('/', slash + 1)) {
        struct stat status {};
        if (::lstat((slash < 0 ? clean : clean.left(slash)).constData(), &status) != 0)
            return false;
        if (status.st_uid == m_peer)
            return true;
        if (slash < 0)
            return false;
    }
}

bool ConfinedFileEngine::asPeer(const std::function<bool()> &call) const
{
    // Lives until call() has returned, so the work has to be finished inside it; the destructor
    // then gives the thread its identity back.
    const FileSystemIdentity identity(m_peer, m_peerGroup);
    if (!identity.isValid())
        return failed(QFile::PermissionsError, qt_error_string(errno));
    return call();
}

std::shared_ptr<ConfinedDirectory> ConfinedFileEngine::directoryFor(const QString &path) const
{
    return std::make_shared<ConfinedDirectory>(isInInstallation(path) ? m_installation : QDir::rootPath(), m_user);
}

bool ConfinedFileEngine::failed(QFile::FileError error, const QString &reason) const
{
    // mkdir() and rmdir() are const in the base class, yet have to record their error.
    const_cast<ConfinedFileEngine *>(this)->setError(error, reason);
    return false;
}

// A file opened for writing, or for reading in the installation, is opened
// beneath, and handed to the toolkit's engine as the descriptor judged.
bool ConfinedFileEngine::open(QIODevice::OpenMode openMode, std::optional<QFile::Permissions> permissions)
{
    const QString path = fileName(DefaultName);
    if (isPeers(path))
        return asPeer([&] { return QFSFileEngine::open(openMode, permissions); });
    // ReadWrite contains WriteOnly, so a file opened for both does not take this way.
    if (!(openMode & QIODevice::WriteOnly) && !isInInstallation(path))
        return QFSFileEngine::open(openMode, permissions);
    QFile file;
    QString reason;
    const QFile::Permissions created = permissions.value_or(QFile::ReadOwner | QFile::WriteOwner
        | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther);
    if (!directoryFor(path)->openFile(&file, path, openMode, created, &reason))
        return failed(QFile::OpenError, reason);
    // file closes its own descriptor when this method returns, so the engine gets a duplicate,
    // which shares the file offset and is not inherited across exec.
    const int descriptor = ::fcntl(file.handle(), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
        return failed(QFile::ResourceError, qt_error_string(errno));
    // The toolkit's engine forgets the name of a file it is handed.
    QFileSystemEntry &entry = static_cast<QFSFileEnginePrivate *>(d_ptr.data())->fileEntry;
    const QFileSystemEntry named = entry;
    if (!QFSFileEngine::open(openMode, descriptor, QFile::AutoCloseHandle)) {
        // AutoCloseHandle makes the engine close a descriptor it holds, so only one it did not
        // keep is closed here. Closing it in both places could hit an unrelated file that got the
        // same number.
        if (handle() != descriptor)
            ::close(descriptor);
        return false;
    }
    entry = named;
    return true;
}

bool ConfinedFileEngine::remove()
{
    const QString path = fileName(DefaultName);
    if (isPeers(path))
        return asPeer([this] { return QFSFileEngine::remove(); });
    const std::shared_ptr<ConfinedDirectory> directory = directoryFor(path);
    QString reason;
    if (directory->entryType(path) == ConfinedDirectory::EntryType::None)
        return failed(QFile::RemoveError, qt_error_string(ENOENT));
    return directory->removeFile(path, &reason) || failed(QFile::RemoveError, reason);
}

// A copy into the peer's folders reads as the peer too; any other reads as
// a root process that runs a step itself reads.
bool ConfinedFileEngine::copy(const QString &newName)
{
    const QString path = fileName(DefaultName);
    QString reason;
    // The destination alone picks the way. Reading the source under the peer's identity keeps the
    // peer from getting a copy of a file it could not read itself.
    if (isPeers(newName)) {
        return asPeer([&] {
            QFile source(path);
            return source.copy(newName) || failed(QFile::CopyError, source.errorString());
        });
    }
    return directoryFor(newName)->copyFile(path, newName, &reason) || failed(QFile::CopyError, reason);
}

bool ConfinedFileEngine::renameTo(const QString &newName, bool replace)
{
    const QString path = fileName(DefaultName);
    // Both names have to be the peer's: moving "/home/u/a" into the installation may need rights
    // the peer lacks, so that goes through two ConfinedDirectory objects, one for each end.
    if (isPeers(path) && isPeers(newName)) {
        return asPeer([&] {
            return replace ? QFSFileEngine::renameOverwrite(newName) : QFSFileEngine::rename(newName);
        });
    }
    QString reason;
    if (directoryFor(newName)->renameFrom(*directoryFor(path), path, newName, &reason,
            replace ? ConfinedDirectory::RenameMode::Replace : ConfinedDirectory::RenameMode::NoReplace)) {
        return true;
    }
    return failed(QFile::RenameError, reason);
}

bool ConfinedFileEngine::rename(const QString &newName)
{
    return renameTo(newName, false);
}

bool ConfinedFileEngine::renameOverwrite(const QString &newName)
{
    return renameTo(newName, true);
}

// A symbolic link at newName that holds this engine's name.
bool ConfinedFileEngine::link(const QString &newName)
{
    if (isPeers(newName))
        return asPeer([&] { return QFSFileEngine::link(newName); });
    QString reason;
    return directoryFor(newName)->createSymbolicLink(QFile::encodeName(fileName(DefaultName)), newName, &reason)
        || failed(QFile::RenameError, reason);
}

bool ConfinedFileEngine::mkdir(const QString &dirName, bool createParentDirectories,
    std::optional<QFile::Permissions> permissions) const
{
    if (isPeers(dirName))
        return asPeer([&] { return QFSFileEngine::mkdir(dirName, createParentDirectories, permissions); });
    const std::shared_ptr<ConfinedDirectory> directory = directoryFor(dirName);
    QString reason;
    // Permissions are set once the folder stands, on dirName alone and not on parents made with
    // it.
    if (!directory->makeDirectory(dirName, &reason, createParentDirectories)
            || (permissions && !directory->setPermissions(dirName, *permissions, &reason))) {
        return failed(QFile::UnspecifiedError, reason);
    }
    return true;
}

bool ConfinedFileEngine::rmdir(const QString &dirName, bool recurseParentDirectories) const
{
    if (isPeers(dirName))
        return asPeer([&] { return QFSFileEngine::rmdir(dirName, recurseParentDirectories); });
    QString reason;
    if (!directoryFor(dirName)->removeEmptyDirectory(dirName, &reason))
        return failed(QFile::UnspecifiedError, reason);
    if (!recurseParentDirectories)
        return true;
    // Failing to remove a parent ends the climb but is no error, since dirName itself is gone.
    // Each parent gets its own root: with the installation at "/opt/app", "/opt/app/a" is removed
    // beneath it, but "/opt/app" and "/opt" beneath "/".
    for (QString parent = QFileInfo(QDir::cleanPath(dirName)).path(); parent != QDir::rootPath();
         parent = QFileInfo(parent).path()) {
        if (!directoryFor(parent)->removeEmptyDirectory(parent, &reason))
            break;
    }
    return true;
}

// An open file gets the mode through its descriptor; any other entry through
// the one opened beneath.
bool ConfinedFileEngine::setPermissions(uint perms)
{
    if (handle() >= 0)
        return QFSFileEngine::setPermissions(perms);
    const QString path = fileName(DefaultName);
    if (isPeers(path))
        return asPeer([&] { return QFSFileEngine::setPermissions(perms); });
    QString reason;
    return directoryFor(path)->setPermissions(path, QFile::Permissions::fromInt(int(perms)), &reason)
        || failed(QFile::PermissionsError, reason);
}

} // namespace Karvo
