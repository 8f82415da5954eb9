#include "metadatajob.h"

#include "authenticationrequiredexception.h"
#include "cachetaskexception.h"
#include "downloader.h"
#include "downloadfiletask.h"
#include "joberror.h"
#include "metadata.h"
#include "metadownloadexception.h"
#include "packagemanagerproxyfactory.h"
#include "taskexception.h"
#include "testrepository.h"
#include "unziparchiveexception.h"
#include "unziparchivetask.h"
#include "updatecachetask.h"

#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/xmlutils.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>
#include <gui/serverauthenticationdialog.h>

#include <QApplication>
#include <QDir>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtConcurrentFilter>
#include <QtConcurrentRun>
#include <QUnhandledException>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Karvo {

namespace {

const QString scUpdatesXML = QStringLiteral("Updates.xml");

const QString &updateFilePath()
{
    static const QString path = QLatin1Char('/') + scUpdatesXML + QLatin1Char('?');
    return path;
}

// One number for every catalogue URL of the process.
const QString &randomQueryString()
{
    static const QString number = QString::number(QRandomGenerator::global()->generate());
    return number;
}

QAuthenticator authenticatorFor(const Repository &repository)
{
    QAuthenticator authenticator;
    authenticator.setUser(repository.username());
    authenticator.setPassword(repository.password());
    return authenticator;
}

Repository repositoryOf(const FileTaskResult &result)
{
    return result.value(TaskRole::TaskItem).value<FileTaskItem>().value(TaskRole::UserRole)
        .value<Repository>();
}

QString shownName(const Repository &repository)
{
    return Downloader::withoutUserInfo(repository.displayname());
}

// A catalogue that cannot be read leaves its repository out of the run.
void warnUnreadableCatalogue(const Repository &repository, const QString &error)
{
    qCWarning(lcInstallerInstallLog).nospace()
        << "Cannot fetch a valid version of Updates.xml from repository "
        << shownName(repository) << ": " << error;
}

// A catalogue value that becomes one component of a local file name.
bool isFileNameComponent(const QString &text)
{
    return !text.contains(QLatin1Char('/')) && !text.contains(QLatin1Char('\\'))
        && text != QLatin1String(".") && text != QLatin1String("..");
}

// The first archive name of the packages that is not a file name, quoted
// with its package's; empty when there is none. Archive names become parts
// of addresses and file names.
QString firstArchiveNotAFileName(const QList<Metadata::CataloguePackage> &packages)
{
    for (const Metadata::CataloguePackage &package : packages) {
        for (const QString &list : package.archiveLists) {
            const QStringList archives = list.split(commaRegExp(), Qt::SkipEmptyParts);
            for (const QString &archive : archives) {
                if (!isFileNameComponent(archive))
                    return QStringLiteral("\"%1\" of \"%2\"").arg(archive, package.name);
            }
        }
    }
    return QString();
}

struct PackageEntry
{
    QString name;
    QString version;
    QString hash;
    bool hasMetaData = false;
};

// Creates each missing folder name inside directory, which exists, through
// one open descriptor of it; the names are single file name components.
void createFolders(const QString &directory, const QStringList &names)
{
    const int fd = ::open(QFile::encodeName(directory).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        for (const QString &name : names)
            createDirectoryWithParents(directory + QLatin1Char('/') + name);
        return;
    }
    for (const QString &name : names)
        ::mkdirat(fd, QFile::encodeName(name).constData(), 0777);
    ::close(fd);
}

} // namespace

// A relative URL names a location next to the catalogue it came from.
static QUrl resolveUrl(const FileTaskResult &result, const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isRelative())
        return parsed;
    const QString source = result.value(TaskRole::TaskItem).value<FileTaskItem>()
        .value(TaskRole::SourceFile).toString();
    return QUrl(source, QUrl::TolerantMode).resolved(parsed);
}

MetadataJob::MetadataJob(QObject *parent)
    : Job(parent)
    , m_batchSize(sizeFromEnvironment("QVR_METADATA_SIZE", 1000))
{
    setCapabilities(Cancelable);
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
        m_fetchedDefaultRepositories.clear();
    });
}

