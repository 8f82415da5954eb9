/*
 * Runs archive operations on the local m_archive or sends them to the server, choosing at the time
 * of the call by whether a connection exists. A remote extraction starts the server's worker and
 * then waits in an event loop while a timer polls for the worker's signals. Requests for data and
 * seeks arrive as such signals and are answered from the local archive file, so the server
 * receives its input through this object. The wait ends with remoteWorkerFinished(), emitted when
 * the worker is done or when a poll fails. m_error and m_local record which side's reason
 * errorString() has to report.
 */
#include "libarchivewrapper_p.h"

#include "extractionbound.h"
#include "extractworker.h"

#include <common/confinement/confineddirectory.h>
#include <common/globals.h>

#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>
#include <QTimer>

#include <archive.h>

namespace Karvo {

LibArchiveWrapperPrivate::LibArchiveWrapperPrivate(const QString &filename)
    : RemoteObject(QLatin1String(Protocol::AbstractArchive))
{
    connect(&m_archive, &LibArchiveArchive::currentEntryChanged,
            this, &LibArchiveWrapperPrivate::currentEntryChanged);
    connect(&m_archive, &LibArchiveArchive::completedChanged,
            this, &LibArchiveWrapperPrivate::completedChanged);
    // emitSignals() only emits what the server asked for; these connections to the object's own
    // slots are what sends the answers back.
    connect(this, &LibArchiveWrapperPrivate::dataBlockRequested,
            this, &LibArchiveWrapperPrivate::onDataBlockRequested);
    connect(this, &LibArchiveWrapperPrivate::seekRequested,
            this, &LibArchiveWrapperPrivate::onSeekRequested);
    if (!filename.isEmpty())
        setFilename(filename);
}

LibArchiveWrapperPrivate::~LibArchiveWrapperPrivate() = default;

bool LibArchiveWrapperPrivate::connected() const
{
    // connectToServer() is not const, and const methods such as errorString() need the check too,
    // hence the cast.
    return const_cast<LibArchiveWrapperPrivate *>(this)->connectToServer();
}

// One request and its reply, never interleaved with a poll.
template<typename T, typename... Args>
T LibArchiveWrapperPrivate::call(const char *command, const Args &...args) const
{
    // m_lock is not recursive, so nothing may come here while the lock is already held by the same
    // thread.
    const QWriteLocker locker(&m_lock);
    return callRemoteMethod<T>(QLatin1String(command), args...);
}

bool LibArchiveWrapperPrivate::open(QIODevice::OpenMode mode)
{
    m_local = true;
    return m_archive.open(mode);
}

void LibArchiveWrapperPrivate::close()
{
    m_archive.close();
}

void LibArchiveWrapperPrivate::setFilename(const QString &filename)
{
    // The server gets an absolute name because a relative one would be resolved against its own
    // working directory. The local archive is given the name as well: even with a server, its file
    // is read to count the entries and to feed the worker.
    if (connected())
        call<QString>(Protocol::AbstractArchiveSetFilename, absoluteName(filename));
    m_archive.setFilename(filename);
}

QString LibArchiveWrapperPrivate::errorString() const
{
    // A failure noted on this side comes first, since neither archive knows of it. Next the local
    // archive answers if it did the last work, and only then is the server asked.
    if (!m_error.isEmpty())
        return m_error;
    if (m_local || !connected())
        return m_archive.errorString();
    return call<QString>(Protocol::AbstractArchiveErrorString);
}

// Without a server the local archive counts the entries itself, beside the
// extraction when that is quicker. The server counts the bytes written on a
// bound of its own, shared by the id with the package's other archives.
bool LibArchiveWrapperPrivate::extract(const QString &dirPath, quint64 totalFiles,
                                       const std::shared_ptr<ExtractionBound> &bound)
{
    // Besides dropping the old reason, this lets polling start again: processSignals() does
    // nothing while m_error is set.
    m_error.clear();
    m_local = !connected();
    if (m_local) {
        m_archive.setExtractionBound(bound);
        return totalFiles == 0 ? m_archive.extract(dirPath) : m_archive.extract(dirPath, totalFiles);
    }
    if (totalFiles == 0) {
        // A count that fails here fails as it would locally.
        const std::optional<quint64> count = m_archive.countEntries();
        if (!count) {
            m_error = m_archive.errorString();
            return false;
        }
        totalFiles = *count;
    }

    QTimer timer;
    // With an interval of 0 the timer fires on each pass of the event loop, so the worker's
    // requests are fetched without added delay.
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, this, &LibArchiveWrapperPrivate::processSignals);
    m_extracting = true;
    // Resets the flag however the function is left, so that later polls no longer treat a lost
    // server as a failed extraction.
    const auto done = qScopeGuard([this] { m_extracting = false; });
    timer.start();
    // The bound and the installation directory are sent ahead of the extract request, so that they
    // are known before the worker starts. Without a bound, an empty id, an empty package and 0 are
    // sent.
    call<QString>(Protocol::AbstractArchiveSetExtractionBound, bound ? bound->id() : QByteArray(),
                  bound ? bound->package() : QString(), bound ? bound->announced() : qint64(0));
    call<QString>(Protocol::AbstractArchiveSetInstallationDirectory, ConfinedDirectory::installationDirectory());
    call<QString>(Protocol::AbstractArchiveExtract, absoluteName(dirPath), totalFiles);

