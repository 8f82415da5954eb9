#include "ownershipcheck.h"

#include "descriptor.h"
#include "pathbeneath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace Karvo {

namespace {

constexpr int MaxLinkHops = 40;

// The path's components without empty ones and ".".
QStringList pathComponents(const QString &path)
{
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    return parts;
}

bool isInside(const QByteArray &path, const QByteArray &dir)
{
    return dir == "/" || path == dir || path.startsWith(dir + '/');
}

QByteArray joinedPath(const QByteArray &dir, const QByteArray &name)
{
    return (dir == "/" ? dir : dir + '/') + name;
}

// A user's or group's name from its entry, else its number.
template<typename Entry, typename Id>
QString idName(Id id, int (*lookup)(Id, Entry *, char *, size_t, Entry **), char *Entry::*name)
{
    Entry entry;
    Entry *found = nullptr;
    char buffer[4096];
    if (lookup(id, &entry, buffer, sizeof(buffer), &found) == 0 && found)
        return QString::fromLocal8Bit(found->*name);
    return QString::number(id);
}

QString groupText(gid_t id)
{
    return OwnershipCheck::tr("group %1").arg(idName<group>(id, &::getgrgid_r, &group::gr_name));
}

// Whether a user other than root belongs to root's group: a member in its
// entry, or an account whose group it is. An entry too large to read counts
// as one with other members. The accounts are read one at a time from a list
// the process shares, so one reader at a time.
bool rootGroupHasOtherMembers()
{
    static std::mutex accountsMutex;
    const std::lock_guard<std::mutex> lock(accountsMutex);
    std::vector<char> buffer(16384);
    struct group groupEntry;
    struct group *rootGroup = nullptr;
    const int groupResult = ::getgrgid_r(0, &groupEntry, buffer.data(), buffer.size(), &rootGroup);
    if (groupResult == ERANGE)
        return true;
    if (groupResult == 0 && rootGroup) {
        for (char **member = rootGroup->gr_mem; *member; ++member) {
            passwd account;
            passwd *found = nullptr;
            char accountBuffer[4096];
            if (::getpwnam_r(*member, &account, accountBuffer, sizeof(accountBuffer), &found) != 0
                    || !found || found->pw_uid != 0) {
                return true;
            }
        }
    }
    bool other = false;
    ::setpwent();
    passwd account;
    passwd *found = nullptr;
    int result = 0;
    while (!other && (result = ::getpwent_r(&account, buffer.data(), buffer.size(), &found)) == 0)
        other = found->pw_gid == 0 && found->pw_uid != 0;
    ::endpwent();
    return other || result == ERANGE;
}

// A level by its path, or by a descriptor open on it where there is one.
struct Level
{
    QByteArray path;
    int descriptor = -1;
};

// Who, besides root and user, can write in a folder through its group or an
// entry of its access ACL, empty when no one. A named entry and the owning
// group write only where the ACL's mask lets them; root's own group counts
// as root while root alone belongs to it.
QString groupOrAclWriter(const Level &level, const struct stat &folder, uid_t user)
{
    const auto otherGroup = [](gid_t id) {
        return id != 0 || rootGroupHasOtherMembers();
    };
    // With an extended ACL, the group bits of the mode are its mask's.
    if (!(folder.st_mode & S_IWGRP))
        return QString();
    std::unique_ptr<std::remove_pointer_t<acl_t>, int (*)(void *)> acl(nullptr, &::acl_free);
    if (level.descriptor >= 0) {
        if (::acl_extended_fd(level.descriptor) == 1)
            acl.reset(::acl_get_fd(level.descriptor));
    } else if (::acl_extended_file_nofollow(level.path.constData()) == 1) {
        acl.reset(::acl_get_file(level.path.constData(), ACL_TYPE_ACCESS));
    }
    if (!acl)
        return otherGroup(folder.st_gid) ? groupText(folder.st_gid) : QString();

    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl.get(), which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t permissions;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &permissions) != 0
                || ::acl_get_perm(permissions, ACL_WRITE) != 1) {
            continue;
        }
        if (tag == ACL_GROUP_OBJ && otherGroup(folder.st_gid))
            return groupText(folder.st_gid);
        if (tag != ACL_USER && tag != ACL_GROUP)
            continue;
        void *qualifier = ::acl_get_qualifier(entry);
        if (!qualifier)
            continue;
        const id_t id = *static_cast<id_t *>(qualifier);
        ::acl_free(qualifier);
        if (tag == ACL_USER && id != 0 && id != user)
            return OwnershipCheck::userText(id);
        if (tag == ACL_GROUP && otherGroup(id))
            return groupText(id);
    }
    return QString();
}

