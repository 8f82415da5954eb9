/*
 * Takes an exclusive flock() on one fixed file, waiting as long as another holder has it, and
 * releases it by closing the descriptor; a failure ends the program through qFatal().
 */
#include "rootgrouplock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace KarvoTest {

RootGroupLock::RootGroupLock()
    : m_descriptor(::open("/run/lock/tolvane-tests-root-group.lock",
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
{
    if (m_descriptor < 0)
        qFatal("Cannot open the lock on root's group members: %s", strerror(errno));
    // A signal can interrupt the wait, so EINTR tries again.
    while (::flock(m_descriptor, LOCK_EX) != 0) {
        if (errno != EINTR)
            qFatal("Cannot lock root's group members: %s", strerror(errno));
    }
}

RootGroupLock::~RootGroupLock()
{
    ::close(m_descriptor);
}

} // namespace KarvoTest
