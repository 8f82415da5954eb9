// The metadata job's compressed repositories: unpacking, checking and fetching them.
#include "metadatajob.h"

#include "joberror.h"
#include "metadatajobhelpers_p.h"
#include "testrepository.h"
#include "unziparchivetask.h"

#include <common/globals.h>

#include <QDir>
#include <QTemporaryDir>

#include <optional>

namespace Karvo {

// Unpacks every enabled compressed temporary repository once; the good ones
// join the catalogue stage.
void MetadataJob::startCompressedFetch()
{
    // This empties both unpack tables and clears the last error, so the empty table check further
    // down sees only tasks started by this call.
    resetCompressedFetch();
    Settings &configured = settings();
    bool found = false;
    // The loop walks its own copy of the set, because its body replaces the configured one.
    const QSet<Repository> temporaries = configured.temporaryRepositories();
    for (const Repository &repository : temporaries) {
        if (!repository.isCompressed() || !repository.isEnabled())
            continue;
        // When no directory can be created, this returns without adding a table entry. The
        // repository is still disabled below and still counts as found.
        startUnzipRepositoryTask(repository);
        Repository disabled = repository;
        disabled.setEnabled(false);
        // The set is read anew on each pass, since earlier passes have replaced it. Working from
        // the copy that the loop walks would put repositories disabled a moment ago back as
        // enabled.
        QSet<Repository> current = configured.temporaryRepositories();
        // A set element cannot be changed in place, so the disabled copy takes the place of the
        // original. A repository no longer configured is not added back.
        if (current.remove(repository)) {
            current.insert(disabled);
            configured.setTemporaryRepositories(current, true);
        }
        found = true;
    }

    if (!found) {
        emitFinished();
        return;
    }
    // Something was found but no task started, which means that every directory failed. With three
    // archives and one failed directory, the run goes on with the other two.
    if (m_repositoryUnzipTasks.isEmpty()) {
        emitFinishedWithError(JobError::DownloadFailed, tr("Cannot create unique temporary directory."));
        return;
    }
    setTotalAmount(0);
    emit infoMessage(this, tr("Unpacking compressed repositories. This may take a while..."));
}

void MetadataJob::startUnzipRepositoryTask(const Repository &repository)
{
    QTemporaryDir directory(QDir::tempPath() + QLatin1String("/compressedRepo-XXXXXX"));
    if (!directory.isValid()) {
        qCWarning(lcInstallerInstallLog) << "Cannot create unique temporary directory.";
        return;
    }
    // The object is local and would delete the directory on return, while the task still unpacks
    // into it. From here on only the recorded path keeps track of it.
    directory.setAutoRemove(false);
    m_temporaryDirectories.add(directory.path());

    auto task = std::make_shared<UnzipArchiveTask>(repository.url().toLocalFile(), directory.path());
    QFutureWatcher<void> *watcher = startUnzipTask(&m_repositoryUnzipTasks, std::move(task),
                                                   &MetadataJob::unzipRepositoryTaskFinished);
    // Connecting after the start loses no progress, because the watcher delivers its signals
    // through the event loop.
    connect(watcher, &QFutureWatcherBase::progressValueChanged, this, &MetadataJob::progressChanged);
}

void MetadataJob::unzipRepositoryTaskFinished()
{
    // The watcher is the key of the table entry, so this slot must be reached only through the
    // signal of such a watcher.
    auto *watcher = static_cast<QFutureWatcher<void> *>(sender());
    // The check below waits in an event loop where other tasks end: this copy
    // of the entry keeps its task alive whatever happens to the table.
    const std::optional<UnzipEntry> entry = currentUnzipEntry(&m_repositoryUnzipTasks, watcher);
    if (!entry)
        return;
    if (const auto failure = unzipFailure(watcher)) {
        finishWithError(failure->first, failure->second);
        return;
    }

    const UnzipArchiveTask &task = *entry->task;
    // The unpacked directory is tested as a repository of its own, under a file URL.
    const Repository repository(QUrl::fromLocalFile(task.targetDirectory()), false, true);
    TestRepository test(m_core);
    test.setRepository(repository);
    test.start();
    test.waitForFinished();
    const int testCode = test.error();
    const QString testText = test.errorString();
    // The run may have ended while the check waited.
    if (entry->run != m_run) {
        // The job now belongs to another run, so the outcome is dropped before it can touch that
        // run's catalogue items or settings.
        releaseUnzipTask(&m_repositoryUnzipTasks, watcher);
        return;
    }

    Settings &configured = settings();
    if (testCode == JobError::NoError) {
        QTemporaryDir catalogue(QDir::tempPath() + QLatin1String("/remoterepo-XXXXXX"));
        if (catalogue.isValid()) {
            catalogue.setAutoRemove(false);
            m_temporaryDirectories.add(catalogue.path());
            FileTaskItem item(repository.url().toString() + QLatin1Char('/') + scUpdatesXML,
                              catalogue.path() + QLatin1Char('/') + scUpdatesXML);
            item.setValue(TaskRole::UserRole, QVariant::fromValue(repository));
            m_catalogueItems.append(item);
        } else {
            qCWarning(lcInstallerInstallLog) << "Cannot create unique temporary directory.";
        }
    } else {
        QSet<Repository> temporaries = configured.temporaryRepositories();
        // The configured entry names the archive, while the repository tested here names the
        // unpacked directory, so the two are matched through the task's archive path.
        temporaries.removeIf([&task](const Repository &candidate) {
            return candidate.url().toLocalFile() == task.archivePath();
        });
        configured.setTemporaryRepositories(temporaries, false);
    }
    // The entry must go before the table is checked below; otherwise the last task would still
    // count itself and the catalogue stage would never start.
    releaseUnzipTask(&m_repositoryUnzipTasks, watcher);

    if (!m_repositoryUnzipTasks.isEmpty()) {
        if (testCode != JobError::NoError)
            emitFinishedWithError(JobError::DownloadFailed, testText);
        return;
    }
    // Items collected by earlier tasks count too: if the first of two archives passed and the last
    // one failed, one item is left and the catalogue stage starts.
    if (m_catalogueItems.isEmpty()) {
        // Nothing left to go on with: a failed check, or no catalogue directory.
        emitFinishedWithError(JobError::DownloadFailed, testCode != JobError::NoError
            ? testText : tr("Cannot create unique temporary directory."));
        return;
    }
    startXMLTask();
}

// Releases the unpack tasks of both tables; running ones end on their own.
void MetadataJob::resetCompressedFetch()
{
    // A leftover error would make the finished slots of the next run return early, as they take a
    // set error for a run that is over.
    setError(JobError::NoError);
    setErrorString(QString());
    for (UnzipTasks *tasks : { &m_metaUnzipTasks, &m_repositoryUnzipTasks }) {
        // keys() returns a separate list, so entries can be removed from the table during the
        // loop.
        for (QFutureWatcher<void> *watcher : tasks->keys()) {
            watcher->cancel();
            releaseUnzipTask(tasks, watcher);
        }
    }
}

} // namespace Karvo
