// The metadata job: its start, the repositories it fetches and the catalogue download.
#include "metadatajob.h"

#include "authenticationrequiredexception.h"
#include "downloader.h"
#include "downloadfiletask.h"
#include "joberror.h"
#include "metadata.h"
#include "metadatajobhelpers_p.h"
#include "packagemanagerproxyfactory.h"
#include "servercredentials.h"
#include "taskexception.h"
#include "taskfailure.h"
#include "unziparchivetask.h"
#include "updatecachetask.h"

#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtConcurrentFilter>
#include <QtConcurrentRun>

#include <algorithm>
#include <optional>
#include <utility>


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Karvo {

namespace {

// The repository of the file requested, else the file.
QString askedBy(const FileTaskItem &item)
{
    const Repository repository = item.value(TaskRole::UserRole).value<Repository>();
    // The source URL may carry a user name and password, which must not reach a message.
    return repository.isValid() ? shownName(repository) : Downloader::withoutUserInfo(item.source());
}

QString askedBy(const AuthenticationRequiredException &authentication)
{
    // A proxy's question is not about the file requested, so the message names the proxy instead
    // of the repository.
    if (authentication.type() != AuthenticationRequiredException::Proxy)
        return askedBy(authentication.taskItem());
    return proxyName(authentication.proxy());
}

// Whether this user can keep a cache at path: the folder, or when it is
// missing the nearest folder above it, lets the user in and write.
bool isUsableCacheFolder(const QString &path)
{
    QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    int access = R_OK | W_OK | X_OK;
    while (!entryExists(folder) && folder != QDir::rootPath()) {
        folder = QFileInfo(folder).absolutePath();
        // Of a parent folder it is enough to enter it and create an entry in it; only the cache
        // folder itself must also be readable.
        access = W_OK | X_OK;
    }
    // AT_EACCESS checks against the effective user, the one that later file operations run as; by
    // default faccessat() uses the real user.
    return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), access, AT_EACCESS) == 0;
}

// The first level of path, from the top, that belongs to a user other than
// root and the one this process runs as, a link itself or where it leads;
// empty when there is none.
QString othersLevel(const QString &path)
{
    const QByteArray clean = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const uid_t self = ::geteuid();
    // Searching from index 1 skips the root. "/home/a/cache" is checked as "/home", "/home/a" and
    // then whole, when indexOf() returns -1.
    for (qsizetype slash = clean.indexOf('/', 1);; slash = clean.indexOf('/', slash + 1)) {
        const QByteArray level = slash < 0 ? clean : clean.left(slash);
        struct stat link {};
        struct stat status {};
        // Below a level that does not exist there is nothing that could belong to anyone, so the
        // search ends without a find.
        if (::lstat(level.constData(), &link) != 0)
            return QString();
        const bool followed = ::stat(level.constData(), &status) == 0;
        // lstat() gives the owner of a link and stat() that of its target. When the target cannot
        // be reached, the link's own owner stands in for both.
        for (const uid_t owner : { link.st_uid, followed ? status.st_uid : link.st_uid }) {
            if (owner != 0 && owner != self)
                return QFile::decodeName(level);
        }
        if (slash < 0)
            return QString();
    }
}

const QString &updateFilePath()
{
    // Ends in the question mark, so that a query can follow directly. With a "UrlQueryString" of
    // "a=1" and a random number 42, doStart() builds "...?a=1&42"; without one, "...?42".
    static const QString path = QLatin1Char('/') + scUpdatesXML + QLatin1Char('?');
    return path;
}

// One number for every catalogue URL of the process.
const QString &randomQueryString()
{
    // Being static, the number is drawn at the first call and stays the same for fetches that
    // start over.
    static const QString number = QString::number(QRandomGenerator::global()->generate());
    return number;
}

} // namespace

