#include "unziparchivetask.h"

#include "unziparchiveexception.h"

#include <archive/archivefactory.h>
#include <archive/extractionbound.h>
#include <common/fileutils.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace Karvo {

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("Karvo::MetadataJob", text);
}

} // namespace

UnzipArchiveTask::UnzipArchiveTask(const QString &archivePath, const QString &targetDirectory)
    : m_archivePath(archivePath)
    , m_targetDirectory(targetDirectory)
{
}

QString UnzipArchiveTask::archivePath() const
{
    return m_archivePath;
}

QString UnzipArchiveTask::targetDirectory() const
{
    return m_targetDirectory;
}

void UnzipArchiveTask::setRemoveArchive(bool remove)
{
    m_removeArchive = remove;
}

void UnzipArchiveTask::setStoreChecksums(bool store)
{
    m_storeChecksums = store;
}

void UnzipArchiveTask::setExtractionBound(const std::shared_ptr<ExtractionBound> &bound)
{
    m_extractionBound = bound;
}

void UnzipArchiveTask::doTask(QPromise<void> &promise)
{
    if (promise.isCanceled())
        return;

    const std::unique_ptr<AbstractArchive> archive(ArchiveFactory::instance().create(m_archivePath));
    if (!archive) {
        promise.setException(UnzipArchiveException(
            ArchiveFactory::unsupportedArchiveError(m_archivePath)));
        return;
    }
    const QString nativePath = QDir::toNativeSeparators(m_archivePath);
    if (!archive->open(QIODevice::ReadOnly)) {
        promise.setException(UnzipArchiveException(translated("Cannot open file \"%1\" for reading: %2")
            .arg(nativePath, archive->errorString())));
        return;
    }
    // Meta files are read and copied as they stand: a meta archive that
    // holds a link, which could lead them to any file, is refused before
    // anything of it is unpacked.
    QList<ArchiveEntry> entries;
    if (m_storeChecksums) {
        entries = archive->list();
        const auto link = std::find_if(entries.cbegin(), entries.cend(),
                                       [](const ArchiveEntry &entry) { return entry.isSymbolicLink; });
        if (link != entries.cend()) {
            promise.setException(UnzipArchiveException(translated("Error while extracting archive \"%1\": %2")
                .arg(nativePath, translated("Cannot extract \"%1\": meta data holds no symbolic links.")
                                     .arg(link->path))));
            archive->close();
            return;
        }
    }
    archive->setExtractionBound(m_extractionBound);
    if (!archive->extract(m_targetDirectory)) {
        promise.setException(UnzipArchiveException(translated("Error while extracting archive \"%1\": %2")
            .arg(nativePath, archive->errorString())));
        archive->close();
        return;
    }

    if (m_storeChecksums) {
        const QString failure = writeChecksumMarkers(entries);
        if (!failure.isEmpty())
            promise.setException(UnzipArchiveException(failure));
    }
    archive->close();
    if (m_removeArchive)
        QFile::remove(m_archivePath);
}

// An empty "<sha1>.sha1" file beside every unpacked file; the error text of
// the first failure, or an empty text.
QString UnzipArchiveTask::writeChecksumMarkers(const QList<ArchiveEntry> &entries) const
{
    for (const ArchiveEntry &entry : entries) {
        if (entry.isDirectory)
            continue;
        const QString path = m_targetDirectory + QLatin1Char('/') + entry.path;
        QFile file;
        QString reason;
        if (!openRegularFile(&file, path, &reason)) {
            return translated("Cannot open extracted file \"%1\" for reading: %2")
                .arg(QDir::toNativeSeparators(path), reason);
        }
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(&file);
        // Only the marker's existence counts: one there already stays, and
        // a link in its place is never written through.
        const QString marker = QFileInfo(path).absolutePath() + QLatin1Char('/')
            + QString::fromLatin1(hash.result().toHex()) + QLatin1String(".sha1");
        const int created = ::open(QFile::encodeName(marker).constData(),
                                   O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (created < 0) {
            return translated("Cannot open file \"%1\" for writing: %2")
                .arg(QDir::toNativeSeparators(marker), qt_error_string(errno));
        }
        ::close(created);
    }
    return QString();
}

} // namespace Karvo
