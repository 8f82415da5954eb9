#include "pathbeneath.h"

#include <common/fileutils.h>
#include "ownershipcheck.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Karvo {

namespace {

constexpr int MaxLinkHops = 40;
constexpr int MaxRenameRetries = 64;

bool hasOpenat2()
{
    static const bool supported = [] {
        open_how how {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        const Descriptor root(int(::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how)));
        return root.isValid();
    }();
    return supported;
}

// The resolution openat2 makes with RESOLVE_BENEATH, one level at a time:
// no level is opened through a link, a link's text is resolved from where
// it stands, and neither ".." nor a link leaves root. An absolute link is
// followed only when it names a path in root (rootPath, where root is), and
// no link that another user could have put in its folder is followed. With
// othersFolder, no folder of another user is passed.
Descriptor walkBeneath(int root, const QByteArray &rootPath, const QByteArray &path, int flags, uid_t user,
                       OthersFolder *othersFolder)
{
    std::vector<Descriptor> levels;
    const auto current = [&levels, root] { return levels.empty() ? root : levels.back().get(); };
    QList<QByteArray> rest = pathComponents(path);
    int hops = 0;
    while (!rest.isEmpty()) {
        const QByteArray name = rest.takeFirst();
        if (name == "..") {
            if (levels.empty()) {
                errno = EXDEV;
                return Descriptor();
            }
            levels.pop_back();
            continue;
        }
        struct stat status {};
        Descriptor level = openEntry(current(), name.constData(), &status);
        if (!level.isValid())
            return Descriptor();
        if (S_ISLNK(status.st_mode)) {
            if (++hops > MaxLinkHops) {
                errno = ELOOP;
                return Descriptor();
            }
            if (!OwnershipCheck::mayFollowLink(current(), status.st_uid, user)) {
                errno = EACCES;
                return Descriptor();
            }
            QByteArray text = linkText(level.get());
            if (text.isNull())
                return Descriptor();
            if (text.startsWith('/')) {
                text = QFile::encodeName(QDir::cleanPath(QFile::decodeName(text)));
                const QString inside = QFile::decodeName(text);
                if (!isPathInside(inside, QFile::decodeName(rootPath))) {
                    errno = EXDEV;
                    return Descriptor();
                }
                levels.clear();
                text = text.mid(rootPath.size());
            }
            rest = pathComponents(text) + rest;
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            // A file at the end opens as a file, when the flags allow one.
            if (rest.isEmpty() && !(flags & O_DIRECTORY))
                return Descriptor(::openat(current(), name.constData(), flags | O_NOFOLLOW | O_CLOEXEC));
            errno = ENOTDIR;
            return Descriptor();
        }
        if (othersFolder && status.st_uid != 0 && status.st_uid != user) {
            *othersFolder = OthersFolder { descriptorPath(level.get()), status.st_uid };
            errno = EACCES;
            return Descriptor();
        }
        levels.push_back(std::move(level));
    }
    return Descriptor(::openat(current(), ".", flags | O_CLOEXEC));
}

} // namespace

QList<QByteArray> pathComponents(const QByteArray &path)
{
    QList<QByteArray> names = path.split('/');
    names.removeIf([](const QByteArray &name) { return name.isEmpty() || name == "."; });
    return names;
}

Descriptor openEntry(int folder, const char *name, struct stat *status)
{
    Descriptor entry(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.isValid() && ::fstat(entry.get(), status) != 0)
        return Descriptor();
    return entry;
}

QByteArray linkText(int entry)
{
    QByteArray text(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlinkat(entry, "", text.data(), size_t(text.size()));
    if (length < 0)
        return QByteArray();
    if (length >= text.size()) {
        errno = ENAMETOOLONG;
        return QByteArray();
    }
    text.truncate(int(length));
    return text;
}

QByteArray descriptorPath(int fd)
{
    QByteArray path(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(),
                                      path.data(), size_t(path.size()));
    return length > 0 && length < path.size() ? path.left(int(length)) : QByteArray();
}

// openat2 takes the way without links; one with links, whose folders and
// owners are judged, and absolute links that lead into root, are followed
// by the walk, as is every way whose folders' owners are judged.
Descriptor openBeneath(int root, const QByteArray &rootPath, const QByteArray &path, int flags, uid_t user,
                       OthersFolder *othersFolder)
{
    if (othersFolder || !hasOpenat2())
        return walkBeneath(root, rootPath, path, flags, user, othersFolder);
    open_how how {};
    how.flags = quint64(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
    const QByteArray relative = path.isEmpty() ? QByteArray(".") : path;
    // Another try only when a rename elsewhere raced a "..".
    for (int attempt = 0; attempt < MaxRenameRetries; ++attempt) {
        const int fd = int(::syscall(SYS_openat2, root, relative.constData(), &how, sizeof how));
        if (fd >= 0)
            return Descriptor(fd);
        if (errno == EXDEV || errno == ELOOP)
            return walkBeneath(root, rootPath, path, flags, user, nullptr);
        if (errno != EAGAIN)
            return Descriptor();
    }
    return Descriptor();
}

} // namespace Karvo
