/*
 * Makes a private folder for a local socket with a lock file beside it, and opens such a lock from
 * the other side. create() walks the candidate base folders, settles on the first that works and
 * publishes the lock's descriptor through ExtractionLock until the destructor withdraws it.
 * openLock() starts from an open folder descriptor and a user id, and compares what it finds
 * before and after opening.
 */
#include "socketfolder.h"

#include <archive/extractionlock.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Karvo {

namespace {

const char LockFileName[] = "extraction.lock";
const char FolderTemplate[] = "/qvr-XXXXXX";
// The longest path a local socket's address holds, without its end.
constexpr int MaxSocketPath = int(sizeof(sockaddr_un::sun_path)) - 1;

QString tr(const char *text)
{
    return QCoreApplication::translate("SocketFolder", text);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The folders a socket folder may go in, in the order they are tried.
QStringList bases()
{
    QStringList bases;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        bases.append(runtime);
    // The temporary folder is often /tmp itself, so a base already listed is not tried twice.
    for (const QString &base : { QDir::tempPath(), QStringLiteral("/tmp") }) {
        if (!bases.contains(base))
            bases.append(base);
    }
    return bases;
}

} // namespace

SocketFolder::SocketFolder(const QString &base)
    : m_directory(base + QLatin1String(FolderTemplate))
{
}

// The server removes its socket as it ends, maybe while the folder is
// removed here: a name already gone must not keep the folder.
SocketFolder::~SocketFolder()
{
    // The descriptor is withdrawn first; the folder goes when m_directory is destroyed, after this
    // body.
    ExtractionLock::setSharedFile(-1);
    if (!m_socketPath.isEmpty())
        ::unlink(QFile::encodeName(m_socketPath).constData());
}

std::unique_ptr<SocketFolder> SocketFolder::create(const QString &name, QString *error)
{
    error->clear();
    for (const QString &base : bases()) {
        const QString path = base + QLatin1String(FolderTemplate) + QLatin1Char('/') + name;
        // Measured in encoded bytes on the template, which is as long as the final path because
        // six characters replace the six X. With base /tmp, "/tmp/qvr-XXXXXX/" takes 16 bytes, so
        // on Linux, where the limit is 107, 91 are left for name.
        if (QFile::encodeName(path).size() > MaxSocketPath) {
            if (error->isEmpty()) {
                *error = tr("The socket path \"%1\" is longer than the %2 bytes a local socket takes.")
                             .arg(path).arg(MaxSocketPath);
            }
            continue;
        }
        std::unique_ptr<SocketFolder> folder(new SocketFolder(base));
        if (!folder->m_directory.isValid()) {
            if (error->isEmpty()) {
                *error = tr("Cannot make a folder for the socket in \"%1\": %2")
                             .arg(base, folder->m_directory.errorString());
            }
            continue;
        }
        const QString lock = folder->m_directory.filePath(QLatin1String(LockFileName));
        const int file = ::open(QFile::encodeName(lock).constData(),
                                O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Unlike an unsuitable base, a failure here ends the search; the new folder goes with the
        // unique_ptr.
        if (file < 0) {
            *error = tr("Cannot make the lock file \"%1\": %2").arg(lock, systemError(errno));
            return nullptr;
        }
        ExtractionLock::setSharedFile(file);
        folder->m_socketPath = folder->m_directory.filePath(name);
        // Drops the reason an earlier base may have left, so that success comes with an empty
        // error.
        error->clear();
        return folder;
    }
    return nullptr;
}

QString SocketFolder::socketPath() const
{
    return m_socketPath;
}

// Checked before it is opened, so that nothing but a regular file is, and
// again once open, so that it is the file checked.
int SocketFolder::openLock(int directory, uid_t user, const QString &directoryPath, QString *error)
{
    const QString path = directoryPath + QLatin1Char('/') + QLatin1String(LockFileName);
    const QString refusal = tr("The lock file \"%1\" is not a private file of the user who started "
                               "the server.").arg(path);
    struct stat before {};
    // A missing file gives -1 with error untouched, which sets it apart from a refused one.
    if (::fstatat(directory, LockFileName, &before, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            *error = refusal + QLatin1Char(' ') + systemError(errno);
        return -1;
    }
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name since the check.
    const int file = S_ISREG(before.st_mode)
        ? ::openat(directory, LockFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
        : -1;
    struct stat status {};
    // Device and inode must match the earlier look, and a second hard link is refused. Mode 0600 &
    // 077 is 0 and passes; 0640 & 077 is 040 and does not.
    if (file < 0 || ::fstat(file, &status) != 0 || status.st_dev != before.st_dev
            || status.st_ino != before.st_ino || !S_ISREG(status.st_mode) || status.st_nlink != 1
            || status.st_uid != user || (status.st_mode & 077) != 0) {
        if (file >= 0)
            ::close(file);
        *error = refusal;
        return -1;
    }
    return file;
}

} // namespace Karvo
