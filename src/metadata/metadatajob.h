#ifndef KARVO_METADATAJOB_H
#define KARVO_METADATAJOB_H

#include <common/repository.h>
#include <common/temppathdeleter.h>
#include <config/settings.h>
#include <metadata/filetaskresult.h>
#include <metadata/metadatacache.h>
#include <updater/job.h>

#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

QT_BEGIN_NAMESPACE
class QDomElement;
class QDomNode;
class QDomNodeList;
QT_END_NAMESPACE

class MetadataJobProbe;

namespace Karvo {

class DownloadFileTask;
class ExtractionBound;
class PackageManagerCore;
class UnzipArchiveTask;
class UpdateCacheTask;

enum class DownloadType {
    FetchAll = 0,
    FetchCompressed = 1
};

// Fetches the metadata of every enabled repository for the core: the
// catalogues in batches (or from the cache by their expected checksum), their
// repository updates, and the cache update at the end of a run.
class MetadataJob : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(MetadataJob)

public:
    enum class FetchResult {
        Restart = 0,
        Failure = 1,
        Success = 2
    };

    // Restarts of one run's fetch for repository updates; the repository
    // updates that would restart it once more are left out.
    static constexpr int MaxRepositoryUpdateRestarts = 5;

    explicit MetadataJob(QObject *parent = nullptr);
    ~MetadataJob() override;

    PackageManagerCore *core() const;
    void setCore(PackageManagerCore *core);

    DownloadType downloadType() const;
    void setDownloadType(DownloadType type);

    QList<Metadata *> metadata() const;
    Repository repositoryForCacheDirectory(const QString &directory) const;
    QStringList checksumMismatchPackages() const;
    // Why repositories were left out of the fetches since the configured
    // repositories were last taken, each as the repository's name and the
    // reason, until a fetch asks that repository again; a catalogue that the
    // update finder found invalid is noted there too, and leaves the cache.
    QStringList repositoryErrors() const;
    void noteInvalidCatalogue(const QString &directory, const QString &error);

    bool resetCache(bool init = false);
    bool clearCache();
    bool isValidCache() const;

    static bool parsePackageUpdate(const QDomNodeList &children, QString &packageName,
                                   QString &packageVersion, QString &packageHash,
                                   bool online, bool testCheckSum);

private Q_SLOTS:
    void doStart() override;
    void doCancel() override;
    void xmlTaskFinished();
    void unzipTaskFinished();
    void metadataTaskFinished();
    void updateCacheTaskFinished();
    void progressChanged(int progress);
    void setProgressTotalAmount(int maximum);
    void unzipRepositoryTaskFinished();
    bool startXMLTask();

private:
    friend class ::MetadataJobProbe;

    // A running unpack task and the run that started it; the task lives
    // until its work has returned, whoever releases the entry.
    struct UnzipEntry
    {
        std::shared_ptr<UnzipArchiveTask> task;
        quint64 run = 0;
    };
    using UnzipTasks = QHash<QFutureWatcher<void> *, UnzipEntry>;

    Settings &settings() const;
    Metadata *cacheItemAt(const QString &directory) const;
    QSet<Repository> getRepositories();
    int findCachedUpdatesFile(const Repository &repository, const QString &url);
    void setInfoMessage(const QString &message);
    void reset();
    void resetCacheRepositories();
    QString cachePathToUse() const;
    QString unusableCacheError() const;
    void finishWithError(int code, const QString &text);
    FetchResult askServerCredentials(const QString &message, const FileTaskItem &item);
    void writeMaintenanceConfigFiles();
    void refuseCatalogue(const QString &repository, const QString &error);
    void noteRepositoryError(const QString &repository, const QString &reason);
    void ignoreCatalogue(const Repository &repository, const QString &reason);