MetadataJob::MetadataJob(QObject *parent)
    : Job(parent)
    , m_batchSize(sizeFromEnvironment("QVR_METADATA_SIZE", 1000))
{
    setCapabilities(Cancelable);
    // The watchers are members that get a new future for each batch, so connecting them once here
    // covers every batch and every run.
    connect(&m_catalogueWatcher, &QFutureWatcherBase::finished, this, &MetadataJob::xmlTaskFinished);
    connect(&m_catalogueWatcher, &QFutureWatcherBase::progressValueChanged,
            this, &MetadataJob::progressChanged);
    connect(&m_metaArchiveWatcher, &QFutureWatcherBase::finished,
            this, &MetadataJob::metadataTaskFinished);
    connect(&m_metaArchiveWatcher, &QFutureWatcherBase::progressValueChanged,
            this, &MetadataJob::progressChanged);
    connect(&m_cacheUpdateWatcher, &QFutureWatcherBase::finished,
            this, &MetadataJob::updateCacheTaskFinished);
    // A run ends with its first finish: the ends of its unpack tasks that
    // arrive later, even in the next run, only release the tasks.
    connect(this, &Job::finished, this, [this] {
        ++m_run;
        // This list and the two counts are cleared at the finish and not in reset(), which also
        // runs when a fetch starts over. Cleared there, the limits they serve would begin anew
        // with each restart.
        m_fetchedDefaultRepositories.clear();
        m_repositoryUpdateRestarts = 0;
        m_credentialsQuestions = 0;
        resetRunBounds();
    });
}

MetadataJob::~MetadataJob()
{
    // Waits for the cache task and the unpack tasks first, as they must not work on the cache or
    // the job's members while these go away.
    reset();
    resetCompressedFetch();
    // settings() reads through m_core, so the check for the core has to come first.
    if (m_core && m_metadataCache.isValid() && !settings().persistentLocalCache())
        m_metadataCache.clear();
}

PackageManagerCore *MetadataJob::core() const
{
    return m_core;
}

void MetadataJob::setCore(PackageManagerCore *core)
{
    m_core = core;
}

DownloadType MetadataJob::downloadType() const
{
    return m_downloadType;
}

void MetadataJob::setDownloadType(DownloadType type)
{
    m_downloadType = type;
}

// The cache items of default repositories and of enabled categories.
QList<Metadata *> MetadataJob::metadata() const
{
    // Stays empty without a core; then only items of default repositories pass the filter below.
    QList<QSet<Repository>> categories;
    if (m_core) {
        const QSet<RepositoryCategory> configured = settings().repositoryCategories();
        for (const RepositoryCategory &category : configured) {
            if (category.isEnabled())
                categories.append(category.repositories());
        }
    }
    if (!m_metadataCache.isValid())
        return {};
    QList<Metadata *> items = m_metadataCache.items();
    // The filter works on the list in place and may call the function from several threads at
    // once, so the function must only read what it captures.
    QtConcurrent::blockingFilter(items, [&categories](const Metadata *item) {
        if (!item->isActive())
            return false;
        if (item->isAvailableFromDefaultRepository())
            return true;
        return std::any_of(categories.cbegin(), categories.cend(),
            [item](const QSet<Repository> &repositories) {
                return repositories.contains(item->repository());
            });
    });
    return items;
}

// The repository of the cache item that lives in this directory.
Repository MetadataJob::repositoryForCacheDirectory(const QString &directory) const
{
    const Metadata *item = cacheItemAt(directory);
    return item ? item->repository() : Repository();
}

// The cache item that lives in this directory, or null.
Metadata *MetadataJob::cacheItemAt(const QString &directory) const
{
    const QString path = QDir::cleanPath(QDir::fromNativeSeparators(directory));
    const QString cachePath = QDir::cleanPath(QDir::fromNativeSeparators(m_metadataCache.path()));
    // The added slash keeps a neighbour out: with the cache at "/c/meta", the directory
    // "/c/meta2/x" does not match, while "/c/meta/x" does.
    if (!m_metadataCache.isValid() || !path.startsWith(cachePath + QLatin1Char('/')))
        return nullptr;
    // The last part of the path serves as the checksum, since an item's directory is named after
    // its key.
    return m_metadataCache.itemByChecksum(QFileInfo(path).fileName().toUtf8());
}

QStringList MetadataJob::checksumMismatchPackages() const
{
    return m_checksumMismatchPackages;
}

