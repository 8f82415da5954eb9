/*
 * Copies one file into a newly created one, in this process or through the privileged server's
 * file engine. copyToNewFile picks the route; the local one opens both ends, moves the content
 * through the kernel or a buffer, then sets the mode and closes. A failure once the destination
 * exists unlinks it again.
 */
#include "exclusivecopy.h"

#include <common/confinement/privilegedfileaccess.h>

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <QtCore/private/qabstractfileengine_p.h>

namespace Karvo {

namespace {

// Closes its descriptor at the end of the scope. A negative value means there is none to close: a
// resource source, a failed open, or one already taken out.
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

// A write may take only part of the data: if 100000 of 262144 bytes went out, the next call gets
// the other 162144.
static bool writeAll(int out, const char *data, qint64 size)
{
    for (qint64 written = 0; written < size;) {
        const ssize_t count = ::write(out, data + written, size_t(size - written));
        if (count < 0 && errno != EINTR)
            return false;
        // An interrupted write returns -1 and counts as 0, so the position never moves back.
        written += qMax<ssize_t>(count, 0);
    }
    return true;
}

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
        // With these errors the kernel cannot do this copy itself; the loop below goes on from the
        // offsets reached so far.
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
        if (!writeAll(out, buffer.constData(), received))
            return false;
    }
}

// A resource is read through the toolkit's resource engine.
static bool copyResourceContent(QFile *in, int out)
{
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 received = in->read(buffer.data(), buffer.size());
        if (received <= 0)
            return received == 0;
        if (!writeAll(out, buffer.constData(), received))
            return false;
    }
}

// Takes the owner, group and other digits and skips the user digit at bits 8 to 10: 0x6644 gives
// 0644.
static mode_t unixMode(QFileDevice::Permissions permissions)
{
    const int bits = int(permissions);
    return mode_t(((bits >> 12) & 07) << 6 | ((bits >> 4) & 07) << 3 | (bits & 07));
}

// As QFile::copy does, but without syncing every file to disk.
static bool copyNewFile(const QString &source, const QString &destination, QString *errorText)
{
    const bool isResource = source.startsWith(QLatin1Char(':'));
    QFile resource(source);
    const Descriptor in(isResource ? -1 : ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    mode_t mode = 0;
    struct stat status;
    if (isResource) {
        if (!resource.open(QIODevice::ReadOnly)) {
            *errorText = resource.errorString();
            return false;
        }
        mode = unixMode(resource.permissions());
    } else if (in.fd < 0 || ::fstat(in.fd, &status) != 0) {
        *errorText = qt_error_string(errno);
        return false;
    } else {
        // Special bits are dropped: 04755 becomes 0755.
        mode = status.st_mode & 0777;
    }

    const QByteArray target = QFile::encodeName(destination);
    // Only the owner has access until the content is complete; the final mode comes after it.
    Descriptor out(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (out.fd < 0) {
        *errorText = qt_error_string(errno);
        // No unlink here, as this call has not created anything at the path.
        return false;
    }
    const bool copied = isResource ? copyResourceContent(&resource, out.fd) : copyContent(in.fd, out.fd);
    // fchmod applies the mode regardless of the umask. The descriptor is taken out before close,
    // so the destructor does not close it a second time, and an error from close fails the copy
    // too.
    if (copied && ::fchmod(out.fd, mode) == 0 && ::close(std::exchange(out.fd, -1)) == 0)
        return true;
    *errorText = resource.error() != QFileDevice::NoError ? resource.errorString() : qt_error_string(errno);
    ::unlink(target.constData());
    return false;
}

// Through the privileged server the server copies, exclusively as well;
// it cannot read this process's resources.
bool copyToNewFile(const QString &source, const QString &destination, QString *errorText)
{
    const PrivilegedFileAccess *access = PrivilegedFileAccess::instance();
    if (!access || !access->isActive() || source.startsWith(QLatin1Char(':')))
        return copyNewFile(source, destination, errorText);
    const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
    engine->setFileName(source);
    if (engine->copy(destination))
        return true;
    *errorText = engine->errorString();
    return false;
}

} // namespace Karvo