MetadataJob::~MetadataJob()
{
    reset();
    resetCompressedFetch();
    try {
        m_cacheUpdateWatcher.waitForFinished();
    } catch (...) {
    }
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
    const QString path = QDir::cleanPath(QDir::fromNativeSeparators(directory));
    const QString cachePath = QDir::cleanPath(QDir::fromNativeSeparators(m_metadataCache.path()));
    if (!m_metadataCache.isValid() || !path.startsWith(cachePath + QLatin1Char('/')))
        return Repository();
    const Metadata *item = m_metadataCache.itemByChecksum(QFileInfo(path).fileName().toUtf8());
    return item ? item->repository() : Repository();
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
    if (m_metadataCache.isValid() && !settings().persistentLocalCache())
        m_metadataCache.clear();

    m_metadataCache.setPath(settings().localCachePath());
    if (!init)
        return true;
    if (!m_metadataCache.initialize())
        return false;
    qCDebug(lcInstallerInstallLog) << "Using metadata cache from" << m_metadataCache.path();
    qCDebug(lcInstallerInstallLog) << "Found" << m_metadataCache.items().count() << "cached items.";
    return true;
}

bool MetadataJob::clearCache()
{
    if (m_metadataCache.clear())
        return true;
    setError(JobError::CacheFailed);
    setErrorString(m_metadataCache.errorString());
    return false;
}

bool MetadataJob::isValidCache() const
{
    return m_metadataCache.isValid();
}

void MetadataJob::doStart()
{
    setError(JobError::NoError);
    setErrorString(QString());
    m_metaArchiveResults.clear();
    setTotalAmount(100);
    if (!m_core) {
        emitFinishedWithError(JobError::Canceled, tr("Missing package manager core engine."));
        return;
    }
    if (!m_metadataCache.isValid() && !resetCache(true)) {
        emitFinishedWithError(JobError::CacheFailed, m_metadataCache.errorString());
        return;
    }
    if (m_downloadType == DownloadType::FetchCompressed) {
        startCompressedFetch();
        return;
    }

    emit infoMessage(this, tr("Fetching latest update information..."));
    const QSet<Repository> repositories = getRepositories();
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
        while (url.endsWith(QLatin1Char('/')))
            url.chop(1);
        url += updateFilePath();
        const QString query = m_core->value(QStringLiteral("UrlQueryString"));
        if (!query.isEmpty())
            url += query + QLatin1Char('&');
        url += randomQueryString();

        switch (findCachedUpdatesFile(repository, url)) {
        case 0:
            // The cached catalogues changed the repositories: start over.
            m_catalogueItems.clear();
            m_temporaryDirectories.releaseAndDeleteAll();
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
            continue;
        }
        m_temporaryDirectories.add(directory.path());
        FileTaskItem item(url, directory.path() + QLatin1Char('/') + scUpdatesXML);
        item.setValue(TaskRole::UserRole, QVariant::fromValue(repository));
        item.setValue(TaskRole::Authenticator, QVariant::fromValue(authenticator));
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

    if (m_catalogueItems.isEmpty()) {
        emitFinished();
        return;
    }
    m_batchCount = int((m_catalogueItems.count() + qint64(m_batchSize) - 1) / m_batchSize);
    m_batchNumber = 0;
    startXMLTask();
}

