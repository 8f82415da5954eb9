/*
 * Runs a download as two passes over one list of items: checksum files first, then the archives
 * they belong to. Each task runs in the background; when it ends, its watcher calls a finish slot,
 * which asks doDownload() for the next chunk until that returns false. The end of the checksum
 * pass rewrites the items to name the archives. The end of the archive pass completes, aborts, or
 * turns mismatched items back into checksum items for another round. A task's exception surfaces
 * in the finish slot and goes to handleException().
 */
#include "filedownloader.h"

#include <common/globals.h>
#include <metadata/authenticationrequiredexception.h>
#include <metadata/downloader.h>
#include <metadata/taskfailure.h>
#include <core/packagemanagercore.h>
#include <metadata/packagemanagerproxyfactory.h>
#include <updater/filedownloaderfactory.h>
#include <updater/filedownloaderproxyfactory.h>

#include <QFileInfo>

namespace ZvUpdater {

using Karvo::FileTaskItem;
using Karvo::FileTaskResult;
namespace TaskRole = Karvo::TaskRole;

namespace {

const QLatin1String Sha1Suffix(".sha1");

// Where a companion suffix goes in a source: before the query of a URL,
// else at the end.
qsizetype suffixPosition(const QString &text, bool isSource)
{
    // A local target path may hold a question mark as part of its name, so only a source is
    // searched for a query.
    if (isSource && text.contains(QLatin1String("://"))) {
        const qsizetype query = text.indexOf(QLatin1Char('?'));
        if (query >= 0)
            return query;
    }
    return text.size();
}

// Text without the suffix comes back unchanged. Counting from the file name, a.7z.sha1?x=1 in a
// URL has its query at 9, so five characters go from position 4, leaving a.7z?x=1.
QString withoutSha1Suffix(const QString &text, bool isSource)
{
    const qsizetype end = suffixPosition(text, isSource);
    if (!QStringView(text).left(end).endsWith(Sha1Suffix))
        return text;
    QString stripped = text;
    return stripped.remove(end - Sha1Suffix.size(), Sha1Suffix.size());
}

QString withSha1Suffix(const QString &text, bool isSource)
{
    QString suffixed = text;
    return suffixed.insert(suffixPosition(text, isSource), Sha1Suffix);
}

} // namespace

class FileDownloaderPrivate
{
public:
    QString scheme;
    Karvo::PackageManagerCore *core = nullptr;
    std::unique_ptr<FileDownloaderProxyFactory> proxyFactory;
    QList<FileTaskItem> items;
    // The chunk given to the latest task, kept so that askProxyCredentials() can put it back on
    // the list.
    QList<FileTaskItem> runningChunk;
    std::unique_ptr<Karvo::AbstractFileTask> runningTask;
    quint64 bytesReceived = 0;
    // The total when the last archive chunk ended: with 500 here, a report of 200 from the running
    // task makes 700 received.
    quint64 bytesBeforeChunk = 0;
    bool dataDownloaded = false;
    bool sha1Downloaded = false;
    // No method clears this, so a downloader that aborted once stays aborted.
    bool aborted = false;
    // One count for the whole list, not one for each file.
    int attemptsLeft = 3;
};

FileDownloader::FileDownloader(const QString &scheme, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<FileDownloaderPrivate>())
    , m_chunkSize(Karvo::sizeFromEnvironment("QVR_DOWNLOAD_SIZE", 100))
{
    // download() invokes doDownload by name, with the type as the slot spells it.
    qRegisterMetaType<DownloadType>("DownloadType");
    d->scheme = scheme;
    // Connected before any future is set, so a task that ends at once is not missed.
    connect(&m_sha1Watcher, &QFutureWatcher<FileTaskResult>::finished,
        this, &FileDownloader::shaDownloadTaskFinished);
    connect(&m_archiveWatcher, &QFutureWatcher<FileTaskResult>::finished,
        this, &FileDownloader::archiveDownloadTaskFinished);
}

// Calls resetTasks() directly: reset() is pure virtual at this level, and the subclass part is
// already gone by now.
FileDownloader::~FileDownloader()
{
    // The task's signals reach this object; it must not outlive its run.
    resetTasks();
}

void FileDownloader::download(DownloadType type)
{
    // Queued, so the caller gets control back first and the work starts from this object's event
    // loop.
    QMetaObject::invokeMethod(this, "doDownload", Qt::QueuedConnection, Q_ARG(DownloadType, type));
}

void FileDownloader::addFileItem(const FileTaskItem &item)
{
    d->items.append(item);
}

// Replaces the whole list, while addFileItem() appends to it.
void FileDownloader::addFileItems(const QList<FileTaskItem> &items)
{
    d->items = items;
}

QList<FileTaskItem> FileDownloader::fileItems() const
{
    return d->items;
}

void FileDownloader::resetFileItems()
{
    d->items.clear();
}

// Takes the next chunk off the front: 250 items at a chunk size of 100 come as 100, 100 and 50,
// and then as an empty list.
QList<FileTaskItem> FileDownloader::fileItemsInChunks()
{
    const qsizetype count = qMin<qsizetype>(d->items.size(), m_chunkSize);
    const QList<FileTaskItem> chunk = d->items.first(count);
    d->items.remove(0, count);
    return chunk;
}

void FileDownloader::setPackageManagerCore(Karvo::PackageManagerCore *core)
{
    d->core = core;
}

// Takes ownership and deletes the factory held before.
void FileDownloader::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    d->proxyFactory.reset(factory);
}

