// The libarchive archive: its file, reading and listing it, and the worker route.
#include "libarchivearchive.h"

#include "archiveentrypaths.h"
#include "extractworker.h"
#include "libarchivearchive_p.h"
#include "utf8localescope.h"

#include <common/globals.h>

#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace Karvo {

namespace {

// Both the size of the buffer that read() hands to libarchive and the most that one callback takes
// from the file; a stop request is checked once per such block.
constexpr qint64 ReadBlockSize = 1024 * 1024;

} // namespace

// Must run before the reader is opened, since only what is enabled here takes part in recognising
// the data. Filters and formats combine: a gzip-compressed tar passes the gzip filter, then the
// tar format.
void LibArchiveArchive::configureReader(archive *reader)
{
    archive_read_support_filter_bzip2(reader);
    archive_read_support_filter_gzip(reader);
    archive_read_support_filter_xz(reader);
    archive_read_support_format_tar(reader);
    archive_read_support_format_zip(reader);
    archive_read_support_format_7zip(reader);
}

// The reader keeps a pointer to this record, so the record must outlive it. No open or close
// callback is set: the file has to be open already and stays open when the reader is freed.
QString LibArchiveArchive::ArchiveData::openReader(archive *reader)
{
    archive_read_set_read_callback(reader, &ArchiveData::read);
    archive_read_set_callback_data(reader, this);
    // Zip and 7z keep their directory at the end of the file, so libarchive has to be able to jump
    // there and back.
    archive_read_set_seek_callback(reader, &ArchiveData::seek);
    if (archive_read_open1(reader) == ARCHIVE_OK)
        return QString();
    // An empty file gets its own text, whatever libarchive reports for it.
    return tr("Cannot open archive for reading: %1").arg(file.size() == 0
        ? tr("The file is empty.") : errorStringWithCode(reader));
}