    // The timer's polls run inside this loop. Both the worker's own finish and pollFailed() emit
    // remoteWorkerFinished(), so either one ends the wait.
    QEventLoop loop;
    connect(this, &LibArchiveWrapperPrivate::remoteWorkerFinished, &loop, &QEventLoop::quit);
    loop.exec();
    timer.stop();
    // After a failed poll the loop has ended without a result from the worker, so its status is
    // not asked for.
    if (!m_error.isEmpty())
        return false;
    return workerStatus() == ExtractWorker::Success;
}

bool LibArchiveWrapperPrivate::create(const QStringList &data)
{
    m_error.clear();
    m_local = !connected();
    if (m_local)
        return m_archive.create(data);
    QStringList paths;
    // As with the file name, relative paths would mean something else in the server's working
    // directory.
    for (const QString &path : data)
        paths.append(absoluteName(path));
    return call<bool>(Protocol::AbstractArchiveCreate, paths);
}

QList<ArchiveEntry> LibArchiveWrapperPrivate::list()
{
    m_local = true;
    return m_archive.list();
}

bool LibArchiveWrapperPrivate::isSupported()
{
    m_local = true;
    return m_archive.isSupported();
}

void LibArchiveWrapperPrivate::setCompressionLevel(AbstractArchive::CompressionLevel level)
{
    if (!connected()) {
        m_archive.setCompressionLevel(level);
        return;
    }
    call<QString>(Protocol::AbstractArchiveSetCompressionLevel, level);
}

qint32 LibArchiveWrapperPrivate::workerStatus() const
{
    // Without a connection there is no status to fetch; Unfinished makes extract() return false.
    if (!connected())
        return ExtractWorker::Unfinished;
    return call<qint32>(Protocol::AbstractArchiveWorkerStatus);
}

void LibArchiveWrapperPrivate::addDataBlock(const QByteArray &buffer)
{
    if (connected())
        call<QString>(Protocol::AbstractArchiveAddDataBlock, buffer);
}

void LibArchiveWrapperPrivate::setClientDataAtEnd()
{
    if (connected())
        call<QString>(Protocol::AbstractArchiveSetClientDataAtEnd);
}

void LibArchiveWrapperPrivate::setClientFilePosition(qint64 pos)
{
    if (connected())
        call<QString>(Protocol::AbstractArchiveSetFilePosition, pos);
}

void LibArchiveWrapperPrivate::cancel()
{
    if (!connected()) {
        m_archive.cancel();
        return;
    }
    call<QString>(Protocol::AbstractArchiveCancel);
}

