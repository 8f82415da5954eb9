/*
 * Switches the calling thread's file system ids and groups in the constructor and restores them in
 * the destructor, which has to run on the same thread.
 */
#include "filesystemidentity.h"

#include <cerrno>

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Karvo {

// The system call itself: the C library's setgroups() changes every thread.
static bool setThreadGroups(const std::vector<gid_t> &groups)
{
    return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

FileSystemIdentity::FileSystemIdentity(uid_t user, gid_t group)
{
    if (user == ::geteuid()) {
        m_valid = true;
        return;
    }
    const int count = ::getgroups(0, nullptr);
    m_groups.resize(size_t(qMax(count, 0)));
    if (count < 0 || ::getgroups(count, m_groups.data()) != count || !setThreadGroups({}))
        return;
    // Set once the groups are dropped, so the destructor restores them even when the ids below are
    // refused.
    m_changed = true;
    ::setfsgid(group);
    ::setfsuid(user);
    // Each call answers with the identity it found.
    m_valid = uid_t(::setfsuid(user)) == user && gid_t(::setfsgid(group)) == group;
    // setfsuid() and setfsgid() report no error of their own, so one is supplied for isValid()'s
    // callers.
    if (!m_valid)
        errno = EPERM;
}

FileSystemIdentity::~FileSystemIdentity()
{
    if (!m_changed)
        return;
    // Restoring must not overwrite the errno of a call made meanwhile.
    const int error = errno;
    ::setfsuid(::geteuid());
    ::setfsgid(::getegid());
    setThreadGroups(m_groups);
    errno = error;
}

bool FileSystemIdentity::isValid() const
{
    return m_valid;
}

} // namespace Karvo
