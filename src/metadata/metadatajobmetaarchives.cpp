// The metadata job's meta archives: their download, checks and unpacking, and the cache update.
#include "metadatajob.h"

#include "downloader.h"
#include "downloadfiletask.h"
#include "joberror.h"
#include "metadata.h"
#include "taskexception.h"
#include "taskfailure.h"
#include "unziparchivetask.h"
#include "updatecachetask.h"

#include <archive/extractionbound.h>
#include <common/globals.h>

#include <QFileInfo>
#include <QtConcurrentRun>

#include <optional>

namespace Karvo {

// Starts the next download batch and tells whether there was one. On true the caller waits for the
// batch to finish; on false nothing is left to download and no signal will follow.
bool MetadataJob::fetchMetaDataPackages()
{
    if (m_metaArchiveItems.isEmpty())
        return false;
    setProcessedAmount(0);
    startDownloadBatch(&m_metaArchiveItems, &m_metaArchiveTask, &m_metaArchiveWatcher);
    setInfoMessage(tr("Retrieving meta information from remote repository..."));
    return true;
}

// Archives are checked and unpacked only after the last batch, all at once.
void MetadataJob::metadataTaskFinished()
{
    // A batch canceled with the job has nothing more to tell.
    if (error() != JobError::NoError)
        return;

    try {
        // Waiting on the finished future takes no time here, but it rethrows an exception from the
        // download task, which leads to the handler below.
        m_metaArchiveWatcher.waitForFinished();
        m_metaArchiveResults.append(m_metaArchiveWatcher.future().results());
        // Results pile up over the batches. With two batches, the first call returns here and the
        // second one goes on to unpack the archives of both.
        if (fetchMetaDataPackages())
            return;
        // Without archives the cache step still runs, because its finished slot is what ends the
        // job successfully.
        if (m_metaArchiveResults.isEmpty()) {
            startUpdateCacheTask();
            return;
        }
        emit infoMessage(this, tr("Extracting meta information..."));
        // The member is emptied before the call, so no results stay behind for a later run even
        // when a checksum mismatch throws.
        startUnzipTasks(std::exchange(m_metaArchiveResults, {}));
        // If every archive was dropped for its checksum, no unpack task will ever signal, so the
        // cache step has to be started from here.
        if (m_metaUnzipTasks.isEmpty())
            startUpdateCacheTask();
    } catch (...) {
        // A checksum mismatch thrown by startUnzipTasks() ends here as well and keeps its message.
        // Exceptions of kinds not listed get the general text.
        const TaskFailure failure = TaskFailure::current(JobError::DownloadFailed,
            tr("Unknown exception during download."),
            { { TaskFailure::Kind::Task, JobError::DownloadFailed } });
        finishWithError(failure.code, failure.text);
    }
}

// One unpack task per archive whose checksum matches the catalogue's; throws
// TaskException for a mismatch unless unstable components are allowed.
void MetadataJob::startUnzipTasks(const QList<FileTaskResult> &results)
{
    // Tasks of an earlier run never feed this one.
    for (QFutureWatcher<void> *watcher : m_metaUnzipTasks.keys())
        releaseUnzipTask(&m_metaUnzipTasks, watcher);

    for (const FileTaskResult &result : results) {
        const FileTaskItem item = result.value(TaskRole::TaskItem).value<FileTaskItem>();
        const QByteArray expected = item.value(TaskRole::Checksum).toByteArray();
        const QByteArray digest = result.value(TaskRole::Checksum).toByteArray();
        const QString archive = result.value(TaskRole::TargetFile).toString();
        if (!expected.isEmpty() && !matchesChecksum(expected, digest)) {
            const QString message = tr("Checksum mismatch detected for \"%1\".")
                .arg(Downloader::withoutUserInfo(item.source()));
            // Throwing leaves the loop at once, though tasks for earlier archives may be running
            // already; the caller's handler then finishes the run with the error.
            if (!settings().allowUnstableComponents())
                throw TaskException(message);
            m_checksumMismatchPackages.append(item.value(TaskRole::Name).toString());
            qCWarning(lcInstallerInstallLog).noquote() << message;
            // The new metadata is keyed by the directory that holds the archive: for
            // /tmp/a/meta.7z the key is /tmp/a. Taking the entry out keeps the package from the
            // cache update, and deleting it is harmless when there was none.
            delete m_newMetadata.take(QFileInfo(archive).absolutePath());
            continue;
        }
        auto task = std::make_shared<UnzipArchiveTask>(archive,
                                                       item.value(TaskRole::UserRole).toString());
        task->setShownName(Downloader::withoutUserInfo(item.requestedSource()));
        task->setRemoveArchive(true);
        task->setStoreChecksums(true);
        // The bound is a shared pointer, so archives whose items carry the same one draw on it
        // together.
        task->setExtractionBound(item.value(TaskRole::ExtractionBound)
                                     .value<std::shared_ptr<ExtractionBound>>());
        startUnzipTask(&m_metaUnzipTasks, std::move(task), &MetadataJob::unzipTaskFinished);
    }
}

// Runs the task on another thread and files it in the table under a new watcher, marked with the
// current run. The given slot finds the entry again through sender() and currentUnzipEntry().
QFutureWatcher<void> *MetadataJob::startUnzipTask(UnzipTasks *tasks,
    std::shared_ptr<UnzipArchiveTask> task, void (MetadataJob::*finished)())
{
    auto *watcher = new QFutureWatcher<void>(this);
    tasks->insert(watcher, { task, m_run });
    // The slot is connected before the future is set, so that even a task that ends at once is
    // reported.
    connect(watcher, &QFutureWatcherBase::finished, this, finished);
    // The lambda holds its own reference to the task, which is why an entry can be released while
    // the task is still unpacking.
    watcher->setFuture(QtConcurrent::run([task](QPromise<void> &promise) {
        task->doTask(promise);
    }));
    return watcher;
}

// Drops the entry; a task still unpacking keeps itself alive until it ends.
void MetadataJob::releaseUnzipTask(UnzipTasks *tasks, QFutureWatcher<void> *watcher)
{
    // Only the call that really removes the entry deletes the watcher, so releasing it twice does
    // no harm.
    if (tasks->remove(watcher)) {
        watcher->disconnect();
        // The watcher may be the sender of the signal being handled, so its deletion waits for the
        // event loop.
        watcher->deleteLater();
    }
}

// The entry of a task of the current run; a task of an earlier run is only
// released.
std::optional<MetadataJob::UnzipEntry> MetadataJob::currentUnzipEntry(UnzipTasks *tasks,
                                                                     QFutureWatcher<void> *watcher)
{
    // A missing entry means that the task was released before its signal was handled. The result
    // is a copy, so it stays valid when the table changes.
    const auto entry = tasks->constFind(watcher);
    if (entry == tasks->cend())
        return std::nullopt;
    // For example, an entry marked 4 is stale once the job's run is 5: its result must neither
    // fail nor feed the new run.
    if (entry->run != m_run) {
        releaseUnzipTask(tasks, watcher);
        return std::nullopt;
    }
    return *entry;
}

// The code and text of an unpack task's failure.
std::optional<std::pair<int, QString>> MetadataJob::unzipFailure(QFutureWatcher<void> *watcher)
{
    try {
        // The callers come from the finished signal, so this does not block; it is here to rethrow
        // what the task threw. No exception means no failure, and the result is empty.
        watcher->waitForFinished();
    } catch (...) {
        const TaskFailure failure = TaskFailure::current(JobError::DownloadFailed,
            tr("Unknown exception during extracting."),
            { { TaskFailure::Kind::UnzipArchive, JobError::UnpackFailed } });
        return std::make_pair(failure.code, failure.text);
    }
    return std::nullopt;
}

void MetadataJob::unzipTaskFinished()
{
    auto *watcher = static_cast<QFutureWatcher<void> *>(sender());
    if (!currentUnzipEntry(&m_metaUnzipTasks, watcher))
        return;
    // The other unpacks stop and are waited for before the run ends.
    if (const auto failure = unzipFailure(watcher))
        finishWithError(failure->first, failure->second);
    // This covers the failure just reported and an error set earlier; in both cases the cache must
    // not be updated.
    if (error() != JobError::NoError)
        return;

    releaseUnzipTask(&m_metaUnzipTasks, watcher);
    // Only the task that empties the table goes on, so the cache update starts once, after all
    // archives are unpacked.
    if (m_metaUnzipTasks.isEmpty())
        startUpdateCacheTask();
}

void MetadataJob::startUpdateCacheTask()
{
    const int count = int(m_newMetadata.count());
    if (count > 0)
        emit infoMessage(this, tr("Updating local cache with %n new items...", nullptr, count));
    // The task gets pointers to the job's own cache and new metadata, and the thread gets a bare
    // pointer to the task. The member therefore has to keep the task until the watcher reports the
    // end.
    m_cacheUpdateTask = std::make_unique<UpdateCacheTask>(&m_metadataCache, &m_newMetadata);
    m_cacheUpdateWatcher.setFuture(QtConcurrent::run(&UpdateCacheTask::doTask,
                                                     m_cacheUpdateTask.get()));
}

void MetadataJob::updateCacheTaskFinished()
{
    try {
        // Rethrows a failure of the cache task, so that it is turned into the job's error below.
        m_cacheUpdateWatcher.waitForFinished();
    } catch (...) {
        const TaskFailure failure = TaskFailure::current(JobError::CacheFailed,
            tr("Unknown exception during updating cache."),
            { { TaskFailure::Kind::CacheTask, JobError::CacheFailed } });
        emitFinishedWithError(failure.code, failure.text);
    }
    // Set by the handler above or by an earlier end of the job; success must not be reported on
    // top of it.
    if (error() != JobError::NoError)
        return;
    setProcessedAmount(100);
    emitFinished();
}

} // namespace Karvo
