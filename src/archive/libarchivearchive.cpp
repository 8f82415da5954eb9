#include "libarchivearchive.h"

#include "archiveentrypaths.h"
#include "directoryguard.h"
#include "extractionlock.h"
#include "extractworker.h"
#include "fileguard.h"
#include "fileguardlocker.h"
#include "utf8localescope.h"

#include <common/errors.h>
#include <common/globals.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QThread>

#include <archive.h>
#include <archive_entry.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Karvo {

namespace {

constexpr qint64 ReadBlockSize = 1024 * 1024;
constexpr qint64 CopyBlockSize = 4096;
constexpr int MaxLinkHops = 40;
// From this size on, an archive's entries are counted beside its extraction;
// a smaller one is counted first, which costs little and lets progress start
// with the first entry.
constexpr qint64 CountBesideFrom = 1024 * 1024;
// The nice value of the thread that counts beside the extraction.
constexpr int LowestPriority = 19;

using ReaderPtr = std::unique_ptr<archive, decltype(&archive_read_free)>;
using EntryPtr = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

// The disk writer is freed through archive_write_free, which also closes it.
using WriterPtr = std::unique_ptr<archive, decltype(&archive_write_free)>;

} // namespace

void LibArchiveArchive::configureReader(archive *reader)
{
    archive_read_support_filter_bzip2(reader);
    archive_read_support_filter_gzip(reader);
    archive_read_support_filter_xz(reader);
    archive_read_support_format_tar(reader);
    archive_read_support_format_zip(reader);
    archive_read_support_format_7zip(reader);
}

namespace {

// A disk writer reads the process's umask by setting it to 0 and back, when it
// is made and for every header it writes; unguarded, two extractions at once
// can leave the umask at 0 for the rest of the process.
std::mutex &umaskMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

archive *LibArchiveArchive::createDiskWriter()
{
    archive *writer;
    {
        const std::lock_guard<std::mutex> umaskLock(umaskMutex());
        writer = archive_write_disk_new();
    }
    archive_write_disk_set_options(writer, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME
                                   | ARCHIVE_EXTRACT_ACL | ARCHIVE_EXTRACT_FFLAGS);
    archive_write_disk_set_standard_lookup(writer);
    return writer;
}

namespace {

bool isAbsoluteOrDotDot(const QString &path)
{
    return path.startsWith(QLatin1Char('/'))
        || path.split(QLatin1Char('/')).contains(QLatin1String(".."));
}

// The path's components without empty ones and ".".
QStringList pathComponents(const QString &path)
{
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    return parts;
}

bool isInside(const QByteArray &path, const QByteArray &dir)
{
    return dir == "/" || path == dir || path.startsWith(dir + '/');
}

QByteArray joinedPath(const QByteArray &dir, const QByteArray &name)
{
    return (dir == "/" ? dir : dir + '/') + name;
}

// The first of the entry's levels that leads outside the target or cannot be
// resolved; the last level counts only when asked.
struct LevelCheck
{
    QString level; // empty when every level stays inside
    int error = 0; // why the level cannot be resolved; 0 when it leads outside
};

// Resolves the levels one component at a time from the target down, the way
// the kernel will when the entry is written. A level that does not exist yet
// ends the walk, as does a file in its way: the disk writer creates everything
// below it as new directories.
LevelCheck checkLevels(const QByteArray &canonicalDir, const QString &path, bool includeLast)
{
    const QStringList parts = pathComponents(path);
    // "x/" and "x/." pass through x even when they name no directory.
    const QString last = path.section(QLatin1Char('/'), -1);
    const bool throughLast = includeLast || last.isEmpty() || last == QLatin1String(".");
    const qsizetype levels = throughLast ? parts.size() : parts.size() - 1;
    QByteArray current = canonicalDir;
    int hops = 0;
    for (qsizetype i = 0; i < levels; ++i) {
        const auto unresolved = [&](int error) {
            return LevelCheck { QStringList(parts.mid(0, i + 1)).join(QLatin1Char('/')), error };
        };
        std::deque<QByteArray> pending { QFile::encodeName(parts.at(i)) };
        bool inLinkTarget = false;
        while (!pending.empty()) {
            const QByteArray component = pending.front();
            pending.pop_front();
            if (component.isEmpty() || component == ".")
                continue;
            if (component == "..") {
                current.truncate(qMax(current.lastIndexOf('/'), 1));
                continue;
            }
            const QByteArray candidate = joinedPath(current, component);
            struct stat status;
            if (::lstat(candidate.constData(), &status) != 0) {
                const int error = errno;
                if (error == ENOENT && !inLinkTarget)
                    return LevelCheck();
                // The last component of a link's target may name what is made next.
                if (error == ENOENT && pending.empty()) {
                    current = candidate;
                    continue;
                }
                return unresolved(error);
            }
            if (!S_ISLNK(status.st_mode)) {
                if (!S_ISDIR(status.st_mode)) {
                    if (!inLinkTarget)
                        return LevelCheck();
                    if (!pending.empty())
                        return unresolved(ENOTDIR);
                }
                current = candidate;
                continue;
            }
            if (++hops > MaxLinkHops)
                return unresolved(ELOOP);
            QByteArray target(PATH_MAX, Qt::Uninitialized);
            const ssize_t length = ::readlink(candidate.constData(), target.data(), size_t(target.size()));
            if (length < 0)
                return unresolved(errno);
            if (length >= target.size())
                return unresolved(ENAMETOOLONG);
            target.truncate(length);
            if (target.startsWith('/'))
                current = "/";
            const QList<QByteArray> targetParts = target.split('/');
            pending.insert(pending.begin(), targetParts.cbegin(), targetParts.cend());
            inLinkTarget = true;
        }
        if (!isInside(current, canonicalDir))
            return LevelCheck { QStringList(parts.mid(0, i + 1)).join(QLatin1Char('/')), 0 };
    }
    return LevelCheck();
}

} // namespace

struct LibArchiveArchive::ArchiveData
{
    QFile file;
    QByteArray buffer;
    // Set from another thread to end the reading at the next block.
    const std::atomic<bool> *stop = nullptr;