// The caller owns the clone; null when no factory is set.
FileDownloaderProxyFactory *FileDownloader::proxyFactory() const
{
    return d->proxyFactory ? d->proxyFactory->clone() : nullptr;
}

QString FileDownloader::scheme() const
{
    return d->scheme;
}

void FileDownloader::setScheme(const QString &scheme)
{
    d->scheme = scheme;
}

quint64 FileDownloader::bytesReceived() const
{
    return d->bytesReceived;
}

int FileDownloader::chunkSize() const
{
    return m_chunkSize;
}

bool FileDownloader::isDownloadAborted() const
{
    return d->aborted;
}

bool FileDownloader::dataDownloded() const
{
    return d->dataDownloaded;
}

bool FileDownloader::sha1Downloded() const
{
    return d->sha1Downloaded;
}

void FileDownloader::setDataDownloded(bool downloaded)
{
    d->dataDownloaded = downloaded;
}

void FileDownloader::setSha1Downloded(bool downloaded)
{
    d->sha1Downloaded = downloaded;
}

void FileDownloader::setDownloadAborted(JobError error, const QString &text)
{
    d->aborted = true;
    emit downloadAborted(error, text);
}

void FileDownloader::setDownloadCompleted()
{
    d->dataDownloaded = true;
    emit downloadCompleted(d->scheme);
}

// Blocks until both runs have ended. A finish slot that still fires afterwards sees the cancelled
// future and starts nothing.
void FileDownloader::resetTasks()
{
    for (QFutureWatcher<FileTaskResult> *watcher : { &m_sha1Watcher, &m_archiveWatcher }) {
        QFuture<FileTaskResult> future = watcher->future();
        future.cancel();
        try {
            // Waiting rethrows what the task threw; the run is being given up, so that no longer
            // matters.
            future.waitForFinished();
        } catch (...) {
        }
    }
}

void FileDownloader::setProgress(quint64 bytes)
{
    d->bytesReceived = d->bytesBeforeChunk + bytes;
    emit setProcessedAmount();
}

// Takes ownership of a task that is already running. Replacing the pointer deletes the previous
// task, so its run must have ended, as it has when a finish slot starts the next chunk.
void FileDownloader::startTask(Karvo::AbstractFileTask *task, const QFuture<FileTaskResult> &future,
    DownloadType type)
{
    d->runningTask.reset(task);
    d->runningChunk = task->taskItems();
    if (type == Sha1)
        m_sha1Watcher.setFuture(future);
    else
        m_archiveWatcher.setFuture(future);
}

void FileDownloader::shaDownloadTaskFinished()
{
    try {
        const QFuture<FileTaskResult> future = m_sha1Watcher.future();
        // results() throws what the task threw before anything is appended, so a failed chunk adds
        // no results and can run again whole.
        m_sha1Results.append(future.results());
        if (future.isCanceled())
            return;
        if (doDownload(Sha1))
            return;

        d->items.clear();
        for (const FileTaskResult &result : std::as_const(m_sha1Results)) {
            // The archive is requested beside the checksum file requested,
            // wherever redirects led that.
            FileTaskItem item = result.value(TaskRole::TaskItem).value<FileTaskItem>();
            item.setValue(TaskRole::SourceFile, withoutSha1Suffix(item.requestedSource(), true));
            item.setValue(TaskRole::RequestedSource, QVariant());
            item.setValue(TaskRole::TargetFile,
                withoutSha1Suffix(item.value(TaskRole::TargetFile).toString(), false));
            d->items.append(item);
        }
        d->sha1Downloaded = true;
        emit sha1DownloadFinished();
        // False without an abort means there was no archive to fetch, so the download is complete.
        if (!doDownload(Archive) && !d->aborted)
            setDownloadCompleted();
    } catch (...) {
        handleException(Sha1);
    }
}

