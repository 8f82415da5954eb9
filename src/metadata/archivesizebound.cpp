#include "archivesizebound.h"

#include <common/globals.h>
#include <metadata/filetaskitem.h>

namespace Karvo {

namespace {

constexpr qint64 FixedMargin = 1024 * 1024;
// A SHA-1 text is 40 hex digits, perhaps followed by a file name.
constexpr qint64 ChecksumFileLimit = 4096;

} // namespace

ArchiveSizeBound::ArchiveSizeBound(const QString &package, qint64 announced)
    : m_package(package)
    , m_announced(announced)
    , m_limit(sizeWithMargin(announced, FixedMargin))
{
}

ArchiveSizeBound::ArchiveSizeBound(qint64 limit, const QString &refusal)
    : m_announced(limit)
    , m_limit(limit)
    , m_refusal(refusal)
{
}

bool ArchiveSizeBound::setFileSize(const QString &file, qint64 size, const QString &archive,
    QString *errorString)
{
    QMutexLocker locker(&m_mutex);
    qint64 &held = m_sizes[file];
    m_total += size - held;
    held = size;
    if (m_total <= m_limit)
        return true;
    if (!m_refusal.isEmpty()) {
        *errorString = m_refusal;
        return false;
    }
    *errorString = tr("Cannot download \"%1\": the archives of %2 come to at least %3 bytes, "
                      "but the catalogue announces %4 bytes.")
        .arg(archive, m_package, QString::number(m_total), QString::number(m_announced));
    return false;
}

bool ArchiveSizeBound::fits(const FileTaskItem &item, const QString &file, qint64 size,
    QString *errorString)
{
    if (file.endsWith(QLatin1String(".sha1"))) {
        if (size <= ChecksumFileLimit)
            return true;
        *errorString = tr("Cannot download \"%1\": a checksum file holds no more than %2 bytes.")
            .arg(maskUserInfo(item.source()), QString::number(ChecksumFileLimit));
        return false;
    }
    const auto bound = item.value(TaskRole::SizeBound).value<std::shared_ptr<ArchiveSizeBound>>();
    if (!bound)
        return true;
    return bound->setFileSize(file, size, maskUserInfo(item.source()), errorString);
}

} // namespace Karvo