// Who, besides root and user, can change a level on the way to what is
// written with administrator rights: its owner, and for a folder anyone who
// may write in it, by its mode or its access ACL. A sticky folder's writers
// are excused when asked: they cannot replace what root or user owns in it,
// and every level below is checked too. A text such as "user nobody",
// "group staff" or "every user"; empty when no one else can.
QString otherUserWhoCanChange(const Level &level, const struct stat &status, uid_t user,
                              bool stickyExcused)
{
    if (status.st_uid != 0 && status.st_uid != user)
        return OwnershipCheck::userText(status.st_uid);
    if (!S_ISDIR(status.st_mode) || (stickyExcused && (status.st_mode & S_ISVTX)))
        return QString();
    if (status.st_mode & S_IWOTH)
        return OwnershipCheck::tr("every user");
    return groupOrAclWriter(level, status, user);
}

QString refusalText(const QString &dirPath, const QString &folder, const QString &changer)
{
    return OwnershipCheck::tr("Cannot install into \"%1\": \"%2\" can be changed by %3.")
        .arg(QDir::toNativeSeparators(dirPath), QDir::toNativeSeparators(folder), changer);
}

QString creationError(const QString &folder, int error)
{
    return OwnershipCheck::tr("Cannot create directory \"%1\": %2")
        .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(error)));
}


} // namespace

OwnershipCheck::LevelCheck OwnershipCheck::checkLevels(const QByteArray &canonicalDir,
    const QString &path, bool includeLast, const std::optional<LevelOwners> &owners)
{
    const QStringList parts = pathComponents(path);
    // "x/" and "x/." pass through x even when they name no directory.
    const QString last = path.section(QLatin1Char('/'), -1);
    const bool throughLast = includeLast || last.isEmpty() || last == QLatin1String(".");
    const qsizetype levels = throughLast ? parts.size() : parts.size() - 1;
    QByteArray current = canonicalDir;
    int hops = 0;
    for (qsizetype i = 0; i < levels; ++i) {
        const auto unresolved = [&](int error) {
            return LevelCheck { QStringList(parts.mid(0, i + 1)).join(QLatin1Char('/')), error };
        };
        std::deque<QByteArray> pending { QFile::encodeName(parts.at(i)) };
        bool inLinkTarget = false;
        while (!pending.empty()) {
            const QByteArray component = pending.front();
            pending.pop_front();
            if (component.isEmpty() || component == ".")
                continue;
            if (component == "..") {
                current.truncate(qMax(current.lastIndexOf('/'), 1));
                continue;
            }
            const QByteArray candidate = joinedPath(current, component);
            // What the level is, whose, and where a link there leads are read
            // from the one entry opened here.
            struct stat status;
            const Descriptor entry = openEntry(AT_FDCWD, candidate.constData(), &status);
            if (!entry.isValid()) {
                const int error = errno;
                if (error == ENOENT && !inLinkTarget)
                    return LevelCheck();
                // The last component of a link's target may name what is made next.
                if (error == ENOENT && pending.empty()) {
                    current = candidate;
                    continue;
                }
                return unresolved(error);
            }
            if (owners && (S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode))
                    && isInside(candidate, canonicalDir)) {
                const bool last = i == levels - 1 && pending.empty();
                const QString changer = otherUserWhoCanChange(Level { candidate }, status,
                    owners->user, owners->stickyExcused && !last);
                const bool ownFolder = S_ISDIR(status.st_mode)
                    && (status.st_uid == 0 || status.st_uid == owners->user);
                if (!changer.isEmpty() && owners->openReported && ownFolder && candidate != canonicalDir)
                    return LevelCheck { QFile::decodeName(candidate), 0, QString(), true };
                if (!changer.isEmpty())
                    return LevelCheck { QFile::decodeName(candidate), 0, changer };
            }
            if (!S_ISLNK(status.st_mode)) {
                if (!S_ISDIR(status.st_mode)) {
                    if (!inLinkTarget)
                        return LevelCheck();
                    if (!pending.empty())
                        return unresolved(ENOTDIR);
                }
                current = candidate;
                continue;
            }
            if (++hops > MaxLinkHops)
                return unresolved(ELOOP);
            const QByteArray target = linkText(entry.get());
            if (target.isNull())
                return unresolved(errno);
            if (target.startsWith('/'))
                current = "/";
            const QList<QByteArray> targetParts = target.split('/');
            pending.insert(pending.begin(), targetParts.cbegin(), targetParts.cend());
            inLinkTarget = true;
        }
        if (!isInside(current, canonicalDir))
            return LevelCheck { QStringList(parts.mid(0, i + 1)).join(QLatin1Char('/')), 0 };
    }
    return LevelCheck();
}