    // The reason why reader cannot be opened over the file; empty when it is.
    QString openReader(archive *reader);
    // Hands every header to visit; the reason why the headers cannot be read.
    QString readHeaders(const std::function<void(archive_entry *)> &visit);

    static la_ssize_t read(archive *archive, void *data, const void **block);
    static la_int64_t seek(archive *archive, void *data, la_int64_t offset, int whence);
};

QString LibArchiveArchive::ArchiveData::openReader(archive *reader)
{
    archive_read_set_read_callback(reader, &ArchiveData::read);
    archive_read_set_callback_data(reader, this);
    archive_read_set_seek_callback(reader, &ArchiveData::seek);
    if (archive_read_open1(reader) == ARCHIVE_OK)
        return QString();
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
    while ((result = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK)
        visit(entry);
    if (result != ARCHIVE_EOF)
        return tr("Cannot read entry header: %1").arg(errorStringWithCode(reader.get()));
    return QString();
}

// Counts the entries on a reader and a file handle of its own, on a thread
// beside the extraction.
class LibArchiveArchive::EntryCounter
{
    Q_DISABLE_COPY(EntryCounter)

public:
    explicit EntryCounter(const QString &fileName)
    {
        m_data.file.setFileName(fileName);
        m_data.stop = &m_stop;
        if (m_data.file.open(QIODevice::ReadOnly))
            m_thread = std::thread(&EntryCounter::run, this);
    }

    ~EntryCounter()
    {
        stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    // False when the file could not be opened a second time.
    bool isCounting() const { return m_thread.joinable(); }

    void stop() { m_stop = true; }

    // Until the count has met its first entry or ended.
    void waitForFirstEntry()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_metEntry || m_ended; });
    }

    void waitForEnd()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_ended; });
    }

    bool hasEnded()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ended;
    }

    // Once the count has ended: the number of entries, or why there is none.
    quint64 count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

    QString errorString()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errorString;
    }