bool MetadataJob::resetCache(bool init)
{
    if (!m_core) {
        qCWarning(lcInstallerInstallLog) << "Cannot reset metadata cache: missing package manager "
                                            "core engine.";
        return false;
    }
    // Must happen before setPath(): afterwards the old folder is no longer known here and its
    // contents would stay behind.
    if (m_metadataCache.isValid() && !settings().persistentLocalCache())
        m_metadataCache.clear();

    m_metadataCache.setPath(cachePathToUse());
    // With init false, initialize() is not called and the flag becomes false. The cache is then
    // only pointed at its folder, and doStart() sets it up if it is not valid.
    m_cacheUnusable = init && !m_metadataCache.initialize();
    if (!init)
        return true;
    if (m_cacheUnusable)
        return false;
    qCDebug(lcInstallerInstallLog) << "Using metadata cache from" << m_metadataCache.path();
    qCDebug(lcInstallerInstallLog) << "Found" << m_metadataCache.items().count() << "cached items.";
    return true;
}

// The cache folder of the settings. The folder the installation recorded
// may be one the running user cannot use, or another user's, when another
// user installed: this user's default folder then serves, as it would
// without the record, and the setting stays. A cache of another user's is
// never read or written; the run says once that it keeps its own.
QString MetadataJob::cachePathToUse() const
{
    const QString path = settings().localCachePath();
    // A path that differs from the recorded one was chosen otherwise, and is used without a look
    // at its owner or access rights.
    if (path != PackageManagerCorePrivate::get(m_core)->recordedLocalCachePath)
        return path;
    const QString own = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QLatin1Char('/') + settings().localCacheDir();
    // The fallback would be the same folder, so there is nothing to switch to, even if it turns
    // out to be unusable.
    if (QDir::cleanPath(own) == QDir::cleanPath(path))
        return path;
    const QString others = othersLevel(path);
    if (others.isEmpty() && isUsableCacheFolder(path))
        return path;
    // The flag is only set when a foreign owner was found. A folder that is merely unusable is
    // replaced without this message.
    if (!others.isEmpty() && !std::exchange(m_othersCacheSaid, true)) {
        qCInfo(lcInstallerInstallLog).noquote() << tr("The cache folder \"%1\" lies in \"%2\", which belongs to "
            "another user; this run keeps its cache in \"%3\".").arg(QDir::toNativeSeparators(path),
            QDir::toNativeSeparators(others), QDir::toNativeSeparators(own));
    }
    return own;
}

bool MetadataJob::clearCache()
{
    // After a failed set-up the cache's own error is still the useful one, so it is reported with
    // the way out instead of trying to clear.
    if (m_cacheUnusable) {
        setError(JobError::CacheFailed);
        setErrorString(unusableCacheError());
        qCWarning(lcInstallerInstallLog).noquote() << errorString();
        return false;
    }
    if (m_metadataCache.clear())
        return true;
    setError(JobError::CacheFailed);
    setErrorString(m_metadataCache.errorString());
    return false;
}

// Why the cache cannot be used, and the way out.
QString MetadataJob::unusableCacheError() const
{
    return tr("%1 Choose another folder for the cache with the option --cp.")
        .arg(m_metadataCache.errorString());
}

bool MetadataJob::isValidCache() const
{
    return m_metadataCache.isValid();
}