// Fetches the server archive's signals and emits them once the lock is free
// again, so that the slots they reach may call this object. While an
// extraction waits, a lost server ends it with the read error.
void LibArchiveWrapperPrivate::processSignals()
{
    // After a failed poll, further ticks are ignored until extract() or create() clears m_error.
    // When idle, a missing connection is simply skipped; during an extraction the fetch is tried
    // regardless, so that its Error reaches pollFailed() and the waiting loop ends.
    if (!m_error.isEmpty() || (!m_extracting && !isConnectedToServer()))
        return;
    try {
        std::optional<QList<QVariant>> list = fetchSignals(m_lock, Protocol::GetAbstractArchiveSignals);
        if (list)
            emitSignals(std::move(*list));
    } catch (const Error &error) {
        pollFailed(error.message());
    }
}

void LibArchiveWrapperPrivate::pollFailed(const QString &errorString)
{
    // Set before the signal, because extract() looks at m_error once its loop has quit.
    m_error = errorString;
    qCWarning(lcServer) << "Cannot fetch the signals of a remote archive:" << errorString;
    emit remoteWorkerFinished();
}

void LibArchiveWrapperPrivate::emitSignals(QList<QVariant> list)
{
    // The list is flat: a signal's name, then its arguments, then the next name. The completed
    // signal's name followed by 3, 10 and the finished signal's name gives completedChanged(3, 10)
    // and then remoteWorkerFinished(). A name that is unknown or has too few values after it is
    // dropped, and reading goes on with the next item.
    while (!list.isEmpty()) {
        const QString name = list.takeFirst().toString();
        if (name == QLatin1String(Protocol::AbstractArchiveSignalCurrentEntryChanged)
                && !list.isEmpty()) {
            emit currentEntryChanged(list.takeFirst().toString());
        } else if (name == QLatin1String(Protocol::AbstractArchiveSignalCompletedChanged)
                && list.size() >= 2) {
            // Taken in a statement of its own because C++ does not fix the order in which
            // arguments are evaluated; two takeFirst() calls in one argument list could swap the
            // values. The seek request below does the same.
            const quint64 completed = list.takeFirst().toULongLong();
            emit completedChanged(completed, list.takeFirst().toULongLong());
        } else if (name == QLatin1String(Protocol::AbstractArchiveSignalSeekRequested)
                && list.size() >= 2) {
            const qint64 offset = list.takeFirst().toLongLong();
            emit seekRequested(offset, list.takeFirst().toInt());
        } else if (name == QLatin1String(Protocol::AbstractArchiveSignalDataBlockRequested)) {
            emit dataBlockRequested();
        } else if (name == QLatin1String(Protocol::AbstractArchiveSignalWorkerFinished)) {
            emit remoteWorkerFinished();
        }
    }
}

// Answers the worker's request with the next block of this side's file, or
// with the end of the data; at the end the file is rewound.
void LibArchiveWrapperPrivate::onDataBlockRequested()
{
    QFile *file = m_archive.archiveFile();
    QByteArray block(int(Protocol::MaxDataBlock), Qt::Uninitialized);
    const qint64 bytes = LibArchiveArchive::readData(file, block.data(), block.size());
    // A read error is logged here but reported to the server as the end of the data, like a result
    // of 0, so the worker gets an answer in either case.
    if (bytes <= 0) {
        if (bytes < 0) {
            qCWarning(lcInstallerInstallLog) << "Cannot read archive data for the server:"
                                             << file->errorString();
        }
        setClientDataAtEnd();
        return;
    }
    // The last block is usually shorter than the buffer, and the bytes after it were never
    // initialized.
    block.truncate(int(bytes));
    addDataBlock(block);
}

void LibArchiveWrapperPrivate::onSeekRequested(qint64 offset, int whence)
{
    QFile *file = m_archive.archiveFile();
    if (!file->isOpen() || file->isSequential()) {
        qCWarning(lcInstallerInstallLog) << "Cannot seek in the archive for the server:"
                                         << file->errorString();
    }
    // The result is sent even after the warning above, since the worker is waiting for a position.
    setClientFilePosition(LibArchiveArchive::seekData(file, offset, whence));
}

} // namespace Karvo