private:
    void run()
    {
        // The count only brings the progress forward: it takes the time
        // that the extraction and other work leave.
        setpriority(PRIO_PROCESS, id_t(gettid()), LowestPriority);
        quint64 count = 0;
        const QString error = m_data.readHeaders([this, &count](archive_entry *) {
            if (count++ == 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_metEntry = true;
                m_changed.notify_all();
            }
        });
        std::lock_guard<std::mutex> lock(m_mutex);
        m_count = count;
        // A count that was stopped has no error of its own.
        m_errorString = m_stop ? QString() : error;
        m_ended = true;
        m_changed.notify_all();
    }

    ArchiveData m_data;
    std::atomic<bool> m_stop { false };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_metEntry = false;
    bool m_ended = false;
    quint64 m_count = 0;
    QString m_errorString;
    std::thread m_thread;
};

la_ssize_t LibArchiveArchive::ArchiveData::read(archive *archive, void *data, const void **block)
{
    auto record = static_cast<ArchiveData *>(data);
    if (!record)
        return ARCHIVE_FATAL;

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

LibArchiveArchive::LibArchiveArchive(const QString &filename, QObject *parent)
    : LibArchiveArchive(parent)
{
    setFilename(filename);
}

LibArchiveArchive::LibArchiveArchive(QObject *parent)
    : AbstractArchive(parent)
    , m_data(new ArchiveData)
{
}

// A worker that still waits for its client is canceled, then joined.
LibArchiveArchive::~LibArchiveArchive()
{
    if (!m_workerThread)
        return;
    m_worker->cancel();
    m_workerThread->quit();
    m_workerThread->wait();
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

// A large archive's entries are counted on a second reader beside the
// extraction, so that its data is not decompressed twice in a row; a file
// that is not open for reading or cannot be opened twice is counted first.
bool LibArchiveArchive::extract(const QString &dirPath)
{
    m_cancelScheduled = false;
    const QFile &file = m_data->file;
    std::optional<EntryCounter> counter;
    if (file.isOpen() && file.isReadable() && !file.isSequential()
            && file.size() >= CountBesideFrom) {
        counter.emplace(file.fileName());
    }
    if (!counter || !counter->isCounting()) {
        const std::optional<quint64> count = countEntries();
        return count && extract(dirPath, *count);
    }

    // An archive without entries is refused before anything is made.
    counter->waitForFirstEntry();
    if (counter->hasEnded()) {
        if (!counter->errorString().isEmpty()) {
            setErrorString(counter->errorString());
            return false;
        }
        return extract(dirPath, counter->count());
    }
    if (extractEntries(dirPath, 0, &*counter))
        return true;
    // A failed count is the error, as if it had come first.
    counter->waitForEnd();
    if (!counter->errorString().isEmpty())
        setErrorString(counter->errorString());
    return false;
}

bool LibArchiveArchive::extract(const QString &dirPath, quint64 totalFiles)
{
    m_cancelScheduled = false;
    if (totalFiles == 0) {
        setErrorString(tr("The file count for current archive is null!"));
        return false;
    }
    return extractEntries(dirPath, totalFiles, nullptr);
}

// Without a total, completedChanged waits for the counter to end; then what
// has completed so far follows, in order. A failed count ends the extraction.
bool LibArchiveArchive::extractEntries(const QString &dirPath, quint64 totalFiles,
                                       EntryCounter *counter)
{
    const Utf8LocaleScope utf8Names;
    const auto rewinder = qScopeGuard([this] { rewind(); });

    ReaderPtr reader(archive_read_new(), archive_read_free);
    configureReader(reader.get());
    WriterPtr diskWriter(createDiskWriter(), archive_write_free);

    const auto announce = [this](const QString &path) { emit currentEntryChanged(path); };
    DirectoryGuard guard(QFileInfo(dirPath).absoluteFilePath());
    QByteArray canonicalDir;
    ExtractionLock lock;
    const QString targetError = prepareTarget(&guard, dirPath, &canonicalDir, &lock, announce);
    if (!targetError.isEmpty()) {
        setErrorString(targetError);
        return false;
    }

    if (!openReader(reader.get()))
        return false;

    quint64 completed = 0;
    quint64 reported = 0;
    const auto reportCompleted = [&] {
        if (counter) {
            if (!counter->hasEnded())
                return true;
            if (!counter->errorString().isEmpty())
                return false;
            totalFiles = counter->count();
            counter = nullptr;
        }
        while (reported < completed)
            emit completedChanged(++reported, totalFiles);
        return true;
    };
    int result;
    archive_entry *entry;
    while (true) {
        if (m_cancelScheduled) {
            if (counter)
                counter->stop();
            setErrorString(tr("Extract canceled."));
            return false;
        }
        result = archive_read_next_header(reader.get(), &entry);
        if (result != ARCHIVE_OK)
            break;
        const QString entryError = extractEntry(reader.get(), diskWriter.get(), entry, dirPath,
                                                canonicalDir, &lock, announce);
        if (!entryError.isEmpty()) {
            setErrorString(entryError);
            return false;
        }

        ++completed;
        if (!reportCompleted())
            return false;
        QCoreApplication::processEvents();
    }
    if (result != ARCHIVE_EOF) {
        setErrorString(tr("Cannot read entry header: %1").arg(errorStringWithCode(reader.get())));
        return false;
    }
    if (counter) {
        // The extraction has met every entry itself, so a count still running
        // is not waited for. What completed during the count is reported now;
        // a cancel that it brings in ends the extraction, as it would between
        // two entries.
        if (!counter->hasEnded()) {
            counter->stop();
            counter = nullptr;
            totalFiles = completed;
        }
        if (!reportCompleted())
            return false;
        QCoreApplication::processEvents();
        if (m_cancelScheduled) {
            setErrorString(tr("Extract canceled."));
            return false;
        }
    }
    const QString finishError = finishExtraction(diskWriter.get(), dirPath);
    if (!finishError.isEmpty()) {
        setErrorString(finishError);
        return false;
    }
    guard.release();
    return true;
}

bool LibArchiveArchive::create(const QStringList &data)
{
    const Utf8LocaleScope utf8Names;
    QStringList paths;
    for (const QString &path : data) {
        if (!path.contains(QLatin1Char('*'))) {
            paths.append(path);
            continue;
        }
        const QFileInfo pattern(path);
        if (pattern.path().contains(QLatin1Char('*'))) {
            setErrorString(tr("Invalid argument \"%1\": glob patterns are not supported between "
                              "directory paths.").arg(path));
            return false;
        }
        const QFileInfoList matches = QDir(pattern.path()).entryInfoList(
            { pattern.fileName() }, QDir::NoDotAndDotDot | QDir::Hidden | QDir::AllEntries,
            QDir::NoSort);
        for (const QFileInfo &match : matches)
            paths.append(match.absoluteFilePath());
    }

    // The archive replaces its file only once it is complete.
    const QString fileName = m_data->file.fileName();
    QSaveFile output(fileName);
    WriterPtr writer(archive_write_new(), archive_write_free);
    configureWriter(writer.get(), fileName, compressionLevel());
    const auto cannotOpen = [&](const QString &reason) {
        setErrorString(tr("Cannot open file \"%1\" for writing: %2").arg(fileName, reason));
        return false;
    };
    // Unbuffered: libarchive blocks its output already, and every failed
    // write shows at once instead of in a final flush that commit() ignores.
    if (!output.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return cannotOpen(output.errorString());

    struct stat status;
    if (fstat(output.handle(), &status) == 0)
        archive_write_set_skip_file(writer.get(), status.st_dev, status.st_ino);
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    const auto write = [](archive *archive, void *data, const void *buffer, size_t length) {
        auto file = static_cast<QSaveFile *>(data);
        const qint64 written = file->write(static_cast<const char *>(buffer), qint64(length));
        if (written < 0)
            archive_set_error(archive, EIO, "%s", qUtf8Printable(file->errorString()));
        return la_ssize_t(written);
    };
    if (archive_write_open(writer.get(), &output, nullptr, write, nullptr) != ARCHIVE_OK)
        return cannotOpen(errorStringWithCode(writer.get()));

    for (const QString &path : std::as_const(paths)) {
        if (!addPath(writer.get(), path))
            return false;
    }

    const auto cannotFinish = [&](const QString &reason) {
        setErrorString(tr("Cannot finish archive \"%1\": %2").arg(fileName, reason));
        return false;
    };
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return cannotFinish(errorStringWithCode(writer.get()));
    if (archive_write_free(writer.release()) != ARCHIVE_OK)
        return cannotFinish(tr("The archive writer failed to finish."));
    if (!output.commit())
        return cannotFinish(output.errorString());
    return true;
}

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
        record.permissions = quint16(archive_entry_perm(entry));
        entries.append(record);
    });
    return ok ? entries : QList<ArchiveEntry>();
}

