// ConfinedDirectory: what an entry is and whose, and the one rule by which
// an undo tells the installation's own entries from another user's.

#include "confineddirectory.h"

#include "confineddirectory_p.h"
#include "heldentries.h"
#include "pathbeneath.h"
#include "privilegedfileaccess.h"

#include <common/fileutils.h>

#include <QDir>
#include <QFileInfo>

#include <QtCore/private/qabstractfileengine_p.h>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace Karvo {

namespace {

// Device, inode, owner and, where the file system keeps it, birth time: an
// inode number freed and given to a new entry does not make it the same.
// owner, when given, gets the entry's owner, and found what was found.
QString identityAt(int folder, const char *name, int flags, std::optional<uid_t> *owner = nullptr,
                   struct statx *found = nullptr)
{
    struct statx status {};
    if (::statx(folder, name, flags | AT_STATX_DONT_SYNC,
                STATX_TYPE | STATX_NLINK | STATX_INO | STATX_UID | STATX_BTIME, &status) != 0) {
        return QString();
    }
    if (owner)
        *owner = status.stx_uid;
    if (found)
        *found = status;
    QString identity = QStringLiteral("%1:%2:%3:%4").arg(status.stx_dev_major).arg(status.stx_dev_minor)
        .arg(quint64(status.stx_ino)).arg(status.stx_uid);
    if (status.stx_mask & STATX_BTIME)
        identity += QStringLiteral(":%1.%2").arg(qint64(status.stx_btime.tv_sec)).arg(status.stx_btime.tv_nsec);
    return identity;
}

} // namespace

QString ConfinedDirectory::entryIdentity(const QString &path) const
{
    QString reason;
    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, &reason);
    return parent.isValid() ? identityAt(parent.get(), name.constData(), AT_SYMLINK_NOFOLLOW) : QString();
}

QString ConfinedDirectory::fileIdentity(int descriptor)
{
    return descriptor < 0 ? QString() : identityAt(descriptor, "", AT_EMPTY_PATH);
}

bool ConfinedDirectory::Private::isOwnUser(uid_t owner) const
{
    return owner == 0 || owner == user;
}

// An entry is the installation's own when it is the one recorded, or when
// root or the installation's owner owns it: a later step of the same
// installation may well have put a new one in its place. Nothing there is
// not, unless nothing was recorded.
bool ConfinedDirectory::Private::isOwn(const QString &found, std::optional<uid_t> owner, const QString &recorded) const
{
    if (found.isEmpty())
        return recorded.isEmpty();
    return found == recorded || (owner && isOwnUser(*owner));
}

uid_t ConfinedDirectory::Private::folderOwner() const
{
    struct stat status {};
    if (directory.isValid() && ::fstat(directory.get(), &status) == 0)
        return status.st_uid;
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        if (engine->fileFlags(QAbstractFileEngine::DirectoryType) & QAbstractFileEngine::DirectoryType)
            return engine->ownerId(QAbstractFileEngine::OwnerUser);
    }
    return 0;
}

bool ConfinedDirectory::Private::isOwnForServer(const PrivilegedFileAccess &access, const QString &path,
    const QString &identity) const
{
    QString reason;
    if (!isBeneathForServer(access, path, &reason))
        return false;
    const std::unique_ptr<QAbstractFileEngine> engine = access.createFileEngine();
    engine->setFileName(path);
    const QAbstractFileEngine::FileFlags flags
        = engine->fileFlags(QAbstractFileEngine::LinkType | QAbstractFileEngine::ExistsFlag);
    if (!(flags & (QAbstractFileEngine::LinkType | QAbstractFileEngine::ExistsFlag)))
        return identity.isEmpty();
    if (!(flags & QAbstractFileEngine::LinkType))
        return isOwnUser(engine->ownerId(QAbstractFileEngine::OwnerUser));
    // The server tells the owner of what a link leads to, not of the link: a
    // link is when no one else can change the folder that holds it.
    engine->setFileName(QFileInfo(path).path());
    const QAbstractFileEngine::FileFlags folder = engine->fileFlags(QAbstractFileEngine::DirectoryType
        | QAbstractFileEngine::WriteGroupPerm | QAbstractFileEngine::WriteOtherPerm);
    return (folder & QAbstractFileEngine::DirectoryType)
        && !(folder & (QAbstractFileEngine::WriteGroupPerm | QAbstractFileEngine::WriteOtherPerm))
        && isOwnUser(engine->ownerId(QAbstractFileEngine::OwnerUser));
}

