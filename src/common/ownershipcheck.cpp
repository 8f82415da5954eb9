#include "ownershipcheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>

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

// Who, besides root and user, can change a level with this status on the way
// to what is written with administrator rights: its owner, and for a folder
// anyone who may write in it (root's own group counts as root). A sticky
// folder's writers are excused when asked: they cannot replace what root or
// user owns in it, and every level below is checked too. A text such as
// "user nobody", "group staff" or "every user"; empty when no one else can.
QString otherUserWhoCanChange(const struct stat &level, uid_t user, bool stickyExcused)
{
    if (level.st_uid != 0 && level.st_uid != user) {
        return OwnershipCheck::tr("user %1")
            .arg(idName<passwd>(level.st_uid, &::getpwuid_r, &passwd::pw_name));
    }
    if (!S_ISDIR(level.st_mode) || (stickyExcused && (level.st_mode & S_ISVTX)))
        return QString();
    if (level.st_mode & S_IWOTH)
        return OwnershipCheck::tr("every user");
    if ((level.st_mode & S_IWGRP) && level.st_gid != 0) {
        return OwnershipCheck::tr("group %1")
            .arg(idName<group>(level.st_gid, &::getgrgid_r, &group::gr_name));
    }
    return QString();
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
            struct stat status;
            if (::lstat(candidate.constData(), &status) != 0) {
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
                const QString changer = otherUserWhoCanChange(status, owners->user,
                                                              owners->stickyExcused && !last);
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
            QByteArray target(PATH_MAX, Qt::Uninitialized);
            const ssize_t length = ::readlink(candidate.constData(), target.data(), size_t(target.size()));
            if (length < 0)
                return unresolved(errno);
            if (length >= target.size())
                return unresolved(ENAMETOOLONG);
            target.truncate(length);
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
    QString changer = ::lstat("/", &root) == 0 ? otherUserWhoCanChange(root, user, true) : QString();
    if (changer.isEmpty()) {
        const QString absolute = QFileInfo(dirPath).absoluteFilePath();
        const LevelCheck check = checkLevels("/", absolute.mid(1), true, LevelOwners { user, true });
        folder = check.level;
        changer = check.changer;
    }
    if (changer.isEmpty())
        return QString();
    return tr("Cannot install into \"%1\": \"%2\" can be changed by %3.")
        .arg(QDir::toNativeSeparators(dirPath), QDir::toNativeSeparators(folder), changer);
}

} // namespace Karvo