void MetadataJob::doStart()
{
    // An error left from the last run would make xmlTaskFinished() take this run for one that has
    // already ended.
    setError(JobError::NoError);
    setErrorString(QString());
    m_metaArchiveResults.clear();
    setTotalAmount(100);
    if (!m_core) {
        emitFinishedWithError(JobError::Canceled, tr("Missing package manager core engine."));
        return;
    }
    if (!m_metadataCache.isValid() && !resetCache(true)) {
        emitFinishedWithError(JobError::CacheFailed, unusableCacheError());
        return;
    }
    if (m_downloadType == DownloadType::FetchCompressed) {
        startCompressedFetch();
        return;
    }

    emit infoMessage(this, tr("Fetching latest update information..."));
    // Read before getRepositories(), which sets the flag. Read afterwards, it would always be true
    // and old errors would never be cleared as a whole.
    const bool configuredTaken = m_configuredRepositoriesTaken;
    const QSet<Repository> repositories = getRepositories();
    // A repository that is not asked again stays unread, with its reason.
    if (!configuredTaken) {
        m_repositoryErrors.clear();
    } else {
        m_repositoryErrors.removeIf([&repositories](const QPair<QString, QString> &entry) {
            return std::any_of(repositories.cbegin(), repositories.cend(),
                [&entry](const Repository &repository) { return shownName(repository) == entry.first; });
        });
    }
    // An installer counts as online unless it is offline only, a maintainer in any case. Otherwise
    // the run ends here, unless the settings allow repositories for an offline installer and there
    // is at least one.
    const bool online = (m_core->isInstaller() && !m_core->isOfflineOnly()) || m_core->isMaintainer();
    if (!online && !(settings().allowRepositoriesForOfflineInstaller() && !repositories.isEmpty())) {
        emitFinished();
        return;
    }

    setTotalAmount(0);
    int cachedCount = 0;
    for (const Repository &repository : repositories) {
        QCoreApplication::processEvents();
        if (!repository.isEnabled())
            continue;
        const QAuthenticator authenticator = authenticatorFor(repository);
        if (repository.isCompressed())
            continue;

        QString url = repository.url().toString();
        // updateFilePath() brings its own leading slash, so an address ending in "repo//" is cut
        // back to "repo" before it is appended.
        while (url.endsWith(QLatin1Char('/')))
            url.chop(1);
        url += updateFilePath();
        const QString query = m_core->value(QStringLiteral("UrlQueryString"));
        if (!query.isEmpty())
            url += query + QLatin1Char('&');
        url += randomQueryString();

        int lookup = 1;
        try {
            // The lookup reads the cached catalogue and can throw as the handling of a downloaded
            // one can; a TaskException ends the run rather than skipping the repository.
            lookup = findCachedUpdatesFile(repository, url);
        } catch (const TaskException &exception) {
            finishWithError(JobError::DownloadFailed, exception.message());
            return;
        }
        switch (lookup) {
        case 0:
            // The cached catalogues changed the repositories: start over.
            m_catalogueItems.clear();
            m_temporaryDirectories.releaseAndDeleteAll();
            resetRunBounds();
            // Queued, so that this call returns before the fetch begins again, instead of nesting
            // one doStart() in another.
            QMetaObject::invokeMethod(this, &MetadataJob::doStart, Qt::QueuedConnection);
            return;
        case 2:
            ++cachedCount;
            continue;
        default:
            break;
        }

        const QDir directory = generateTemporaryDirectory(QStringLiteral("remoterepo-"));
        if (!directory.exists()) {
            qCWarning(lcInstallerInstallLog) << "Cannot create unique temporary directory.";
            // Only this repository is skipped; the others are still fetched.
            continue;
        }
        m_temporaryDirectories.add(directory.path());
        FileTaskItem item(url, directory.path() + QLatin1Char('/') + scUpdatesXML);
        // The repository travels with the item, so that askedBy() can name it and
        // askServerCredentials() can find the entry to replace when the server refuses the
        // download.
        item.setValue(TaskRole::UserRole, QVariant::fromValue(repository));
        item.setValue(TaskRole::Authenticator, QVariant::fromValue(authenticator));
        item.setValue(TaskRole::Description, tr("the catalogue of repository %1").arg(shownName(repository)));
        m_catalogueItems.append(item);
    }
    setTotalAmount(100);

    if (cachedCount == 0) {
        qCDebug(lcInstallerInstallLog) << "Downloading" << m_catalogueItems.count()
                                       << "items to cache.";
    } else {
        qCDebug(lcInstallerInstallLog).noquote()
            << QStringLiteral("Loaded from cache %1/%2. Downloading remaining %3/%2.")
               .arg(cachedCount).arg(repositories.count()).arg(m_catalogueItems.count());
    }

    // Nothing is left to download, whether the cache served the catalogues or no repository
    // qualified, so the run ends without a download batch.
    if (m_catalogueItems.isEmpty()) {
        emitFinished();
        return;
    }
    // Rounds up: 2500 catalogues in batches of 1000 give 3499 / 1000 = 3. The sum is taken in 64
    // bits, so a large batch size cannot overflow it.
    m_batchCount = int((m_catalogueItems.count() + qint64(m_batchSize) - 1) / m_batchSize);
    m_batchNumber = 0;
    startXMLTask();
}