QString OwnershipCheck::administeredTargetError(const QString &dirPath, uid_t user)
{
    if (::geteuid() != 0)
        return QString();
    struct stat root;
    QString folder = QStringLiteral("/");
    QString changer = ::lstat("/", &root) == 0
        ? otherUserWhoCanChange(Level { QByteArrayLiteral("/") }, root, user, true) : QString();
    if (changer.isEmpty()) {
        const QString absolute = QFileInfo(dirPath).absoluteFilePath();
        const LevelCheck check = checkLevels("/", absolute.mid(1), true, LevelOwners { user, true });
        folder = check.level;
        changer = check.changer;
    }
    return changer.isEmpty() ? QString() : refusalText(dirPath, folder, changer);
}

QString OwnershipCheck::createTarget(const QString &dirPath, uid_t user)
{
    if (::geteuid() != 0)
        return QString();
    // The levels missing before the check; whatever stands at one of them
    // later is judged once it is open.
    QString existing = QDir::cleanPath(QFileInfo(dirPath).absoluteFilePath());
    QStringList missing;
    struct stat status;
    while (existing != QLatin1String("/")
           && ::lstat(QFile::encodeName(existing).constData(), &status) != 0) {
        if (errno != ENOENT)
            return creationError(existing, errno);
        missing.prepend(existing.section(QLatin1Char('/'), -1));
        existing = existing.section(QLatin1Char('/'), 0, -2);
        if (existing.isEmpty())
            existing = QStringLiteral("/");
    }
    const QString refusal = administeredTargetError(dirPath, user);
    if (!refusal.isEmpty() || missing.isEmpty())
        return refusal;

    // No one else can change the levels that exist, so their path leads
    // where it was checked.
    Descriptor parent(::open(QFile::encodeName(existing).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        return creationError(existing, errno);
    QString level = existing;
    for (const QString &name : std::as_const(missing)) {
        level = QDir::cleanPath(level + QLatin1Char('/') + name);
        const QByteArray encoded = QFile::encodeName(name);
        if (::mkdirat(parent.get(), encoded.constData(), 0755) != 0 && errno != EEXIST)
            return creationError(level, errno);
        const int made = ::openat(parent.get(), encoded.constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (made < 0) {
            // Another user's link or file took the level's place.
            const int error = errno;
            if (::fstatat(parent.get(), encoded.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
                    && status.st_uid != 0 && status.st_uid != user) {
                return refusalText(dirPath, level, userText(status.st_uid));
            }
            return creationError(level, error);
        }
        parent = Descriptor(made);
        if (::fstat(parent.get(), &status) != 0)
            return creationError(level, errno);
        const QString changer = otherUserWhoCanChange(Level { QFile::encodeName(level), parent.get() },
                                                      status, user, false);
        if (!changer.isEmpty())
            return refusalText(dirPath, level, changer);
    }
    return QString();
}

QString OwnershipCheck::userText(uid_t user)
{
    return tr("user %1").arg(idName<passwd>(user, &::getpwuid_r, &passwd::pw_name));
}

bool OwnershipCheck::mayFollowLink(int folder, uid_t owner, uid_t user)
{
    if (owner == 0 || owner == user)
        return true;
    struct stat status;
    if (::fstat(folder, &status) != 0)
        return false;
    // An O_PATH descriptor reads no ACL; without one, group write alone
    // counts as another user's.
    const Descriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.get() < 0 && (status.st_mode & S_IWGRP))
        return false;
    const Level level { "/proc/self/fd/" + QByteArray::number(readable.get()), readable.get() };
    return otherUserWhoCanChange(level, status, user, false).isEmpty();
}

bool OwnershipCheck::mayFollowLinkAt(const QByteArray &linkPath, uid_t user)
{
    const qsizetype slash = linkPath.lastIndexOf('/');
    const QByteArray folderPath = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : linkPath.left(slash);
    const Descriptor folder(::open(folderPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return false;
    // A link that cannot be examined counts as another user's.
    struct stat link;
    const bool known = ::fstatat(folder.get(), linkPath.mid(slash + 1).constData(), &link, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(link.st_mode);
    return mayFollowLink(folder.get(), known ? link.st_uid : uid_t(-1), user);
}

} // namespace Karvo
