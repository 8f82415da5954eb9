/*
 * Limits how many bytes a group of archive files may reach together. fits is the entry point: it
 * judges checksum files by a fixed limit of their own and passes other files to the bound carried
 * by the item, where setFileSize updates the running total and compares it with the limit.
 */
#include "archivesizebound.h"

#include <common/globals.h>
#include <metadata/filetaskitem.h>

namespace Karvo {

namespace {

constexpr qint64 FixedMargin = 1024 * 1024;
// A SHA-1 text is 40 hex digits, perhaps followed by a file name.
constexpr qint64 ChecksumFileLimit = 4096;

} // namespace

// An announced size of 0 or less counts as not announced, and unannouncedLimit applies instead.
ArchiveSizeBound::ArchiveSizeBound(const QString &component, qint64 announced, qint64 unannouncedLimit)
    : m_component(component)
    , m_announced(announced)
    , m_limit(announced > 0 ? sizeWithMargin(announced, FixedMargin) : unannouncedLimit)
{
}

// Takes the limit as it is, without margin; a refusal text that is not empty replaces the built-in
// messages.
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
    // A new file starts at 0. Only the difference is added, so a file reported at 100 and then at
    // 250 bytes adds 100 and 150, and counts as 250.
    qint64 &held = m_sizes[file];
    m_total += size - held;
    held = size;
    if (m_total <= m_limit)
        return true;
    if (!m_refusal.isEmpty()) {
        *errorString = m_refusal;
    } else if (m_announced > 0) {
        *errorString = tr("Cannot download \"%1\": the archives of %2 come to at least %3 bytes, "
                          "but the catalogue announces %4 bytes.")
            .arg(archive, m_component, QString::number(m_total), QString::number(m_announced));
    } else {
        *errorString = tr("Cannot download \"%1\": the archives of %2 come to more than %3 bytes, "
                          "and the catalogue announces no size for them (\"CompressedSize\").")
            .arg(archive, m_component, QString::number(m_limit));
    }
    return false;
}

// The file is named as it was requested, wherever redirects led it.
bool ArchiveSizeBound::fits(const FileTaskItem &item, const QString &file, qint64 size,
    QString *errorString)
{
    const QString source = maskUserInfo(item.requestedSource());
    const auto bound = item.value(TaskRole::SizeBound).value<std::shared_ptr<ArchiveSizeBound>>();
    // Checksum files do not count towards the bound; exactly 4096 bytes still pass.
    if (file.endsWith(QLatin1String(".sha1"))) {
        if (size <= ChecksumFileLimit)
            return true;
        *errorString = bound && !bound->m_component.isEmpty()
            ? tr("Cannot download \"%1\": the checksum file of an archive of %2 is larger than %3 bytes.")
                  .arg(source, bound->m_component, QString::number(ChecksumFileLimit))
            : tr("Cannot download \"%1\": the checksum file is larger than %2 bytes.")
                  .arg(source, QString::number(ChecksumFileLimit));
        return false;
    }
    // An item without a SizeBound value has no limit here.
    if (!bound)
        return true;
    return bound->setFileSize(file, size, source, errorString);
}

} // namespace Karvo