void MetadataJob::doCancel()
{
    // reset() clears the error and waits for the workers, so it comes before the cache is touched
    // and before the cancel is set as the error.
    reset();
    resetCache(false);
    emitFinishedWithError(JobError::Canceled, tr("Metadata download canceled."));
}

void MetadataJob::xmlTaskFinished()
{
    // A batch canceled with the job has nothing more to tell.
    if (error() != JobError::NoError)
        return;

    FetchResult result = FetchResult::Failure;
    std::optional<AuthenticationRequiredException> authentication;
    try {
        // Rethrows in this thread what the download task threw, which is how failures and requests
        // for credentials reach the handlers below.
        m_catalogueWatcher.waitForFinished();
        m_catalogueResults.append(m_catalogueWatcher.future().results());
        // While items remain, the next batch brings control back here when it ends, and parsing
        // waits until all results are in. With 2500 catalogues in batches of 1000, the third call
        // parses.
        if (startXMLTask())
            return;
        result = parseUpdatesXml(m_catalogueResults);
        m_catalogueResults.clear();
    } catch (const AuthenticationRequiredException &exception) {
        // Only kept here; the question is asked after the handlers, in a try block of its own for
        // the errors that asking can raise.
        authentication = exception;
    } catch (...) {
        const TaskFailure failure = TaskFailure::current(JobError::DownloadFailed,
            tr("Unknown exception during download."),
            { { TaskFailure::Kind::Task, JobError::DownloadFailed },
              { TaskFailure::Kind::MetaDownload, JobError::MetaDownloadFailed },
              { TaskFailure::Kind::Error, JobError::DownloadFailed } });
        finishWithError(failure.code, failure.text);
    }

    if (authentication) {
        qCWarning(lcInstallerInstallLog).noquote()
            << Downloader::withoutUserInfo(authentication->message());
        try {
            // Compares the count before raising it: with a limit of 3, three questions are asked
            // and the fourth request fails the run. Since the count outlasts restarts, credentials
            // that keep being refused cannot loop forever.
            if (m_credentialsQuestions++ >= MaxCredentialsQuestions) {
                finishWithError(JobError::DownloadFailed, authenticationFailed(askedBy(*authentication)));
            } else if (authentication->type() == AuthenticationRequiredException::Proxy) {
                // The pointer deletes the factory when the question is declined or throws. Once it
                // is answered, release() hands the factory to the core, from which the restarted
                // fetch takes its proxy.
                std::unique_ptr<PackageManagerProxyFactory> factory(m_core->proxyFactory());
                if (factory->askProxyCredentials(authentication->proxy())) {
                    m_core->setProxyFactory(factory.release());
                    result = FetchResult::Restart;
                } else {
                    finishWithError(JobError::DownloadFailed, tr("Missing proxy credentials."));
                }
            } else {
                result = askServerCredentials(authentication->message(),
                                              authentication->taskItem());
            }
        } catch (const Error &exception) {
            finishWithError(JobError::DownloadFailed, exception.message());
        }
    }

    // A finishWithError() above or a cancel during the question leaves an error set. The run is
    // over then, and the switch below must neither restart it nor finish it a second time.
    if (error() != JobError::NoError)
        return;

    switch (result) {
    case FetchResult::Restart:
        // Also marks the configured repositories as not taken, so that the new fetch asks them
        // again with the changed credentials or proxy.
        reset();
        QMetaObject::invokeMethod(this, &MetadataJob::doStart, Qt::QueuedConnection);
        break;
    case FetchResult::Success:
        if (!fetchMetaDataPackages())
            startUpdateCacheTask();
        break;
    case FetchResult::Failure:
        finishWithError(JobError::DownloadFailed, tr("Failure to fetch repositories."));
        break;
    }
}

void MetadataJob::progressChanged(int progress)
{
    setProcessedAmount(quint64(progress));
}

void MetadataJob::setProgressTotalAmount(int maximum)
{
    setTotalAmount(quint64(maximum));
}

bool MetadataJob::startXMLTask()
{
    // False means that no catalogue is left to request, which tells xmlTaskFinished() to parse
    // what it has collected.
    if (!startDownloadBatch(&m_catalogueItems, &m_catalogueTask, &m_catalogueWatcher))
        return false;
    setInfoMessage(tr("Retrieving information from remote repositories..."));
    return true;
}

