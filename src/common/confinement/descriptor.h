/*
 * Holds one descriptor and hands it on by move alone, with -1 as the empty state, so that a
 * moved-from or failed value closes nothing.
 */
#ifndef KARVO_DESCRIPTOR_H
#define KARVO_DESCRIPTOR_H

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace Karvo {

// An open file descriptor, closed with its owner; closing keeps errno.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    Descriptor(Descriptor &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        // The descriptor held before goes to other and is closed when other is destroyed, not
        // here.
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Descriptor()
    {
        if (m_fd < 0)
            return;
        const int error = errno;
        ::close(m_fd);
        errno = error;
    }

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // From here on the caller has to close it.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

} // namespace Karvo

#endif // KARVO_DESCRIPTOR_H