void MetadataJob::doCancel()
{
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
        m_catalogueWatcher.waitForFinished();
        m_catalogueResults.append(m_catalogueWatcher.future().results());
        if (startXMLTask())
            return;
        result = parseUpdatesXml(m_catalogueResults);
        m_catalogueResults.clear();
    } catch (const AuthenticationRequiredException &exception) {
        authentication = exception;
    } catch (const TaskException &exception) {
        finishWithError(JobError::DownloadFailed, exception.message());
    } catch (const MetaDownloadException &exception) {
        finishWithError(JobError::MetaDownloadFailed, exception.message());
    } catch (const QUnhandledException &exception) {
        finishWithError(JobError::DownloadFailed, QString::fromLocal8Bit(exception.what()));
    } catch (const Error &exception) {
        finishWithError(JobError::DownloadFailed, exception.message());
    } catch (...) {
        finishWithError(JobError::DownloadFailed, tr("Unknown exception during download."));
    }

    if (authentication) {
        qCWarning(lcInstallerInstallLog).noquote()
            << Downloader::withoutUserInfo(authentication->message());
        try {
            if (authentication->type() == AuthenticationRequiredException::Proxy) {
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

    if (error() != JobError::NoError)
        return;

    switch (result) {
    case FetchResult::Restart:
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

void MetadataJob::updateCacheTaskFinished()
{
    try {
        m_cacheUpdateWatcher.waitForFinished();
    } catch (const CacheTaskException &exception) {
        emitFinishedWithError(JobError::CacheFailed, exception.message());
    } catch (const QUnhandledException &exception) {
        emitFinishedWithError(JobError::CacheFailed, QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        emitFinishedWithError(JobError::CacheFailed, tr("Unknown exception during updating cache."));
    }
    if (error() != JobError::NoError)
        return;
    setProcessedAmount(100);
    emitFinished();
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
    items->remove(0, count);
    (*task)->setProxyFactory(m_core->proxyFactory());
    watcher->setFuture(QtConcurrent::run(&DownloadFileTask::doTask, task->get()));
    return true;
}

Settings &MetadataJob::settings() const
{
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
    if (refreshed)
        return 2;
    return refresh == FetchResult::Restart ? 0 : 1;
}

void MetadataJob::setInfoMessage(const QString &message)
{
    ++m_batchNumber;
    QString text = message;
    if (m_batchCount > 1)
        text = QStringLiteral(" %1 %2/%3 ").arg(message).arg(m_batchNumber).arg(m_batchCount);
    emit infoMessage(this, text);
}

// Back to the idle state between runs.
void MetadataJob::reset()
{
    m_metaArchiveItems.clear();
    m_catalogueItems.clear();
    m_configuredRepositoriesTaken = false;
    m_categoryRepositoriesSeen.clear();
    qDeleteAll(m_newMetadata);
    m_newMetadata.clear();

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

    // Unpacking goes on into the temporary directories until it ends; the
    // tasks' failures are reported where they finish.
    for (const UnzipTasks *tasks : { &m_metaUnzipTasks, &m_repositoryUnzipTasks }) {
        for (auto it = tasks->cbegin(); it != tasks->cend(); ++it) {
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
    const QList<Metadata *> items = m_metadataCache.items();
    for (Metadata *item : items)
        item->setRepository(Repository());
}

void MetadataJob::finishWithError(int code, const QString &text)
{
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
    if (m_core->isCommandLineInstance()) {
        qCDebug(lcInstallerInstallLog) << "Server Requires Authentication";
        qCDebug(lcInstallerInstallLog) << "You need to supply a username and password to access "
                                          "this site.";
        askForCredentials(&user, &password, tr("Username: "), tr("Password: "));
    } else if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        // Without a widget application the question counts as rejected.
        ServerAuthenticationDialog dialog(message, item);
        if (dialog.exec() == QDialog::Accepted) {
            user = dialog.user();
            password = dialog.password();
        }
    }
    if (user.isEmpty()) {
        finishWithError(JobError::DownloadFailed, tr("Authentication failed."));
        return FetchResult::Failure;
    }

    const Repository original = item.value(TaskRole::UserRole).value<Repository>();
    Repository replacement = original;
    replacement.setUsername(user);
    replacement.setPassword(password);

    Settings &configured = settings();
    QSet<Repository> temporaries = configured.temporaryRepositories();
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
    bool changed = configured.updateDefaultRepositories(updates) == 0;
    if (!changed)
        changed = configured.updateUserRepositories(updates) == 0;
    if (changed && m_core->isMaintainer())
        writeMaintenanceConfigFiles();
    return FetchResult::Restart;
}

// Rewrites the maintenance tool's configuration, with administrator rights
// when its directory needs them.
void MetadataJob::writeMaintenanceConfigFiles()
{
    const bool gainRights = !m_core->directoryWritable(m_core->value(QStringLiteral("TargetDir")));
    if (gainRights)
        m_core->gainAdminRights();
    const auto dropRights = qScopeGuard([this, gainRights] {
        if (gainRights)
            m_core->dropAdminRights();
    });
    m_core->writeMaintenanceConfigFiles();
}

MetadataJob::FetchResult MetadataJob::parseUpdatesXml(const QList<FileTaskResult> &results)
{
    for (const FileTaskResult &result : results) {
        if (error() != JobError::NoError)
            return FetchResult::Failure;

        const QString fileName = result.value(TaskRole::TargetFile).toString();
        if (fileName.isEmpty())
            continue;

        auto metadata = std::make_unique<Metadata>(QFileInfo(fileName).absolutePath());
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcInstallerInstallLog) << "Cannot open Updates.xml for reading:"
                                             << file.errorString();
            return FetchResult::Failure;
        }
        const Repository repository = repositoryOf(result);
        QString errorString;
        if (!checkXmlFileSize(file.size(), fileName, &errorString)) {
            warnUnreadableCatalogue(repository, errorString);
            continue;
        }
        const QByteArray content = file.readAll();
        file.close();
        const QByteArray checksum = QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();

        if (!repository.xmlChecksum().isEmpty() && repository.xmlChecksum() != checksum) {
            const QString text = QLatin1String("The checksum for Updates.xml file downloaded from "
                "repository:\n") + Downloader::withoutUserInfo(repository.url().toString())
                + QLatin1String("\ndoes not match the expected value:\n\tActual SHA1: ")
                + QString::fromLatin1(checksum) + QLatin1String("\n\tExpected SHA1: ")
                + QString::fromLatin1(repository.xmlChecksum());
            qCWarning(lcDeveloperBuild).noquote().nospace() << text;
            qCWarning(lcInstallerInstallLog).noquote().nospace() << text;
        }

        bool refreshed = false;
        const FetchResult refresh = refreshCacheItem(result, checksum, &refreshed);
        if (refresh != FetchResult::Success)
            return refresh;
        if (refreshed)
            continue;

        metadata->setChecksum(checksum);
        Metadata::Catalogue catalogue;
        if (!metadata->readCatalogue(content, &catalogue, &errorString)) {
            warnUnreadableCatalogue(repository, errorString);
            continue;
        }
        // Only repository updates need the document.
        QDomDocument document;
        if (catalogue.hasRepositoryUpdate)
            setDomContent(&document, content);
        metadata->setRepository(repository);
        const bool online = !repository.url().scheme().isEmpty();
        const QDomElement root = document.documentElement();

        const bool testCheckSum = !catalogue.checksum
            || catalogue.checksum->toLower() == QLatin1String("true");

        const QString refusedArchive = firstArchiveNotAFileName(catalogue.packages);
        if (!refusedArchive.isEmpty()) {
            qCWarning(lcInstallerInstallLog).nospace().noquote()
                << "Ignoring Updates.xml from repository \"" << shownName(repository)
                << "\": the archive " << refusedArchive << " is not a file name.";
            continue;
        }

        const QString repositoryUrl = repository.url().toString();
        if (catalogue.sha1 && catalogue.metadataName) {
            const QString name = *catalogue.metadataName;
            if (!isFileNameComponent(name)) {
                qCWarning(lcInstallerInstallLog).nospace().noquote()
                    << "Ignoring Updates.xml from repository \"" << shownName(repository)
                    << "\": the metadata name \"" << name << "\" is not a file name.";
                continue;
            }
            addFileTaskItem(QStringLiteral("%1/%2").arg(repositoryUrl, name),
                            metadata->path() + QStringLiteral("/%1").arg(name), metadata.get(),
                            *catalogue.sha1, QString());
        } else {
            QList<PackageEntry> entries;
            QString refused;
            for (const Metadata::CataloguePackage &package : std::as_const(catalogue.packages)) {
                PackageEntry entry;
                entry.name = package.name;
                entry.version = online ? package.version : QString();
                entry.hash = testCheckSum ? package.hash : QString();
                entry.hasMetaData = package.hasMetaData;
                if (!isFileNameComponent(entry.name))
                    refused = QStringLiteral("name \"%1\"").arg(entry.name);
                else if (!isFileNameComponent(entry.version))
                    refused = QStringLiteral("version \"%1\" of \"%2\"").arg(entry.version, entry.name);
                entries.append(entry);
                if (!refused.isEmpty())
                    break;
            }
            if (!refused.isEmpty()) {
                qCWarning(lcInstallerInstallLog).nospace().noquote()
                    << "Ignoring Updates.xml from repository \"" << shownName(repository)
                    << "\": the package " << refused << " is not a file name.";
                continue;
            }
            QStringList folders;
            for (const PackageEntry &entry : std::as_const(entries)) {
                if (!entry.hasMetaData) {
                    folders.append(entry.name);
                    continue;
                }
                addFileTaskItem(QStringLiteral("%1/%2/%3meta.7z").arg(repositoryUrl, entry.name,
                                                                       entry.version),
                                metadata->path() + QStringLiteral("/%1-%2-meta.7z")
                                    .arg(entry.name, entry.version),
                                metadata.get(), entry.hash, entry.name);
            }
            createFolders(metadata->path(), folders);
        }

        if (repository.categoryname().isEmpty())
            metadata->setAvailableFromDefaultRepository(true);
        else
            m_categoryRepositoriesSeen.insert(repository);

        Metadata *item = metadata.release();
        m_newMetadata.insert(item->path(), item);
        if (parseRepositoryUpdates(root, result, item) == FetchResult::Restart) {
            resetCacheRepositories();
            return FetchResult::Restart;
        }
    }

    m_batchCount = int((m_metaArchiveItems.count() + qint64(m_batchSize) - 1) / m_batchSize);
    m_batchNumber = 0;
    return FetchResult::Success;
}

MetadataJob::FetchResult MetadataJob::refreshCacheItem(const FileTaskResult &result,
                                                       const QByteArray &checksum, bool *refreshed)
{
    *refreshed = false;
    Metadata *cached = m_metadataCache.itemByChecksum(checksum);
    if (!cached)
        return FetchResult::Success;

    const Repository repository = repositoryOf(result);
    if (!cached->isValid() || repository.isCompressed()) {
        if (m_metadataCache.removeItem(checksum))
            return FetchResult::Success;
        qCWarning(lcInstallerInstallLog).noquote() << m_metadataCache.errorString();
        return FetchResult::Failure;
    }

    cached->setRepository(repository);
    if (repository.categoryname().isEmpty())
        cached->setAvailableFromDefaultRepository(true);
    else
        m_categoryRepositoriesSeen.insert(repository);
    cached->setPersistentRepositoryPath(repository.url());

    if (!cached->containsRepositoryUpdates()) {
        *refreshed = true;
        return FetchResult::Success;
    }
    const QDomDocument document = cached->updatesDocument();
    if (parseRepositoryUpdates(document.documentElement(), result, cached) == FetchResult::Restart) {
        resetCacheRepositories();
        return FetchResult::Restart;
    }
    *refreshed = true;
    return FetchResult::Success;
}

MetadataJob::FetchResult MetadataJob::parseRepositoryUpdates(const QDomElement &root,
        const FileTaskResult &result, Metadata *metadata)
{
    const QDomElement repositoryUpdate = root.firstChildElement(QStringLiteral("RepositoryUpdate"));
    if (repositoryUpdate.isNull())
        return FetchResult::Success;
    const RepositoryUpdates updates = searchAdditionalRepositories(repositoryUpdate, result, *metadata);
    if (updates.isEmpty())
        return FetchResult::Success;
    return setAdditionalRepositories(updates, result, *metadata);
}

RepositoryUpdates MetadataJob::searchAdditionalRepositories(const QDomNode &repositoryUpdate,
        const FileTaskResult &result, const Metadata &metadata)
{
    RepositoryUpdates updates;
    for (QDomElement element = repositoryUpdate.firstChildElement(QStringLiteral("Repository"));
         !element.isNull(); element = element.nextSiblingElement(QStringLiteral("Repository"))) {
        const QString action = element.attribute(QStringLiteral("action"));
        if (action == QLatin1String("replace")) {
            const Repository original(resolveUrl(result, element.attribute(QStringLiteral("oldUrl"))), true);
            Repository replacement(resolveUrl(result, element.attribute(QStringLiteral("newUrl"))), true);
            replacement.setUsername(element.attribute(QStringLiteral("username")));
            replacement.setPassword(element.attribute(QStringLiteral("password")));
            replacement.setDisplayName(element.attribute(QStringLiteral("displayname")));
            updates.insert(action, qMakePair(original, replacement));
            qDebug().noquote() << "Replace repository" << shownName(original) << "with"
                               << shownName(replacement);
        } else if (action == QLatin1String("remove")) {
            Repository repository(resolveUrl(result, element.attribute(QStringLiteral("url"))), true);
            repository.setDisplayName(element.attribute(QStringLiteral("displayname")));
            updates.insert(action, qMakePair(repository, Repository()));
            qDebug().noquote() << "Repository to remove:" << shownName(repository);
        } else if (action == QLatin1String("add")) {
            Repository repository(resolveUrl(result, element.attribute(QStringLiteral("url"))), true);
            repository.setUsername(element.attribute(QStringLiteral("username")));
            repository.setPassword(element.attribute(QStringLiteral("password")));
            repository.setDisplayName(element.attribute(QStringLiteral("displayname")));
            updates.insert(action, qMakePair(repository, Repository()));
            qDebug().noquote() << "Repository to add:" << shownName(repository);
        } else {
            qDebug().noquote() << "Invalid additional repositories action set in Updates.xml "
                                  "fetched from" << shownName(metadata.repository()) << "line:"
                               << element.lineNumber();
        }
    }
    return updates;
}

MetadataJob::FetchResult MetadataJob::setAdditionalRepositories(const RepositoryUpdates &updates,
        const FileTaskResult &result, const Metadata &metadata)
{
    Settings &configured = settings();
    const QSet<Repository> temporaries = configured.temporaryRepositories();
    if (temporaries.contains(metadata.repository())) {
        QSet<Repository> added;
        for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
            if (it.key() == QLatin1String("add"))
                added.insert(it.value().first);
            else if (it.key() == QLatin1String("replace"))
                added.insert(it.value().second);
        }
        // A repository counts as known by its address, whatever its flags.
        for (const Repository &known : temporaries) {
            const QUrl url = known.url().adjusted(QUrl::StripTrailingSlash);
            added.removeIf([&url](const Repository &repository) {
                return repository.url().adjusted(QUrl::StripTrailingSlash) == url;
            });
        }
        if (added.isEmpty())
            return FetchResult::Success;
        configured.addTemporaryRepositories(added, true);
    } else {
        // A replacement that leaves the repositories as they were is no change,
        // nor is one that leads back to repositories this run fetched before.
        const QSet<Repository> before = configured.defaultRepositories();
        if (configured.updateDefaultRepositories(updates) != 0
                || configured.defaultRepositories() == before) {
            return FetchResult::Success;
        }
        if (m_fetchedDefaultRepositories.contains(configured.defaultRepositories())) {
            configured.setDefaultRepositories(before);
            return FetchResult::Success;
        }
        m_fetchedDefaultRepositories.append(before);
        if (m_core->isMaintainer())
            writeMaintenanceConfigFiles();
    }

    m_configuredRepositoriesTaken = false;
    qDeleteAll(m_newMetadata);
    m_newMetadata.clear();
    const QString fileName = result.value(TaskRole::TargetFile).toString();
    if (!fileName.isEmpty())
        QFile::remove(fileName);
    return FetchResult::Restart;
}

void MetadataJob::addFileTaskItem(const QString &source, const QString &target, Metadata *metadata,
                                  const QString &sha1, const QString &packageName)
{
    FileTaskItem item(source, target);
    item.setValue(TaskRole::UserRole, metadata->path());
    item.setValue(TaskRole::Checksum, sha1.toLatin1());
    item.setValue(TaskRole::Authenticator, QVariant::fromValue(authenticatorFor(metadata->repository())));
    item.setValue(TaskRole::Name, packageName);
    m_metaArchiveItems.append(item);
}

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
        m_metaArchiveWatcher.waitForFinished();
        m_metaArchiveResults.append(m_metaArchiveWatcher.future().results());
        if (fetchMetaDataPackages())
            return;
        if (m_metaArchiveResults.isEmpty()) {
            startUpdateCacheTask();
            return;
        }
        emit infoMessage(this, tr("Extracting meta information..."));
        startUnzipTasks(std::exchange(m_metaArchiveResults, {}));
        if (m_metaUnzipTasks.isEmpty())
            startUpdateCacheTask();
    } catch (const TaskException &exception) {
        finishWithError(JobError::DownloadFailed, exception.message());
    } catch (const QUnhandledException &exception) {
        finishWithError(JobError::DownloadFailed, QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        finishWithError(JobError::DownloadFailed, tr("Unknown exception during download."));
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
        const QByteArray actual = result.value(TaskRole::Checksum).toByteArray().toHex();
        const QString archive = result.value(TaskRole::TargetFile).toString();
        if (!expected.isEmpty() && expected != actual) {
            const QString message = tr("Checksum mismatch detected for \"%1\".")
                .arg(Downloader::withoutUserInfo(item.source()));
            if (!settings().allowUnstableComponents())
                throw TaskException(message);
            m_checksumMismatchPackages.append(item.value(TaskRole::Name).toString());
            qCWarning(lcInstallerInstallLog).noquote() << message;
            delete m_newMetadata.take(QFileInfo(archive).absolutePath());
            continue;
        }
        auto task = std::make_shared<UnzipArchiveTask>(archive,
                                                       item.value(TaskRole::UserRole).toString());
        task->setRemoveArchive(true);
        task->setStoreChecksums(true);
        startUnzipTask(&m_metaUnzipTasks, std::move(task), &MetadataJob::unzipTaskFinished);
    }
}

QFutureWatcher<void> *MetadataJob::startUnzipTask(UnzipTasks *tasks,
    std::shared_ptr<UnzipArchiveTask> task, void (MetadataJob::*finished)())
{
    auto *watcher = new QFutureWatcher<void>(this);
    tasks->insert(watcher, { task, m_run });
    connect(watcher, &QFutureWatcherBase::finished, this, finished);
    watcher->setFuture(QtConcurrent::run([task](QPromise<void> &promise) {
        task->doTask(promise);
    }));
    return watcher;
}

// Drops the entry; a task still unpacking keeps itself alive until it ends.
void MetadataJob::releaseUnzipTask(UnzipTasks *tasks, QFutureWatcher<void> *watcher)
{
    if (tasks->remove(watcher)) {
        watcher->disconnect();
        watcher->deleteLater();
    }
}

// The entry of a task of the current run; a task of an earlier run is only
// released.
std::optional<MetadataJob::UnzipEntry> MetadataJob::currentUnzipEntry(UnzipTasks *tasks,
                                                                     QFutureWatcher<void> *watcher)
{
    const auto entry = tasks->constFind(watcher);
    if (entry == tasks->cend())
        return std::nullopt;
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
        watcher->waitForFinished();
    } catch (const UnzipArchiveException &exception) {
        return std::make_pair(int(JobError::UnpackFailed), exception.message());
    } catch (const QUnhandledException &exception) {
        return std::make_pair(int(JobError::DownloadFailed), QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        return std::make_pair(int(JobError::DownloadFailed), tr("Unknown exception during extracting."));
    }
    return std::nullopt;
}

void MetadataJob::unzipTaskFinished()
{
    auto *watcher = static_cast<QFutureWatcher<void> *>(sender());
    if (!currentUnzipEntry(&m_metaUnzipTasks, watcher))
        return;
    if (const auto failure = unzipFailure(watcher))
        emitFinishedWithError(failure->first, failure->second);
    if (error() != JobError::NoError)
        return;

    releaseUnzipTask(&m_metaUnzipTasks, watcher);
    if (m_metaUnzipTasks.isEmpty())
        startUpdateCacheTask();
}

void MetadataJob::startUpdateCacheTask()
{
    const int count = int(m_newMetadata.count());
    if (count > 0)
        emit infoMessage(this, tr("Updating local cache with %n new items...", nullptr, count));
    m_cacheUpdateTask = std::make_unique<UpdateCacheTask>(&m_metadataCache, &m_newMetadata);
    m_cacheUpdateWatcher.setFuture(QtConcurrent::run(&UpdateCacheTask::doTask,
                                                     m_cacheUpdateTask.get()));
}

// Unpacks every enabled compressed temporary repository once; the good ones
// join the catalogue stage.
void MetadataJob::startCompressedFetch()
{
    resetCompressedFetch();
    Settings &configured = settings();
    bool found = false;
    const QSet<Repository> temporaries = configured.temporaryRepositories();
    for (const Repository &repository : temporaries) {
        if (!repository.isCompressed() || !repository.isEnabled())
            continue;
        startUnzipRepositoryTask(repository);
        Repository disabled = repository;
        disabled.setEnabled(false);
        QSet<Repository> current = configured.temporaryRepositories();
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
    directory.setAutoRemove(false);
    m_temporaryDirectories.add(directory.path());

    auto task = std::make_shared<UnzipArchiveTask>(repository.url().toLocalFile(), directory.path());
    QFutureWatcher<void> *watcher = startUnzipTask(&m_repositoryUnzipTasks, std::move(task),
                                                   &MetadataJob::unzipRepositoryTaskFinished);
    connect(watcher, &QFutureWatcherBase::progressValueChanged, this, &MetadataJob::progressChanged);
}

void MetadataJob::unzipRepositoryTaskFinished()
{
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
    const Repository repository(QUrl::fromLocalFile(task.targetDirectory()), false, true);
    TestRepository test(m_core);
    test.setRepository(repository);
    test.start();
    test.waitForFinished();
    const int testCode = test.error();
    const QString testText = test.errorString();
    // The run may have ended while the check waited.
    if (entry->run != m_run) {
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
        temporaries.removeIf([&task](const Repository &candidate) {
            return candidate.url().toLocalFile() == task.archivePath();
        });
        configured.setTemporaryRepositories(temporaries, false);
    }
    releaseUnzipTask(&m_repositoryUnzipTasks, watcher);

    if (!m_repositoryUnzipTasks.isEmpty()) {
        if (testCode != JobError::NoError)
            emitFinishedWithError(JobError::DownloadFailed, testText);
        return;
    }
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
    setError(JobError::NoError);
    setErrorString(QString());
    for (UnzipTasks *tasks : { &m_metaUnzipTasks, &m_repositoryUnzipTasks }) {
        for (QFutureWatcher<void> *watcher : tasks->keys()) {
            watcher->cancel();
            releaseUnzipTask(tasks, watcher);
        }
    }
}

// Reads one "PackageUpdate" entry; true when it names meta files. A later
// element of the same name overrides an earlier one.
bool MetadataJob::parsePackageUpdate(const QDomNodeList &children, QString &packageName,
                                     QString &packageVersion, QString &packageHash,
                                     bool online, bool testCheckSum)
{
    bool hasMetaData = false;
    for (int i = 0; i < children.count(); ++i) {
        const QDomElement element = children.at(i).toElement();
        if (element.isNull())
            continue;

        const QString tag = element.tagName();
        if (tag == QLatin1String("Name"))
            packageName = element.text();
        else if (tag == QLatin1String("Version"))
            packageVersion = online ? element.text() : QString();
        else if (tag == QLatin1String("SHA1") && testCheckSum)
            packageHash = element.text();
        else if (scMetaElements.contains(tag))
            hasMetaData = true;
    }
    return hasMetaData;
}

} // namespace Karvo
