#include "extractionlock.h"

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace Karvo {

namespace {

// One for all extractions of the process, whatever their targets. A waiting
// exclusive holder goes before new shared ones, which would otherwise keep
// it waiting as long as entries are written.
pthread_rwlock_t processLock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
// Exclusive holders that wait for the process's lock: shared holds that run
// over several entries end for them.
std::atomic<int> exclusiveWaiters { 0 };
// The shared hold that an extraction of this thread keeps between two of its
// entries. An extraction that starts in the events processed meanwhile ends
// it first, so that no thread waits for a lock that it holds itself.
thread_local ExtractionLock *idleHold = nullptr;

const char LockFileName[] = "extraction.lock";

std::mutex sharedDirectoryMutex;
QString sharedDirectoryPath;

void lockFile(int file, int operation)
{
    if (file < 0)
        return;
    while (::flock(file, operation) != 0 && errno == EINTR) {
    }
}

bool isRootsOr(const struct stat &status, uid_t user)
{
    return status.st_uid == 0 || status.st_uid == user;
}

} // namespace

ExtractionLock::~ExtractionLock()
{
    release();
    if (m_file >= 0)
        ::close(m_file);
}

// Anyone who can open a file can lock it: the folder must let no one else
// add or replace the file, and the file must let no one else open it.
int ExtractionLock::open(const QString &directory, uid_t user)
{
    if (directory.isEmpty())
        return 0;
    const QByteArray path = QFile::encodeName(directory);
    struct stat folder;
    if (::lstat(path.constData(), &folder) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(folder.st_mode) || !isRootsOr(folder, user) || (folder.st_mode & 022) != 0)
        return 0;

    const int file = ::open((path + '/' + LockFileName).constData(),
                            O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (file < 0)
        return errno == ENOENT ? 0 : errno;
    struct stat status;
    if (::fstat(file, &status) != 0) {
        const int error = errno;
        ::close(file);
        return error;
    }
    // Made by root for its client, the client may lock it too.
    if (status.st_uid == 0 && user != 0 && ::fchown(file, user, gid_t(-1)) == 0)
        status.st_uid = user;
    if (!S_ISREG(status.st_mode) || !isRootsOr(status, user) || (status.st_mode & 077) != 0) {
        ::close(file);
        return 0;
    }
    m_file = file;
    return 0;
}

// The process's lock first, then the file's, always in this order.
void ExtractionLock::lock(Mode mode)
{
    if (mode == Mode::Exclusive) {
        ++exclusiveWaiters;
        pthread_rwlock_wrlock(&processLock);
        --exclusiveWaiters;
        lockFile(m_file, LOCK_EX);
    } else {
        pthread_rwlock_rdlock(&processLock);
        lockFile(m_file, LOCK_SH);
    }
}

void ExtractionLock::unlock()
{
    lockFile(m_file, LOCK_UN);
    pthread_rwlock_unlock(&processLock);
}

bool ExtractionLock::lockForEntry(Mode mode)
{
    if (idleHold == this)
        idleHold = nullptr;
    if (m_holding && m_heldMode == Mode::Shared && mode == Mode::Shared
            && m_heldEntries < MaxHeldEntries && exclusiveWaiters.load() == 0) {
        ++m_heldEntries;
        return true;
    }
    release();
    if (idleHold)
        idleHold->release();
    lock(mode);
    m_holding = true;
    m_heldMode = mode;
    m_heldEntries = 1;
    return false;
}

void ExtractionLock::endEntry()
{
    if (m_heldMode == Mode::Exclusive)
        release();
    else if (m_holding)
        idleHold = this;
}

void ExtractionLock::release()
{
    if (idleHold == this)
        idleHold = nullptr;
    if (!m_holding)
        return;
    m_holding = false;
    unlock();
}

void ExtractionLock::setSharedDirectory(const QString &directory)
{
    const std::lock_guard<std::mutex> locker(sharedDirectoryMutex);
    sharedDirectoryPath = directory;
}

QString ExtractionLock::sharedDirectory()
{
    const std::lock_guard<std::mutex> locker(sharedDirectoryMutex);
    return sharedDirectoryPath;
}

} // namespace Karvo