void FileDownloader::archiveDownloadTaskFinished()
{
    try {
        const QFuture<FileTaskResult> future = m_archiveWatcher.future();
        m_archiveResults.append(future.results());
        if (future.isCanceled())
            return;
        d->bytesBeforeChunk = d->bytesReceived;
        if (doDownload(Archive))
            return;

        QList<FileTaskItem> failed;
        for (const FileTaskResult &result : std::as_const(m_archiveResults)) {
            FileTaskItem item = result.value(TaskRole::TaskItem).value<FileTaskItem>();
            const QByteArray expected = item.value(TaskRole::Checksum).toByteArray();
            const QByteArray digest = result.value(TaskRole::Checksum).toByteArray();
            // A match is announced straight away, so some files may be registered even when others
            // end up aborting the download.
            if (Karvo::matchesChecksum(expected, digest)) {
                emit registerFile(item);
                continue;
            }
            // The archive's bytes were wrong; its checksum file goes again with it.
            qCWarning(Karvo::lcInstallerInstallLog).noquote()
                << QStringLiteral("Hash verification error while downloading %1. This can be a "
                    "temporary error, retrying download.\n\nExpected: %2 \nDownloaded: %3")
                    .arg(Karvo::Downloader::withoutUserInfo(item.source()),
                        QString::fromLatin1(expected), QString::fromLatin1(digest.toHex()));
            failed.append(item);
        }

        if (failed.isEmpty())
            return setDownloadCompleted();
        // The first round with a mismatch leaves 2, the second leaves 1, and the third reaches 0
        // and aborts.
        if (--d->attemptsLeft <= 0)
            return setDownloadAborted(Karvo::DownloadFailed, tr("Cannot verify Hash"));

        // Files registered above must not be checked and registered a second time when the next
        // round ends.
        m_sha1Results.clear();
        m_archiveResults.clear();
        d->items.clear();
        for (FileTaskItem item : std::as_const(failed)) {
            emit retryFileDownload(QFileInfo(item.value(TaskRole::TargetFile).toString()).fileName());
            item.setValue(TaskRole::SourceFile, withSha1Suffix(item.requestedSource(), true));
            item.setValue(TaskRole::RequestedSource, QVariant());
            item.setValue(TaskRole::TargetFile,
                withSha1Suffix(item.value(TaskRole::TargetFile).toString(), false));
            d->items.append(item);
        }
        doDownload(Sha1);
    } catch (...) {
        handleException(Archive);
    }
}

// Call only from a catch block: the bare throw picks up the exception being handled, and without
// one the program terminates.
void FileDownloader::handleException(DownloadType type)
{
    try {
        throw;
    } catch (const Karvo::AuthenticationRequiredException &e) {
        // askProxyCredentials() resumes with a checksum pass, so only a proxy refusal met in that
        // pass goes there.
        if (type == Sha1 && e.type() == Karvo::AuthenticationRequiredException::Proxy)
            askProxyCredentials(e.proxy(), e.message());
        else
            setDownloadAborted(Karvo::DownloadFailed, authenticationFailure(e));
    } catch (...) {
        using Kind = Karvo::TaskFailure::Kind;
        const Karvo::TaskFailure failure = Karvo::TaskFailure::current(Karvo::DownloadFailed,
            tr("Unknown exception during download."),
            { { Kind::Task, Karvo::DownloadFailed }, { Kind::MetaDownload, Karvo::DownloadFailed } });
        setDownloadAborted(Karvo::JobError(failure.code), failure.text);
    }
}

// The file as requested and what it is for, then the server's words.
QString FileDownloader::authenticationFailure(const Karvo::AuthenticationRequiredException &exception)
{
    const FileTaskItem item = exception.taskItem();
    const QString description = item.value(TaskRole::Description).toString();
    if (description.isEmpty())
        return exception.message();
    return Karvo::Downloader::withoutUserInfo(tr("Cannot download \"%1\" for %2: authentication required: %3")
        .arg(item.requestedSource(), description, exception.message()));
}

void FileDownloader::askProxyCredentials(const QNetworkProxy &proxy, const QString &message)
{
    qCWarning(Karvo::lcInstallerInstallLog).noquote() << message;
    // The core holds the run's proxy settings; a downloader used without
    // one asks through its own factory.
    std::unique_ptr<FileDownloaderProxyFactory> factory(d->core
        ? d->core->proxyFactory() : proxyFactory());
    // Null when there is no factory or one of another type, which ends in an abort. The pointer
    // only borrows; factory stays the owner until released below.
    auto *credentials = dynamic_cast<Karvo::PackageManagerProxyFactory *>(factory.get());
    if (!credentials || !credentials->askProxyCredentials(proxy)) {
        reset();
        return setDownloadAborted(Karvo::DownloadFailed, tr("Missing proxy credentials."));
    }

    // Downloaders made from now on, and the failed chunk, use the credentials.
    if (d->core) {
        d->core->setProxyFactory(credentials);
        factory.release();
        setProxyFactory(d->core->proxyFactory());
    } else {
        // The shared factory gets a clone, since this downloader takes the original on the next
        // line.
        FileDownloaderFactory::setProxyFactory(credentials->clone());
        setProxyFactory(factory.release());
    }
    // The failed chunk left the list when it was started; it goes back in front, ahead of the
    // items still waiting.
    d->items = d->runningChunk + d->items;
    doDownload(Sha1);
}

} // namespace ZvUpdater