QString LibArchiveArchive::ArchiveData::readHeaders(
    const std::function<void(archive_entry *)> &visit)
{
    const Utf8LocaleScope utf8Names;
    ReaderPtr reader(archive_read_new(), archive_read_free);
    configureReader(reader.get());
    const QString error = openReader(reader.get());
    if (!error.isEmpty())
        return error;

    int result;
    archive_entry *entry;
    // The entry belongs to the reader and is filled anew for the next header, so visit must copy
    // what it wants to keep. Anything but ARCHIVE_OK ends the loop, a warning included, and only
    // ARCHIVE_EOF counts as a complete pass.
    while ((result = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK)
        visit(entry);
    if (result != ARCHIVE_EOF)
        return tr("Cannot read entry header: %1").arg(errorStringWithCode(reader.get()));
    return QString();
}

// Follows libarchive's read contract: the number of bytes placed in *block, 0 at the end of the
// data, or a negative code after setting the error.
la_ssize_t LibArchiveArchive::ArchiveData::read(archive *archive, void *data, const void **block)
{
    auto record = static_cast<ArchiveData *>(data);
    if (!record)
        return ARCHIVE_FATAL;

    // Allocated on the first call and reused, so the previous block is overwritten by each further
    // read.
    if (record->buffer.size() != ReadBlockSize)
        record->buffer.resize(ReadBlockSize);
    *block = record->buffer.data();

    if (record->stop && *record->stop) {
        archive_set_error(archive, ECANCELED, "%s", "Reading stopped.");
        return ARCHIVE_FATAL;
    }
    QFile &file = record->file;
    const qint64 bytes = LibArchiveArchive::readData(&file, record->buffer.data(), ReadBlockSize);
    if (bytes == ARCHIVE_FATAL)
        archive_set_error(archive, EIO, "%s", qUtf8Printable(file.errorString()));
    return bytes;
}

la_int64_t LibArchiveArchive::ArchiveData::seek(archive *, void *data, la_int64_t offset, int whence)
{
    auto record = static_cast<ArchiveData *>(data);
    return record ? LibArchiveArchive::seekData(&record->file, offset, whence) : ARCHIVE_FATAL;
}

// Delegates first, so that m_data exists when setFilename() stores the name in it.
LibArchiveArchive::LibArchiveArchive(const QString &filename, QObject *parent)
    : LibArchiveArchive(parent)
{
    setFilename(filename);
}

// Until setWorkerClient() names someone else, the worker route extracts for the user this process
// runs as.
LibArchiveArchive::LibArchiveArchive(QObject *parent)
    : AbstractArchive(parent)
    , m_data(new ArchiveData)
    , m_workerUser(::geteuid())
{
}

// A worker that still waits for its client is canceled, then joined.
LibArchiveArchive::~LibArchiveArchive()
{
    // Thread and worker are made together in initExtractWorker(), so one check covers both.
    if (!m_workerThread)
        return;
    // Called directly and not through workerAboutToCancel: a queued call would need the worker's
    // event loop, which a waiting worker may not reach.
    m_worker->cancel();
    m_workerThread->quit();
    m_workerThread->wait();
    // Only after wait() has returned can no slot of the worker still be running, which makes
    // deleting it from this thread possible.
    delete m_worker;
    delete m_workerThread;
}

bool LibArchiveArchive::open(QIODevice::OpenMode mode)
{
    if (m_data->file.open(mode))
        return true;
    setErrorString(m_data->file.errorString());
    return false;
}

void LibArchiveArchive::close()
{
    m_data->file.close();
}

void LibArchiveArchive::setFilename(const QString &filename)
{
    m_data->file.setFileName(filename);
}

// A failure in a later header drops the entries already collected, so an empty list means either
// an archive without entries or an error, which the error string then describes.
QList<ArchiveEntry> LibArchiveArchive::list()
{
    QList<ArchiveEntry> entries;
    const bool ok = readHeaders([&entries](archive_entry *entry) {
        ArchiveEntry record;
        record.path = ArchiveEntryPaths::pathname(entry);
        record.utcTime = QDateTime::fromSecsSinceEpoch(archive_entry_mtime(entry), Qt::UTC);
        record.isDirectory = archive_entry_filetype(entry) == AE_IFDIR;
        record.isSymbolicLink = archive_entry_filetype(entry) == AE_IFLNK;
        record.uncompressedSize = archive_entry_size(entry);
        // The file type bits are left out: mode 0100755 is stored as 0755, which fits the 16 bits.
        record.permissions = quint16(archive_entry_perm(entry));
        entries.append(record);
    });
    return ok ? entries : QList<ArchiveEntry>();
}

// Opens a reader without walking the headers, so damage further inside does not show here.
bool LibArchiveArchive::isSupported()
{
    const Utf8LocaleScope utf8Names;
    // Recognising the format moves the file position. Declared before the reader, the guard runs
    // after the reader is freed and puts the file back to its start.
    const auto rewinder = qScopeGuard([this] { rewind(); });
    ReaderPtr reader(archive_read_new(), archive_read_free);
    configureReader(reader.get());
    return openReader(reader.get());
}

// Gives 0 for a failed pass as well as for an empty archive; countEntries() keeps the two apart.
quint64 LibArchiveArchive::totalFiles()
{
    return countEntries().value_or(0);
}

QString LibArchiveArchive::errorStringWithCode(archive *const archive)
{
    if (!archive)
        return QString();
    const QString text = QString::fromLocal8Bit(archive_error_string(archive));
    // libarchive marks format faults with EILSEQ and its own faults with
    // negative numbers: neither has a system text worth showing.
    const int code = archive_errno(archive);
    const QString reason = code > 0 && code != EILSEQ
        ? QString::fromLocal8Bit(strerror(code)) : QString();
    // The stop in read() sets "Reading stopped." with ECANCELED; the full stop is dropped and the
    // system's reason follows after a colon.
    if (!text.isEmpty() && !reason.isEmpty())
        return QStringLiteral("%1: %2.").arg(withoutFullStop(text), reason);
    // At most one of the two is filled here, so joining them yields just that one.
    if (!text.isEmpty() || !reason.isEmpty())
        return withoutFullStop(text + reason) + QLatin1Char('.');
    return tr("The archive is truncated or damaged.");
}

QString LibArchiveArchive::libraryVersion()
{
    // libarchive drops its previous text on every call without freeing it.
    static const QString version = QString::fromLatin1(archive_version_details());
    return version;
}

// Only raises the atomic flag; the worker route is canceled through workerCancel().
void LibArchiveArchive::cancel()
{
    m_cancelScheduled = true;
}

void LibArchiveArchive::workerExtract(const QString &dirPath, quint64 totalFiles)
{
    // Makes the connections first, as without them the signal would reach nobody. The same holds
    // for the other worker calls: they have no effect before the first extraction.
    initExtractWorker();
    emit workerAboutToExtract(dirPath, totalFiles, m_workerInstallation, extractionBound());
}

void LibArchiveArchive::workerAddDataBlock(const QByteArray &buffer)
{
    emit workerAboutToAddDataBlock(buffer);
}

void LibArchiveArchive::workerSetDataAtEnd()
{
    emit workerAboutToSetDataAtEnd();
}

void LibArchiveArchive::workerSetFilePosition(qint64 pos)
{
    emit workerAboutToSetFilePosition(pos);
}

void LibArchiveArchive::workerCancel()
{
    emit workerAboutToCancel();
}

// Reports Unfinished while no worker exists yet.
qint32 LibArchiveArchive::workerStatus() const
{
    return m_worker ? qint32(m_worker->status()) : qint32(ExtractWorker::Unfinished);
}

// Handed to the worker when it is constructed, so a later change does not reach an existing one.
void LibArchiveArchive::setWorkerClient(uid_t user)
{
    m_workerUser = user;
}

// Unlike the user, this is read at each workerExtract() and may change between extractions.
void LibArchiveArchive::setWorkerInstallation(const QString &directory)
{
    m_workerInstallation = directory;
}

void LibArchiveArchive::onWorkerFinished(const QString &errorString)
{
    // Set before the signal, so that a receiver can already read the error.
    setErrorString(errorString);
    emit workerFinished();
}

// Every connection crosses the two threads and is therefore queued.
void LibArchiveArchive::initExtractWorker()
{
    if (m_worker)
        return;
    // Has no parent, because moveToThread() refuses an object with one; the destructor deletes it
    // instead.
    m_worker = new ExtractWorker(m_workerUser);
    m_workerThread = new QThread;
    m_worker->moveToThread(m_workerThread);

    // The first five connections carry the client's calls to the worker, the other five its
    // requests and progress back. A dataBlockRequested is meant to be met by workerAddDataBlock()
    // or workerSetDataAtEnd(), a seekRequested by workerSetFilePosition().
    connect(this, &LibArchiveArchive::workerAboutToExtract, m_worker, &ExtractWorker::extract);
    connect(this, &LibArchiveArchive::workerAboutToAddDataBlock, m_worker,
            &ExtractWorker::addDataBlock);
    connect(this, &LibArchiveArchive::workerAboutToSetDataAtEnd, m_worker,
            &ExtractWorker::dataAtEnd);
    connect(this, &LibArchiveArchive::workerAboutToSetFilePosition, m_worker,
            &ExtractWorker::onFilePositionChanged);
    connect(this, &LibArchiveArchive::workerAboutToCancel, m_worker, &ExtractWorker::cancel);
    connect(m_worker, &ExtractWorker::dataBlockRequested, this,
            &LibArchiveArchive::dataBlockRequested);
    connect(m_worker, &ExtractWorker::seekRequested, this, &LibArchiveArchive::seekRequested);
    connect(m_worker, &ExtractWorker::finished, this, &LibArchiveArchive::onWorkerFinished);
    connect(m_worker, &ExtractWorker::currentEntryChanged, this,
            &LibArchiveArchive::currentEntryChanged);
    connect(m_worker, &ExtractWorker::completedChanged, this,
            &LibArchiveArchive::completedChanged);

    m_workerThread->start(QThread::InheritPriority);
}

QFile *LibArchiveArchive::archiveFile() const
{
    return &m_data->file;
}

// Reads every header, handing each entry to visit; rewinds in every outcome.
bool LibArchiveArchive::readHeaders(const std::function<void(archive_entry *)> &visit)
{
    const auto rewinder = qScopeGuard([this] { rewind(); });
    const QString error = m_data->readHeaders(visit);
    if (error.isEmpty())
        return true;
    setErrorString(error);
    return false;
}

// Counts every header, folders and links included, and returns no value when the pass fails.
std::optional<quint64> LibArchiveArchive::countEntries()
{
    quint64 count = 0;
    if (!readHeaders([&count](archive_entry *) { ++count; }))
        return std::nullopt;
    return count;
}

bool LibArchiveArchive::openReader(archive *reader)
{
    const QString error = m_data->openReader(reader);
    if (error.isEmpty())
        return true;
    setErrorString(error);
    return false;
}

// Reads a block of a random-access file; at its end the file is rewound and
// 0 returned. ARCHIVE_FATAL for a closed or sequential file or a read error.
qint64 LibArchiveArchive::readData(QFile *file, char *data, qint64 maxSize)
{
    if (!file->isOpen() || file->isSequential())
        return ARCHIVE_FATAL;
    // Since the file is rewound here, a caller must stop at the first 0: another call would
    // deliver the beginning again.
    if (file->atEnd())
        return file->seek(0) ? 0 : ARCHIVE_FATAL;
    const qint64 bytes = file->read(data, maxSize);
    // Turns QFile's -1 into the code that read() and libarchive check for.
    return bytes < 0 ? ARCHIVE_FATAL : bytes;
}

// Moves a random-access file as libarchive's seek callback asks; the new
// position, or ARCHIVE_FATAL.
qint64 LibArchiveArchive::seekData(QFile *file, qint64 offset, int whence)
{
    if (!file->isOpen() || file->isSequential())
        return ARCHIVE_FATAL;
    qint64 position;
    switch (whence) {
    case SEEK_SET:
        position = offset;
        break;
    case SEEK_CUR:
        position = file->pos() + offset;
        break;
    case SEEK_END:
        // The offset is normally negative here: in a file of 1000 bytes, -22 leads to position
        // 978.
        position = file->size() + offset;
        break;
    default:
        return ARCHIVE_FATAL;
    }
    return file->seek(position) ? file->pos() : ARCHIVE_FATAL;
}

void LibArchiveArchive::rewind()
{
    if (m_data->file.isOpen())
        m_data->file.seek(0);
}

} // namespace Karvo