bool LibArchiveArchive::isSupported()
{
    const Utf8LocaleScope utf8Names;
    const auto rewinder = qScopeGuard([this] { rewind(); });
    ReaderPtr reader(archive_read_new(), archive_read_free);
    configureReader(reader.get());
    return openReader(reader.get());
}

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
    if (!text.isEmpty() && !reason.isEmpty())
        return QStringLiteral("%1: %2.").arg(text, reason);
    if (!text.isEmpty() || !reason.isEmpty())
        return text + reason + QLatin1Char('.');
    return tr("The archive is truncated or damaged.");
}

QString LibArchiveArchive::libraryVersion()
{
    // libarchive drops its previous text on every call without freeing it.
    static const QString version = QString::fromLatin1(archive_version_details());
    return version;
}

void LibArchiveArchive::cancel()
{
    m_cancelScheduled = true;
}

void LibArchiveArchive::workerExtract(const QString &dirPath, quint64 totalFiles)
{
    initExtractWorker();
    emit workerAboutToExtract(dirPath, totalFiles);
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

qint32 LibArchiveArchive::workerStatus() const
{
    return m_worker ? qint32(m_worker->status()) : qint32(ExtractWorker::Unfinished);
}

void LibArchiveArchive::onWorkerFinished(const QString &errorString)
{
    setErrorString(errorString);
    emit workerFinished();
}

// Every connection crosses the two threads and is therefore queued.
void LibArchiveArchive::initExtractWorker()
{
    if (m_worker)
        return;
    m_worker = new ExtractWorker;
    m_workerThread = new QThread;
    m_worker->moveToThread(m_workerThread);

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

// Creates the missing levels of the target, announcing each, resolves it and
// opens its lock; the reason why it cannot be, empty when it can.
QString LibArchiveArchive::prepareTarget(DirectoryGuard *guard, const QString &dirPath,
    QByteArray *canonicalDir, ExtractionLock *lock,
    const std::function<void(const QString &)> &announce)
{
    try {
        const QStringList created = guard->tryCreate();
        for (const QString &directory : created)
            announce(directory);
    } catch (const Error &error) {
        return error.message();
    }
    char resolved[PATH_MAX];
    const int error = ::realpath(QFile::encodeName(dirPath).constData(), resolved)
        ? lock->open(QByteArray(resolved)) : errno;
    if (error != 0) {
        return tr("Cannot extract to \"%1\": %2").arg(QDir::toNativeSeparators(dirPath),
            QString::fromLocal8Bit(std::strerror(error)));
    }
    *canonicalDir = QByteArray(resolved);
    return QString();
}

namespace {

// A link, whether a link entry or a hard link that may copy one, can lead the
// entries of other extractions elsewhere, as can anything that replaces a
// directory on their way: it is made while no other entry is between its
// check and its write.
ExtractionLock::Mode lockMode(archive_entry *entry, const QString &dirPath)
{
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK || !ArchiveEntryPaths::hardlink(entry).isEmpty())
        return ExtractionLock::Mode::Exclusive;
    struct stat status;
    const QByteArray path = QFile::encodeName(dirPath + QLatin1Char('/')
                                              + ArchiveEntryPaths::pathname(entry));
    if (type != AE_IFDIR && ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode))
        return ExtractionLock::Mode::Exclusive;
    return ExtractionLock::Mode::Shared;
}

} // namespace