bool ConfinedDirectory::isOwnEntry(const QString &path, const QString &identity) const
{
    const Place place = placeOf(path, identity);
    return place == Place::Empty ? identity.isEmpty() : place != Place::Others;
}

ConfinedDirectory::Place ConfinedDirectory::placeOf(const QString &path, const QString &identity) const
{
    const auto asLeft = [this, &path] {
        const bool held = HeldEntries::instance().isHeld(QDir::isAbsolutePath(path) ? path
                                                                                   : d->path + QLatin1Char('/') + path);
        return held ? Place::Shared : Place::AsLeft;
    };
    QString reason;
    QByteArray name;
    std::optional<uid_t> owner;
    struct statx status {};
    QString found;
    int error = ENOENT;
    const Descriptor parent = d->openParent(path, &name, &reason);
    if (!parent.isValid())
        error = errno;
    else if (found = identityAt(parent.get(), name.constData(), AT_SYMLINK_NOFOLLOW, &owner, &status); found.isEmpty())
        error = errno;
    // Where the client cannot look, the privileged server tells whose the
    // entry is, though not which one it is.
    const PrivilegedFileAccess *access = activeFileAccess();
    if (found.isEmpty() && error != ENOENT && access) {
        if (d->isOwnForServer(*access, path, QStringLiteral("-")))
            return asLeft();
        return entryType(path) == EntryType::None ? Place::Empty : Place::Others;
    }
    // A way there that another user's link or folder blocks is theirs.
    const QString folder = QFileInfo(path).path();
    if (found.isEmpty() && error != ENOENT && folder != d->path && isPathInside(folder, d->path)
            && placeOf(folder, QString()) == Place::Others) {
        return Place::Others;
    }
    if (found.isEmpty())
        return Place::Empty;
    if (found == identity)
        return asLeft();
    if (!owner || !d->isOwnUser(*owner))
        return Place::Others;
    // Whoever could make another name of a file of root's in an open folder
    // may have put this one in the place of the step's.
    if (d->hasOthersName(parent.get(), status.stx_mode, status.stx_nlink))
        return Place::Others;
    return identity.isEmpty() ? asLeft() : Place::Refilled;
}

bool ConfinedDirectory::isOwnIdentity(const QString &identity) const
{
    bool known = false;
    const uint owner = identity.section(QLatin1Char(':'), 3, 3).toUInt(&known);
    return known && d->isOwnUser(owner);
}

bool ConfinedDirectory::isOwnFile(int descriptor, const QString &identity) const
{
    if (descriptor < 0 && activeFileAccess())
        return true;
    std::optional<uid_t> owner;
    const QString found = descriptor < 0 ? QString() : identityAt(descriptor, "", AT_EMPTY_PATH, &owner);
    return d->isOwn(found, owner, identity);
}

QString ConfinedDirectory::changeRefusal(const QString &path) const
{
    QString reason;
    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, &reason);
    struct stat status {};
    if (!parent.isValid() || !openEntry(parent.get(), name.constData(), &status).isValid())
        return QString();
    return d->changeRefusal(parent.get(), status, path);
}

std::optional<uid_t> ConfinedDirectory::entryOwner(const QString &path) const
{
    QString reason;
    QByteArray name;
    std::optional<uid_t> owner;
    const Descriptor parent = d->openParent(path, &name, &reason);
    if (parent.isValid())
        identityAt(parent.get(), name.constData(), AT_SYMLINK_NOFOLLOW, &owner);
    return owner;
}

QString ConfinedDirectory::othersEntryRefusal(const QString &path)
{
    return Private::translated("Cannot change \"%1\": it belongs to another user.")
        .arg(QDir::toNativeSeparators(path));
}

EntryOwnership ConfinedDirectory::entryOwnership(const QString &path) const
{
    if (activeFileAccess())
        return EntryOwnership();
    QString reason;
    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, &reason);
    struct stat status {};
    if (!parent.isValid() || ::fstatat(parent.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryOwnership();
    return EntryOwnership(status);
}

} // namespace Karvo
