/*
 * Presents a byte range of a file as a read-only device and copies such a range to another device.
 * Positions seen by callers count from the start of the range, and each read adds the range's
 * start to reach the file offset. Opening reports failure by its return value, while copying
 * throws. A copy lets the kernel move what it can between descriptors, then a chunk loop carries
 * on from the position reached.
 */
#include "resource.h"

#include "errors.h"

#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace Karvo {

namespace {

QByteArray fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName().toUtf8();
}

// Copies in the kernel from the offset of one descriptor to the current
// offset of the other; the number of bytes copied, less than length where
// the file systems do not allow it.
qint64 copyInKernel(int in, qint64 offset, int out, qint64 length)
{
    qint64 copied = 0;
    while (copied < length) {
        // The offset is passed by pointer, so the call moves this variable and not the input
        // descriptor's own position. It is worked out again from the running total each time
        // round.
        loff_t from = offset + copied;
        const ssize_t count = ::copy_file_range(in, &from, out, nullptr, size_t(length - copied), 0);
        if (count < 0 && errno == EINTR)
            continue;
        // Zero means that the source has ended, a negative count that the kernel refused. Both
        // just end the loop, as the caller copies the rest itself.
        if (count <= 0)
            break;
        copied += count;
    }
    return copied;
}

} // namespace

Resource::Resource(const QString &path)
    : Resource(path, fileNameOf(path))
{
}

Resource::Resource(const QString &path, const QByteArray &name)
    : m_file(path)
    , m_name(name)
    , m_segment(Range<qint64>::fromStartAndLength(0, m_file.size()))
{
}

Resource::Resource(const QString &path, const Range<qint64> &range)
    : m_file(path)
    , m_name(fileNameOf(path))
    , m_segment(range)
{
}

Resource::~Resource()
{
    if (isOpen())
        close();
}

bool Resource::open(std::optional<QFile::Permissions> permissions)
{
    // A resource that is already open is refused, and its shared position stays where it is.
    if (isOpen())
        return false;

    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered, permissions)) {
        setErrorString(m_file.errorString());
        return false;
    }
    if (!QIODevice::open(QIODevice::ReadOnly)) {
        m_file.close();
        setErrorString(tr("Cannot open resource %1 for reading.").arg(QString::fromUtf8(m_name)));
        return false;
    }
    return true;
}

void Resource::close()
{
    m_file.close();
    QIODevice::close();
}

qint64 Resource::size() const
{
    return m_segment.length();
}

QByteArray Resource::name() const
{
    return m_name;
}

void Resource::setName(const QByteArray &name)
{
    m_name = name;
}

qint64 Resource::readData(char *data, qint64 maxSize)
{
    // With a segment from 100 to 150 and a position of 40, the file offset is 140, so at most 10
    // bytes are read whatever maxSize asks.
    const qint64 n = qMin(maxSize, m_segment.end() - (m_segment.start() + pos()));
    if (n < 1)
        return 0;

    const qint64 enginePos = m_file.pos();
    if (!m_file.seek(m_segment.start() + pos()))
        return -1;
    const qint64 result = m_file.read(data, n);
    m_file.seek(enginePos);
    return result;
}

qint64 Resource::writeData(const char *data, qint64 size)
{
    Q_UNUSED(data)
    Q_UNUSED(size)
    return -1;
}

void Resource::copyData(Resource *resource, QIODevice *out)
{
    char buffer[4096];
    // The full segment length must be delivered, so the resource has to stand at position 0.
    // Started at 10, it would run out 10 bytes early and the read below would throw.
    const qint64 total = resource->size();
    qint64 left = total;

    // Between plain files the kernel copies; what it leaves goes in chunks.
    auto *file = qobject_cast<QFileDevice *>(out);
    // The kernel writes at the descriptor's offset, so bytes still buffered in the file object
    // must go out first to keep their order.
    if (file && resource->isOpen() && resource->m_file.handle() >= 0 && file->handle() >= 0 && file->flush()) {
        const qint64 start = resource->pos();
        const qint64 copied = copyInKernel(resource->m_file.handle(), resource->m_segment.start() + start,
            file->handle(), qMin(left, resource->m_segment.length() - start));
        if (copied > 0) {
            // The kernel copy bypassed both Qt objects, so their positions are moved by hand.
            // Without this the chunk loop would copy the same bytes again.
            if (!resource->seek(start + copied) || !file->seek(file->pos() + copied)) {
                throw Error(tr("Write failed after %1 bytes: %2").arg(copied).arg(file->errorString()));
            }
            left -= copied;
        }
    }
    while (left >= 1) {
        const qint64 chunk = qMin<qint64>(left, sizeof(buffer));
        const qint64 copied = total - left;
        if (resource->read(buffer, chunk) != chunk) {
            throw Error(tr("Read failed after %1 bytes: %2")
                .arg(copied).arg(resource->errorString()));
        }
        if (out->write(buffer, chunk) != chunk) {
            throw Error(tr("Write failed after %1 bytes: %2")
                .arg(copied).arg(out->errorString()));
        }
        left -= chunk;
    }
}

} // namespace Karvo
