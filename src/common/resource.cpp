#include "resource.h"

#include "errors.h"

#include <QFileInfo>

namespace Karvo {

namespace {

QByteArray fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName().toUtf8();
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
    const qint64 total = resource->size();
    qint64 left = total;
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
