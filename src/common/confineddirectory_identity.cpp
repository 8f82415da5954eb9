// ConfinedDirectory: what an entry is and whose, and the one rule by which
// an undo tells the installation's own entries from another user's.

#include "confineddirectory.h"

#include "confineddirectory_p.h"
#include "privilegedfileaccess.h"

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

namespace Karvo {

namespace {

// Device, inode, owner and, where the file system keeps it, birth time: an
// inode number freed and given to a new entry does not make it the same.
// owner, when given, gets the entry's owner.
QString identityAt(int folder, const char *name, int flags, std::optional<uid_t> *owner = nullptr)
{
    struct statx status {};
    if (::statx(folder, name, flags | AT_STATX_DONT_SYNC, STATX_INO | STATX_UID | STATX_BTIME, &status) != 0)
        return QString();
    if (owner)
        *owner = status.stx_uid;
    QString identity = QStringLiteral("%1:%2:%3:%4").arg(status.stx_dev_major).arg(status.stx_dev_minor)
        .arg(quint64(status.stx_ino)).arg(status.stx_uid);
    if (status.stx_mask & STATX_BTIME)
        identity += QStringLiteral(":%1.%2").arg(qint64(status.stx_btime.tv_sec)).arg(status.stx_btime.tv_nsec);
    return identity;
}

// An entry is the installation's own when it is the one recorded, or when
// root or the user the run works for owns it: a later step of the same
// installation may well have put a new one in its place. Nothing there is
// not, unless nothing was recorded.
bool isOwn(const QString &found, std::optional<uid_t> owner, const QString &recorded, uid_t user)
{
    if (found.isEmpty())
        return recorded.isEmpty();
    return found == recorded || (owner && (*owner == 0 || *owner == user));
}

} // namespace

QString ConfinedDirectory::entryIdentity(const QString &path) const
{
    if (activeFileAccess())
        return QString();
    QString reason;
    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, &reason);
    return parent.isValid() ? identityAt(parent.get(), name.constData(), AT_SYMLINK_NOFOLLOW) : QString();
}

QString ConfinedDirectory::fileIdentity(int descriptor)
{
    return descriptor < 0 ? QString() : identityAt(descriptor, "", AT_EMPTY_PATH);
}

bool ConfinedDirectory::isOwnEntry(const QString &path, const QString &identity) const
{
    if (activeFileAccess())
        return true;
    QString reason;
    QByteArray name;
    std::optional<uid_t> owner;
    const Descriptor parent = d->openParent(path, &name, &reason);
    const QString found = parent.isValid() ? identityAt(parent.get(), name.constData(), AT_SYMLINK_NOFOLLOW, &owner)
                                           : QString();
    return isOwn(found, owner, identity, d->user);
}

bool ConfinedDirectory::isOwnIdentity(const QString &identity) const
{
    bool known = false;
    const uint owner = identity.section(QLatin1Char(':'), 3, 3).toUInt(&known);
    return known && (owner == 0 || owner == d->user);
}

bool ConfinedDirectory::isOwnFile(int descriptor, const QString &identity) const
{
    if (descriptor < 0 && activeFileAccess())
        return true;
    std::optional<uid_t> owner;
    const QString found = descriptor < 0 ? QString() : identityAt(descriptor, "", AT_EMPTY_PATH, &owner);
    return isOwn(found, owner, identity, d->user);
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