// Checks one entry, rewrites its paths below dirPath, announces and writes it;
// the reason why it cannot be, empty when it was written. The target directory
// itself is never written, so it keeps its mode and times.
QString LibArchiveArchive::extractEntry(archive *reader, archive *diskWriter, archive_entry *entry,
    const QString &dirPath, const QByteArray &canonicalDir, ExtractionLock *lock,
    const std::function<void(const QString &)> &announce)
{
    lock->lock(lockMode(entry, dirPath));
    const auto unlock = qScopeGuard([lock] { lock->unlock(); });
    const QString refusal = checkEntry(entry, canonicalDir);
    if (!refusal.isEmpty())
        return refusal;
    if (pathComponents(ArchiveEntryPaths::pathname(entry)).isEmpty())
        return QString();

    const QString targetPath = dirPath + QLatin1Char('/') + ArchiveEntryPaths::pathname(entry);
    ArchiveEntryPaths::setPathname(entry, targetPath);
    const QString hardlink = ArchiveEntryPaths::hardlink(entry);
    if (!hardlink.isEmpty())
        ArchiveEntryPaths::setHardlink(entry, dirPath + QLatin1Char('/') + hardlink);

    announce(targetPath);
    return writeEntry(reader, diskWriter, entry, targetPath);
}

// Closing applies the deferred permissions and times of directories.
QString LibArchiveArchive::finishExtraction(archive *diskWriter, const QString &dirPath)
{
    if (archive_write_close(diskWriter) == ARCHIVE_OK)
        return QString();
    return tr("Cannot finish extracting to \"%1\": %2")
        .arg(QDir::toNativeSeparators(dirPath), errorStringWithCode(diskWriter));
}