// Hands the next batch of items to a new download task.
bool MetadataJob::startDownloadBatch(QList<FileTaskItem> *items,
    std::unique_ptr<DownloadFileTask> *task, QFutureWatcher<FileTaskResult> *watcher)
{
    const qsizetype count = qMin(qsizetype(m_batchSize), items->count());
    if (count == 0)
        return false;

    *task = std::make_unique<DownloadFileTask>(items->mid(0, count));
    // The task got its own copy of these items above, so the list now holds just what later
    // batches have to fetch.
    items->remove(0, count);
    (*task)->setProxyFactory(m_core->proxyFactory());
    // The worker gets a bare pointer, so the task must live until the future ends.
    // xmlTaskFinished() waits for that before another batch replaces the task.
    watcher->setFuture(QtConcurrent::run(&DownloadFileTask::doTask, task->get()));
    return true;
}

Settings &MetadataJob::settings() const
{
    // Needs a core: callers check m_core themselves, as doStart() and metadata() do.
    return PackageManagerCorePrivate::get(m_core)->data.settings();
}

// The configured repositories once after every reset, and the repositories
// of enabled categories not fetched yet.
QSet<Repository> MetadataJob::getRepositories()
{
    QSet<Repository> repositories;
    if (!m_configuredRepositoriesTaken) {
        repositories = settings().repositories();
        m_configuredRepositoriesTaken = true;
    }
    const QSet<RepositoryCategory> categories = settings().repositoryCategories();
    for (const RepositoryCategory &category : categories) {
        if (!category.isEnabled())
            continue;
        // Repositories are collected in a set, so one that belongs to two enabled categories is
        // fetched once.
        const QSet<Repository> members = category.repositories();
        for (const Repository &repository : members) {
            if (!m_categoryRepositoriesSeen.contains(repository))
                repositories.insert(repository);
        }
    }
    return repositories;
}

// 0: restart, 1: download, 2: taken from the cache.
int MetadataJob::findCachedUpdatesFile(const Repository &repository, const QString &url)
{
    const QByteArray checksum = repository.xmlChecksum();
    // Without an expected checksum nothing tells which cached catalogue belongs to the repository,
    // so it has to be downloaded.
    if (checksum.isEmpty())
        return 1;
    const Metadata *cached = m_metadataCache.itemByChecksum(checksum);
    if (!cached)
        return 1;

    FileTaskItem item(url, cached->path() + QLatin1Char('/') + scUpdatesXML);
    item.setValue(TaskRole::UserRole, QVariant::fromValue(repository));
    // No target file: a restart caused by this catalogue never deletes it.
    const FileTaskResult result(QString(), checksum, item);
    bool refreshed = false;
    const FetchResult refresh = refreshCacheItem(result, checksum, &refreshed);
    if (refreshed) {
        // A downloaded catalogue counts as it is read; this one is read here.
        claimCatalogue(QFileInfo(cached->path() + QLatin1Char('/') + scUpdatesXML).size(),
                       Downloader::withoutUserInfo(url), repository);
        return 2;
    }
    // An item that was neither refreshed nor calls for a restart is treated like one not found:
    // the catalogue is downloaded.
    return refresh == FetchResult::Restart ? 0 : 1;
}

void MetadataJob::setInfoMessage(const QString &message)
{
    // Counts single batches too, but the number is shown only when there are several: the second
    // of three ends in "2/3".
    ++m_batchNumber;
    QString text = message;
    if (m_batchCount > 1)
        text = QStringLiteral(" %1 %2/%3 ").arg(message).arg(m_batchNumber).arg(m_batchCount);
    emit infoMessage(this, text);
}

