#include "archivesizebound.h"

#include <common/globals.h>
#include <metadata/filetaskitem.h>

#include <limits>

namespace Karvo {

namespace {

constexpr qint64 FixedMargin = 1024 * 1024;
constexpr qint64 MarginDivisor = 100;

qint64 limitFor(qint64 announced)
{
    const qint64 margin = FixedMargin + announced / MarginDivisor;
    return announced > std::numeric_limits<qint64>::max() - margin
        ? std::numeric_limits<qint64>::max() : announced + margin;
}

} // namespace

ArchiveSizeBound::ArchiveSizeBound(const QString &package, qint64 announced)
    : m_package(package)
    , m_announced(announced)
    , m_limit(limitFor(announced))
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
    *errorString = tr("Cannot download \"%1\": the archives of %2 come to at least %3 bytes, "
                      "but the catalogue announces %4 bytes.")
        .arg(archive, m_package, QString::number(m_total), QString::number(m_announced));
    return false;
}

bool ArchiveSizeBound::fits(const FileTaskItem &item, const QString &file, qint64 size,
    QString *errorString)
{
    const auto bound = item.value(TaskRole::SizeBound).value<std::shared_ptr<ArchiveSizeBound>>();
    if (!bound || file.endsWith(QLatin1String(".sha1")))
        return true;
    return bound->setFileSize(file, size, maskUserInfo(item.source()), errorString);
}

} // namespace Karvo
