#ifndef KARVO_FILESYSTEMIDENTITY_H
#define KARVO_FILESYSTEMIDENTITY_H

#include <QtGlobal>

#include <vector>

#include <sys/types.h>

namespace Karvo {

// While it lives, the file system calls of the calling thread act as user
// and group, with no supplementary group, and so with no more rights than
// that user has; other threads keep theirs. Nothing changes when user is
// the one the process runs as.
class FileSystemIdentity
{
    Q_DISABLE_COPY(FileSystemIdentity)

public:
    FileSystemIdentity(uid_t user, gid_t group);
    ~FileSystemIdentity();

    // Whether the thread acts as user now; errno tells why not.
    bool isValid() const;

private:
    std::vector<gid_t> m_groups;
    bool m_changed = false;
    bool m_valid = false;
};

} // namespace Karvo

#endif // KARVO_FILESYSTEMIDENTITY_H
