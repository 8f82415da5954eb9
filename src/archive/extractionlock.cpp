#include "extractionlock.h"

#include <QByteArray>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace Karvo {

namespace {

// One for all extractions of the process, whatever their targets. A waiting
// exclusive holder goes before new shared ones, which would otherwise keep
// it waiting as long as entries are written.
pthread_rwlock_t processLock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

void lockDirectory(int directory, int operation)
{
    if (directory < 0)
        return;
    while (::flock(directory, operation) != 0 && errno == EINTR) {
    }
}

} // namespace

ExtractionLock::~ExtractionLock()
{
    if (m_directory >= 0)
        ::close(m_directory);
}

// A target that cannot be read is locked within this process only.
int ExtractionLock::open(const QByteArray &directory)
{
    m_directory = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_directory < 0 && errno != EACCES)
        return errno;
    return 0;
}

// The process's lock first, then the target's, always in this order.
void ExtractionLock::lock(Mode mode)
{
    if (mode == Mode::Exclusive) {
        pthread_rwlock_wrlock(&processLock);
        lockDirectory(m_directory, LOCK_EX);
    } else {
        pthread_rwlock_rdlock(&processLock);
        lockDirectory(m_directory, LOCK_SH);
    }
}

void ExtractionLock::unlock()
{
    lockDirectory(m_directory, LOCK_UN);
    pthread_rwlock_unlock(&processLock);
}

} // namespace Karvo
