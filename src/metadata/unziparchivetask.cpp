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
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace Karvo {

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("Karvo::MetadataJob", text);
}

// The SHA-1 of the file's content, read in pieces until the end or a
// cancel; false for a cancel or a failed read.
bool hashFile(QFile *file, const std::atomic<bool> &canceled, QByteArray *digest)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray piece(1024 * 1024, Qt::Uninitialized);
    qint64 read;
    while ((read = file->read(piece.data(), piece.size())) > 0) {
        if (canceled)
            return false;
        hash.addData(QByteArrayView(piece.constData(), read));
    }
    *digest = hash.result();
    return read == 0;
}

// The places of the folders that unpacks of this process write: the first
// part of each entry's path below the target. An unpack takes all of its own
// at once, waiting while another holds any of them, so that archives that
// unpack the same paths go one after another.
class UnpackPlaces
{
public:
    static UnpackPlaces &instance()
    {
        static UnpackPlaces places;
        return places;
    }

    static QSet<QString> of(const QString &target, const QList<ArchiveEntry> &entries)
    {
        QSet<QString> places;
        for (const ArchiveEntry &entry : entries)
            places.insert(target + QLatin1Char('/') + QDir::cleanPath(entry.path).section(QLatin1Char('/'), 0, 0));
        return places;
    }

    // False when canceled first.
    bool take(const QSet<QString> &places, const std::atomic<bool> &canceled)
    {
        std::unique_lock<std::mutex> locker(m_mutex);
        m_freed.wait(locker, [&] { return canceled || !m_busy.intersects(places); });
        if (canceled)
            return false;
        m_busy.unite(places);
        return true;
    }

    void give(const QSet<QString> &places)
    {
        {
            const std::lock_guard<std::mutex> locker(m_mutex);
            m_busy.subtract(places);
        }
        m_freed.notify_all();
    }

    // Lets waiting unpacks see a cancel.
    void wake()
    {
        { const std::lock_guard<std::mutex> locker(m_mutex); }
        m_freed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    QSet<QString> m_busy;
};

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

void UnzipArchiveTask::setShownName(const QString &name)
{
    m_shownName = name;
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
    {
        QMutexLocker locker(&m_archiveMutex);
        m_archive = archive.get();
    }
    const auto forget = qScopeGuard([this] {
        QMutexLocker locker(&m_archiveMutex);
        m_archive = nullptr;
    });
    if (!archive) {
        promise.setException(UnzipArchiveException(
            ArchiveFactory::unsupportedArchiveError(m_archivePath)));
        return;
    }
    const QString nativePath = m_shownName.isEmpty() ? QDir::toNativeSeparators(m_archivePath) : m_shownName;
    if (!archive->open(QIODevice::ReadOnly)) {
        promise.setException(UnzipArchiveException(translated("Cannot open file \"%1\" for reading: %2")
            .arg(nativePath, archive->errorString())));
        return;
    }
    // Meta files are read and copied as they stand: a meta archive that
    // holds a link, which could lead them to any file, is refused before
    // anything of it is unpacked, as is one with more entries than the
    // bound allows.
    QList<ArchiveEntry> entries;
    if (m_storeChecksums || m_extractionBound) {
        entries = archive->list();
        const auto link = std::find_if(entries.cbegin(), entries.cend(),
                                       [](const ArchiveEntry &entry) { return entry.isSymbolicLink; });
        QString refusal;
        if (m_storeChecksums && link != entries.cend())
            refusal = translated("Cannot extract \"%1\": meta data holds no symbolic links.").arg(link->path);
        else if (m_extractionBound)
            m_extractionBound->claimEntries(entries.size(), &refusal);
        if (!refusal.isEmpty()) {
            promise.setException(UnzipArchiveException(translated("Error while extracting archive \"%1\": %2")
                .arg(nativePath, refusal)));
            archive->close();
            return;
        }
    }
    const QSet<QString> places = UnpackPlaces::of(m_targetDirectory, entries);
    if (!UnpackPlaces::instance().take(places, m_canceled)) {
        archive->close();
        return;
    }
    const auto givePlaces = qScopeGuard([&places] { UnpackPlaces::instance().give(places); });
    archive->setExtractionBound(m_extractionBound);
    if (m_canceled || !archive->extract(m_targetDirectory)) {
        if (m_canceled) {
            archive->close();
            return;
        }
        promise.setException(UnzipArchiveException(translated("Error while extracting archive \"%1\": %2")
            .arg(nativePath, archive->errorString())));
        archive->close();
        return;
    }

    if (m_storeChecksums) {
        const QString failure = writeChecksumMarkers(entries);
        if (!failure.isEmpty() && !m_canceled)
            promise.setException(UnzipArchiveException(failure));
    }
    archive->close();
    if (m_removeArchive)
        QFile::remove(m_archivePath);
}

void UnzipArchiveTask::cancel()
{
    m_canceled = true;
    UnpackPlaces::instance().wake();
    QMutexLocker locker(&m_archiveMutex);
    if (m_archive)
        m_archive->cancel();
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
        QByteArray digest;
        if (!hashFile(&file, m_canceled, &digest)) {
            return translated("Cannot read extracted file \"%1\": %2")
                .arg(QDir::toNativeSeparators(path), file.errorString());
        }
        // Only the marker's existence counts: one there already stays, and
        // a link in its place is never written through.
        const QString marker = QFileInfo(path).absolutePath() + QLatin1Char('/')
            + QString::fromLatin1(digest.toHex()) + QLatin1String(".sha1");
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