// Refuses what would write outside the target or is no file, directory or link.
QString LibArchiveArchive::checkEntry(archive_entry *entry, const QByteArray &canonicalDir)
{
    const QString path = ArchiveEntryPaths::pathname(entry);
    if (isAbsoluteOrDotDot(path)) {
        return tr("Cannot extract \"%1\": the entry's path is absolute or contains "
                  "\"..\".").arg(path);
    }
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFDIR && pathComponents(path).isEmpty()) {
        return tr("Cannot extract \"%1\": the entry's path names the target directory "
                  "itself.").arg(path);
    }
    if (type == AE_IFCHR || type == AE_IFBLK || type == AE_IFIFO || type == AE_IFSOCK) {
        return tr("Cannot extract \"%1\": device nodes, FIFOs and sockets are not "
                  "supported.").arg(path);
    }
    // A directory entry is written through an existing link of its own name.
    LevelCheck check = checkLevels(canonicalDir, path, type == AE_IFDIR);

    const QString hardlink = ArchiveEntryPaths::hardlink(entry);
    if (!hardlink.isEmpty()) {
        if (isAbsoluteOrDotDot(hardlink)) {
            return tr("Cannot extract \"%1\": its hard-link target \"%2\" is absolute or "
                      "contains \"..\".").arg(path, hardlink);
        }
        if (check.level.isEmpty())
            check = checkLevels(canonicalDir, hardlink, true);
    }
    if (check.level.isEmpty())
        return QString();
    if (check.error != 0) {
        return tr("Cannot extract \"%1\": \"%2\" cannot be resolved: %3.")
                   .arg(path, check.level,
                        QString::fromLocal8Bit(std::strerror(check.error)));
    }
    return tr("Cannot extract \"%1\": \"%2\" is a symbolic link that leads outside "
                     "the target directory.").arg(path, check.level);
}

QString LibArchiveArchive::writeEntry(archive *reader, archive *diskWriter, archive_entry *entry,
                                      const QString &targetPath)
{
    FileGuardLocker locker(targetPath, FileGuard::globalObject());
    const auto fail = [&](archive *source) {
        return tr("Cannot write entry \"%1\" to disk: %2")
            .arg(targetPath, errorStringWithCode(source));
    };
    int written;
    {
        const std::lock_guard<std::mutex> umaskLock(umaskMutex());
        written = archive_write_header(diskWriter, entry);
    }
    if (written != ARCHIVE_OK)
        return fail(diskWriter);

    const void *block;
    size_t size;
    la_int64_t offset;
    int result;
    while ((result = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(diskWriter, block, size, offset) != ARCHIVE_OK)
            return fail(diskWriter);
    }
    if (result != ARCHIVE_EOF)
        return fail(reader);
    if (archive_write_finish_entry(diskWriter) != ARCHIVE_OK)
        return fail(diskWriter);
    return QString();
}

