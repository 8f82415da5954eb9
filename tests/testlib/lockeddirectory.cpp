#include "lockeddirectory.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KarvoTest {

namespace {

constexpr mode_t Writable = S_IRWXU;
constexpr mode_t ReadOnly = S_IRUSR | S_IXUSR;

} // namespace

LockedDirectory::LockedDirectory(const QString &path)
    : m_path(path)
{
    if (::geteuid() == 0) {
        if (setImmutable(true)) {
            m_immutable = true;
            m_refusal = EPERM;
        } else {
            m_failure = QStringLiteral("Cannot make \"%1\" immutable (%2); its file system may not "
                                       "support it.").arg(path, qt_error_string(errno));
        }
        return;
    }
    if (::chmod(QFile::encodeName(path).constData(), ReadOnly) == 0)
        m_refusal = EACCES;
    else
        m_failure = QStringLiteral("Cannot make \"%1\" read-only: %2").arg(path, qt_error_string(errno));
}

LockedDirectory::~LockedDirectory()
{
    if (m_immutable)
        setImmutable(false);
    else if (m_refusal != 0)
        ::chmod(QFile::encodeName(m_path).constData(), Writable);
}

bool LockedDirectory::isLocked() const
{
    return m_refusal != 0;
}

QString LockedDirectory::failure() const
{
    return m_failure;
}

QString LockedDirectory::refusal() const
{
    return qt_error_string(m_refusal);
}

bool LockedDirectory::setImmutable(bool on)
{
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

} // namespace KarvoTest