// Back to the idle state between runs.
void MetadataJob::reset()
{
    // The cache task moves the new items into the cache until it ends; its
    // failure still reaches updateCacheTaskFinished.
    try {
        m_cacheUpdateWatcher.waitForFinished();
    } catch (...) {
    }
    m_metaArchiveItems.clear();
    m_catalogueItems.clear();
    m_configuredRepositoriesTaken = false;
    m_categoryRepositoriesSeen.clear();
    // Items still in this hash belong to the job. They can be deleted only now that the cache
    // task, which works on them, has ended.
    qDeleteAll(m_newMetadata);
    m_newMetadata.clear();
    // A fetch that starts over counts its meta data anew.
    resetRunBounds();

    // Clears the error as well, so a caller that ends the run has to set its own after reset(),
    // never before.
    setError(JobError::NoError);
    setErrorString(QString());
    setCapabilities(Cancelable);

    try {
        m_catalogueWatcher.cancel();
        m_catalogueWatcher.waitForFinished();
        m_metaArchiveWatcher.cancel();
        m_metaArchiveWatcher.waitForFinished();
    } catch (...) {
    }
    m_catalogueTask.reset();
    m_metaArchiveTask.reset();

    // Unpacking stops soon and is waited for, before its temporary
    // directories go; the tasks' failures are reported where they finish.
    for (const UnzipTasks *tasks : { &m_metaUnzipTasks, &m_repositoryUnzipTasks }) {
        // All tasks are told to stop before the first is waited for, so they wind down side by
        // side.
        for (const UnzipEntry &entry : *tasks)
            entry.task->cancel();
        for (auto it = tasks->cbegin(); it != tasks->cend(); ++it) {
            // Waiting rethrows a task's failure; a try block for each task keeps one failure from
            // skipping the wait for the others.
            try {
                it.key()->future().waitForFinished();
            } catch (...) {
            }
        }
    }
    m_temporaryDirectories.releaseAndDeleteAll();
    m_metaArchiveResults.clear();
    m_catalogueResults.clear();
    m_batchNumber = 0;
}

void MetadataJob::resetCacheRepositories()
{
    // Until an item is given a repository again, repositoryForCacheDirectory() answers with a
    // default-constructed one for its directory.
    const QList<Metadata *> items = m_metadataCache.items();
    for (Metadata *item : items)
        item->setRepository(Repository());
}

// A cancel is final: a question it answered fails nothing afterwards.
void MetadataJob::finishWithError(int code, const QString &text)
{
    if (error() == JobError::Canceled)
        return;
    // Has to come before the error is emitted, because reset() sets the error back to none.
    reset();
    emitFinishedWithError(code, text);
}

// Asks for the server's credentials and stores them on the repository; an
// empty user name ends the run.
MetadataJob::FetchResult MetadataJob::askServerCredentials(const QString &message,
                                                           const FileTaskItem &item)
{
    QString user;
    QString password;
    if (!askForServerCredentials(m_core->isCommandLineInstance(), message, item, &user, &password)
            || user.isEmpty()) {
        finishWithError(JobError::DownloadFailed, authenticationFailed(askedBy(item)));
        // The value is not acted on: xmlTaskFinished() sees the error set by finishWithError() and
        // returns before it looks at the result.
        return FetchResult::Failure;
    }

    // The unchanged repository is kept beside the copy with credentials, since the settings find
    // the entry to replace by it.
    const Repository original = item.value(TaskRole::UserRole).value<Repository>();
    Repository replacement = original;
    replacement.setUsername(user);
    replacement.setPassword(password);

    Settings &configured = settings();
    QSet<Repository> temporaries = configured.temporaryRepositories();
    // A temporary repository is exchanged in its own set, and the configured lists and the
    // maintenance files are left alone.
    if (temporaries.contains(original)) {
        temporaries.remove(original);
        temporaries.insert(replacement);
        configured.setTemporaryRepositories(temporaries, true);
        return FetchResult::Restart;
    }

    RepositoryUpdates updates;
    updates.insert(QStringLiteral("replace"), qMakePair(original, replacement));
    if (configured.updateRepositoryCategories(updates) == 0)
        qCDebug(lcDeveloperBuild) << "Repository categories updated.";
    // A result of 0 is taken as a change made. The user repositories are only tried when the
    // default ones took no change.
    bool changed = configured.updateDefaultRepositories(updates) == 0;
    if (!changed)
        changed = configured.updateUserRepositories(updates) == 0;
    // A change to the categories alone does not count here; only one to the default or user
    // repositories is written out, and only by a maintainer.
    if (changed && m_core->isMaintainer())
        writeMaintenanceConfigFiles();
    // Restarts even when no list took the replacement. If the server then refuses again, the count
    // of questions in xmlTaskFinished() ends the run.
    return FetchResult::Restart;
}

} // namespace Karvo
