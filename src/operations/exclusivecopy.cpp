#include "exclusivecopy.h"

#include <remote/remoteclient.h>

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Karvo {

namespace {

struct Descriptor
{
    Q_DISABLE_COPY(Descriptor)

    explicit Descriptor(int fd)
        : fd(fd)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }

    int fd;
};

} // namespace

// Copies from the descriptors' current offsets to the end, in the kernel
// where the file systems allow it.
static bool copyContent(int in, int out)
{
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (copied > 0 || (copied < 0 && errno == EINTR))
            continue;
        if (copied == 0)
            return true;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        break;
    }

    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t received = ::read(in, buffer.data(), size_t(buffer.size()));
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return received == 0;
        for (ssize_t written = 0; written < received;) {
            const ssize_t count = ::write(out, buffer.constData() + written, size_t(received - written));
            if (count < 0 && errno != EINTR)
                return false;
            written += qMax<ssize_t>(count, 0);
        }
    }
}

// As QFile::copy does, but without syncing every file to disk.
static bool copyNewFile(const QString &source, const QString &destination, QString *errorText)
{
    const Descriptor in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    struct stat status;
    if (in.fd < 0 || ::fstat(in.fd, &status) != 0) {
        *errorText = qt_error_string(errno);
        return false;
    }
    const QByteArray target = QFile::encodeName(destination);
    Descriptor out(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (out.fd < 0) {
        *errorText = qt_error_string(errno);
        return false;
    }
    if (copyContent(in.fd, out.fd) && ::fchmod(out.fd, status.st_mode & 0777) == 0
            && ::close(std::exchange(out.fd, -1)) == 0) {
        return true;
    }
    *errorText = qt_error_string(errno);
    ::unlink(target.constData());
    return false;
}

bool copyToNewFile(const QString &source, const QString &destination, QString *errorText)
{
    if (!source.startsWith(QLatin1Char(':')) && !RemoteClient::instance().isActive())
        return copyNewFile(source, destination, errorText);
    QFile file(source);
    if (file.copy(destination))
        return true;
    *errorText = file.errorString();
    return false;
}

} // namespace Karvo
