#include "extractionlock.h"

#include <QByteArray>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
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

std::mutex sharedFileMutex;
int sharedFile = -1;

void lockFile(int file, int operation)
{
    if (file < 0)
        return;
    while (::flock(file, operation) != 0 && errno == EINTR) {
    }
}

} // namespace

ExtractionLock::~ExtractionLock()
{
    release();
    if (m_file >= 0)
        ::close(m_file);
}

// A lock of its own on the shared file: opened anew, not duplicated, so that
// the holds of two extractions of this process are two holds.
int ExtractionLock::open()
{
    const std::lock_guard<std::mutex> locker(sharedFileMutex);
    if (sharedFile < 0 || m_file >= 0)
        return 0;
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(sharedFile);
    m_file = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return m_file < 0 ? errno : 0;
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

void ExtractionLock::setSharedFile(int file)
{
    const std::lock_guard<std::mutex> locker(sharedFileMutex);
    if (sharedFile >= 0)
        ::close(sharedFile);
    sharedFile = file;
}

} // namespace Karvo