void LibArchiveArchive::configureWriter(archive *writer, const QString &fileName, CompressionLevel level)
{
    if (fileName.endsWith(QLatin1String(".dvkz"), Qt::CaseInsensitive))
        archive_write_set_format_7zip(writer);
    else
        archive_write_set_format_filter_by_ext(writer, fileName.toUtf8().constData());
    archive_write_set_options(writer, "hdrcharset=UTF-8");

    if (level == Normal)
        return;
    const QByteArray option = "compression-level=" + QByteArray::number(int(level));
    if (archive_write_set_options(writer, option.constData()) != ARCHIVE_OK) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Could not set option" << option << "for archive" << fileName << ":"
            << errorStringWithCode(writer);
    }
}

// Stores the path under its own name and, for a directory, everything below.
bool LibArchiveArchive::addPath(archive *writer, const QString &path)
{
    ReaderPtr diskReader(archive_read_disk_new(), archive_read_free);
    archive_read_disk_set_standard_lookup(diskReader.get());
    if (archive_read_disk_open(diskReader.get(), path.toUtf8().constData()) != ARCHIVE_OK) {
        setErrorString(tr("Cannot open file \"%1\" for reading: %2")
                           .arg(path, errorStringWithCode(diskReader.get())));
        return false;
    }

    const QDir baseDir = QFileInfo(path).dir();
    while (true) {
        EntryPtr entry(archive_entry_new(), archive_entry_free);
        const int result = archive_read_next_header2(diskReader.get(), entry.get());
        if (result == ARCHIVE_EOF)
            return true;
        if (result != ARCHIVE_OK) {
            setErrorString(tr("Cannot read entry header: %1")
                               .arg(errorStringWithCode(diskReader.get())));
            return false;
        }

        const QString source = QFile::decodeName(archive_entry_sourcepath(entry.get()));
        ArchiveEntryPaths::setPathname(entry.get(), baseDir.relativeFilePath(source));
        archive_read_disk_descend(diskReader.get());
        if (archive_write_header(writer, entry.get()) < ARCHIVE_OK) {
            setErrorString(tr("Cannot write entry header for \"%1\": %2")
                               .arg(source, errorStringWithCode(writer)));
            return false;
        }

        // Only regular files have data; links, FIFOs and devices are never opened.
        qint64 remaining = archive_entry_size(entry.get());
        if (archive_entry_filetype(entry.get()) != AE_IFREG || remaining <= 0)
            continue;
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly)) {
            setErrorString(tr("Cannot open file \"%1\" for reading: %2")
                               .arg(source, file.errorString()));
            return false;
        }
        char buffer[CopyBlockSize];
        while (remaining > 0) {
            const qint64 bytes = readData(&file, buffer, qMin(remaining, CopyBlockSize));
            if (bytes <= 0) {
                setErrorString(tr("Cannot read file \"%1\": %2").arg(source,
                    bytes < 0 ? file.errorString() : tr("The file became shorter while it was "
                                                        "being archived.")));
                return false;
            }
            if (archive_write_data(writer, buffer, size_t(bytes)) != bytes) {
                setErrorString(tr("Cannot write entry data for \"%1\": %2")
                                   .arg(source, errorStringWithCode(writer)));
                return false;
            }
            remaining -= bytes;
        }
    }
}

// Reads a block of a random-access file; at its end the file is rewound and
// 0 returned. ARCHIVE_FATAL for a closed or sequential file or a read error.
qint64 LibArchiveArchive::readData(QFile *file, char *data, qint64 maxSize)
{
    if (!file->isOpen() || file->isSequential())
        return ARCHIVE_FATAL;
    if (file->atEnd())
        return file->seek(0) ? 0 : ARCHIVE_FATAL;
    const qint64 bytes = file->read(data, maxSize);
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