    FetchResult parseUpdatesXml(const QList<FileTaskResult> &results);
    FetchResult refreshCacheItem(const FileTaskResult &result, const QByteArray &checksum,
                                 bool *refreshed);
    FetchResult parseRepositoryUpdates(const QDomElement &root, const FileTaskResult &result,
                                       Metadata *metadata);
    RepositoryUpdates searchAdditionalRepositories(const QDomNode &repositoryUpdate,
                                                   const FileTaskResult &result,
                                                   const Metadata &metadata);
    FetchResult setAdditionalRepositories(const RepositoryUpdates &updates,
                                          const FileTaskResult &result, const Metadata &metadata);
    bool mayRestartForUpdates(const Metadata &metadata);
    void addFileTaskItem(const QString &source, const QString &target, Metadata *metadata,
                         const QString &sha1, const QString &packageName);
    std::shared_ptr<ExtractionBound> runMetaDataBound();
    void resetRunBounds();
    void claimCatalogue(qint64 bytes, const QString &source, const Repository &repository);
    void claimPackages(qsizetype count, const QString &source, const Repository &repository);

    bool startDownloadBatch(QList<FileTaskItem> *items, std::unique_ptr<DownloadFileTask> *task,
                            QFutureWatcher<FileTaskResult> *watcher);
    bool fetchMetaDataPackages();
    void startUnzipTasks(const QList<FileTaskResult> &results);
    QFutureWatcher<void> *startUnzipTask(UnzipTasks *tasks, std::shared_ptr<UnzipArchiveTask> task,
                                         void (MetadataJob::*finished)());
    static void releaseUnzipTask(UnzipTasks *tasks, QFutureWatcher<void> *watcher);
    std::optional<UnzipEntry> currentUnzipEntry(UnzipTasks *tasks, QFutureWatcher<void> *watcher);
    static std::optional<std::pair<int, QString>> unzipFailure(QFutureWatcher<void> *watcher);
    void startUpdateCacheTask();

    void startCompressedFetch();
    void startUnzipRepositoryTask(const Repository &repository);
    void resetCompressedFetch();

    PackageManagerCore *m_core = nullptr;
    QList<FileTaskItem> m_metaArchiveItems;
    QList<FileTaskItem> m_catalogueItems;
    TempPathDeleter m_temporaryDirectories;
    QFutureWatcher<FileTaskResult> m_catalogueWatcher;
    QFutureWatcher<FileTaskResult> m_metaArchiveWatcher;
    QFutureWatcher<void> m_cacheUpdateWatcher;
    UnzipTasks m_metaUnzipTasks;
    UnzipTasks m_repositoryUnzipTasks;
    std::unique_ptr<DownloadFileTask> m_catalogueTask;
    std::unique_ptr<DownloadFileTask> m_metaArchiveTask;
    std::unique_ptr<UpdateCacheTask> m_cacheUpdateTask;
    DownloadType m_downloadType = DownloadType::FetchAll;
    QList<FileTaskResult> m_metaArchiveResults;
    QList<FileTaskResult> m_catalogueResults;
    int m_batchSize = 1000;
    int m_batchNumber = 0;
    int m_batchCount = 0;
    quint64 m_run = 0;
    QStringList m_checksumMismatchPackages;
    // Repository name and reason, one entry for each repository.
    QList<QPair<QString, QString>> m_repositoryErrors;
    bool m_configuredRepositoriesTaken = false;
    QSet<Repository> m_categoryRepositoriesSeen;
    // The default repositories of each fetch this run restarted from.
    QList<QSet<Repository>> m_fetchedDefaultRepositories;
    int m_repositoryUpdateRestarts = 0;
    int m_credentialsQuestions = 0;
    // What the meta data of this run may come to together; made on first use.
    std::shared_ptr<ExtractionBound> m_runMetaDataBound;
    // The bytes of the catalogues this run reads.
    qint64 m_runCatalogueBytes = 0;
    QHash<QString, Metadata *> m_newMetadata;
    MetadataCache m_metadataCache;
    // The last set-up of the cache failed.
    bool m_cacheUnusable = false;
    // Whether the run said that it keeps out of another user's cache.
    mutable bool m_othersCacheSaid = false;
};

} // namespace Karvo

#endif // KARVO_METADATAJOB_H
