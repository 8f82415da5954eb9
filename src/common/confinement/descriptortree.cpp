/*
 * Supplies the steps for removing a tree by descriptor: opening a folder from its parent, listing
 * it, telling whether it lies on another mount, and removing one entry. Names are resolved against
 * an open parent without following a link in the last level. setTop() has to come before
 * isOtherMount(), which compares with the mount recorded there.
 */
#include "descriptortree.h"

#include <QFile>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Karvo {

// The mount the descriptor's file lies on.
static quint64 mountId(int fd)
{
    struct statx status {};
    // The call can succeed without filling in the mount, so the mask is asked as well.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) == 0 && (status.stx_mask & STATX_MNT_ID))
        return status.stx_mnt_id;
    // Before Linux 5.8 only the descriptor's information names it.
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
    if (!info.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = info.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("mnt_id:"))
            return line.mid(7).trimmed().toULongLong();
    }
    return 0;
}

DescriptorTree::Folder DescriptorTree::open(const Folder &parent, const QByteArray &name, Opened *opened,
    QString *reason) const
{
    // O_NOFOLLOW and O_DIRECTORY make a link or a file fail with ELOOP or ENOTDIR, which is told
    // apart from a real failure below.
    Descriptor folder(::openat(parent.get(), name.constData(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (folder.isValid())
        *opened = Opened::Folder;
    else if (errno == ENOENT)
        *opened = Opened::Gone;
    else if (errno == ELOOP || errno == ENOTDIR)
        *opened = Opened::NotAFolder;
    else
        *opened = Opened::Failed;
    *reason = folder.isValid() ? QString() : qt_error_string(errno);
    return folder;
}

bool DescriptorTree::list(const Folder &folder, QList<ListedEntry> *entries) const
{
    // fdopendir() takes over its descriptor and closedir() closes it, so the folder is opened anew
    // and the caller's descriptor stays usable.
    const int fd = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *stream = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!stream) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // readdir() returns null both at the end and on an error, and only errno tells them apart, so
    // it is cleared first.
    errno = 0;
    while (const dirent *entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        bool directory = entry->d_type == DT_DIR;
        struct stat status {};
        // Some file systems do not tell the type in the listing, and then the entry itself is
        // asked; a link to a folder does not count as one.
        if (entry->d_type == DT_UNKNOWN
                && ::fstatat(folder.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            directory = S_ISDIR(status.st_mode);
        }
        entries->append({ name, directory });
    }
    const bool complete = errno == 0;
    ::closedir(stream);
    return complete;
}

void DescriptorTree::setTop(const Folder &top)
{
    m_topMount = mountId(top.get());
}

bool DescriptorTree::isOtherMount(const Folder &folder) const
{
    return mountId(folder.get()) != m_topMount;
}

QString DescriptorTree::remove(const Folder &parent, const QByteArray &name, bool directory) const
{
    if (::unlinkat(parent.get(), name.constData(), directory ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT)
        return QString();
    const int error = errno;
    // A file without its owner's write permission gets it and goes once more.
    struct stat status {};
    // A mode of 0444 becomes 0644 before the second try. If any step fails, the error of the first
    // try is the one reported.
    if (!directory && ::fstatat(parent.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(status.st_mode) && !(status.st_mode & S_IWUSR)
            && ::fchmodat(parent.get(), name.constData(), (status.st_mode & 07777) | S_IWUSR,
                          AT_SYMLINK_NOFOLLOW) == 0
            && ::unlinkat(parent.get(), name.constData(), 0) == 0) {
        return QString();
    }
    return qt_error_string(error);
}

} // namespace Karvo
