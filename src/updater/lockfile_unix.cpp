/*
 * Implements the lock with flock() on a file that holds the owner's process ID. lock() opens the
 * file, checks it, locks it and then confirms that the path still leads to it, starting over if
 * not. unlock() removes the name before it lets go, and that order is what the check in lock()
 * relies on.
 */
#include "lockfile_p.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZvUpdater {

namespace {

// Another process may delete and recreate the file between our open and our
// lock; after this many such rounds we give up.
constexpr int MaxLockAttempts = 10;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// An inode number is unique only within its device, so both must match.
bool isSameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// pwrite() may write less than asked or be interrupted, so the loop continues at the offset
// reached so far.
bool writeAll(int fd, const QByteArray &data)
{
    qint64 written = 0;
    while (written < data.size()) {
        const ssize_t count = ::pwrite(fd, data.constData() + written, size_t(data.size() - written), written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += count;
    }
    return true;
}

} // namespace

bool LockFile::Private::lock()
{
    if (locked)
        return true;
    errorString.clear();

    const QString nativeName = QDir::toNativeSeparators(filename);
    const QByteArray path = QFile::encodeName(filename);
    const auto lockFailed = [&nativeName](int error) {
        return tr("Cannot obtain the lock for \"%1\": %2.\n"
                  "This likely means another instance of the installer is already running.\n"
                  "Please close any other installer sessions and try again.")
            .arg(nativeName, errorText(error));
    };
    for (int attempt = 0; attempt < MaxLockAttempts; ++attempt) {
        errno = 0;
        // The file is not truncated here, since another process may hold it. O_NONBLOCK keeps the
        // open from hanging on a FIFO, O_NOFOLLOW refuses a link at the path, and O_CLOEXEC keeps
        // started programs from inheriting the descriptor and with it the lock.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            errorString = tr("Cannot create lock file \"%1\": %2").arg(nativeName, errorText(errno));
            return false;
        }

        struct stat opened;
        if (::fstat(fd, &opened) != 0) {
            errorString = tr("Cannot create lock file \"%1\": %2").arg(nativeName, errorText(errno));
            ::close(fd);
            return false;
        }
        if (!S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
            errorString = tr("Cannot create lock file \"%1\": %2").arg(nativeName,
                tr("The file is not a regular file owned by the current user."));
            ::close(fd);
            return false;
        }

        errno = 0;
        // LOCK_NB makes a held lock fail at once instead of waiting for its holder.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            errorString = lockFailed(errno);
            ::close(fd);
            return false;
        }

        // The holder before us deletes the name before it lets go; a lock on
        // a file that is no longer at the path is worth nothing.
        struct stat current;
        if (::lstat(path.constData(), &current) != 0 || !isSameFile(opened, current)) {
            ::close(fd);
            continue;
        }

        const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
        // Without the truncation a shorter ID would leave old digits behind: 678 over 12345 would
        // read 67845.
        if (::ftruncate(fd, 0) != 0 || !writeAll(fd, pid)) {
            errorString = tr("Cannot write PID to lock file \"%1\": %2").arg(nativeName, errorText(errno));
            ::unlink(path.constData());
            ::close(fd);
            return false;
        }
        // The descriptor stays open, as closing it would drop the lock.
        handle = fd;
        locked = true;
        return true;
    }

    // All rounds met a replaced file, so the failure is reported like a lock held elsewhere.
    errorString = lockFailed(EAGAIN);
    return false;
}

bool LockFile::Private::unlock()
{
    errorString.clear();
    if (!locked)
        return true;

    // Delete the name while the lock is still held, so that whoever opened
    // the file meanwhile sees it replaced and starts over.
    const QByteArray path = QFile::encodeName(filename);
    struct stat opened;
    struct stat current;
    // The name is removed only if it still leads to our file, so that a file another process has
    // created there is left alone.
    if (::fstat(handle, &opened) == 0 && ::lstat(path.constData(), &current) == 0 && isSameFile(opened, current))
        ::unlink(path.constData());

    errno = 0;
    if (::flock(handle, LOCK_UN | LOCK_NB) != 0) {
        errorString = tr("Cannot release the lock for file \"%1\": %2")
            .arg(QDir::toNativeSeparators(filename), errorText(errno));
        // The handle and the locked flag are kept, so unlock() can be called again.
        return false;
    }
    ::close(handle);
    handle = -1;
    locked = false;
    return true;
}

} // namespace ZvUpdater
