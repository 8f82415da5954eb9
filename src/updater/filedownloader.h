/*
 * Splits a download between a base class and a subclass for the transport. The subclass implements
 * doDownload(), which takes a chunk with fileItemsInChunks() and passes a task to setupFileTask();
 * the base class watches that task, decides what follows and calls doDownload() again. Callers
 * fill the item list, call download() and listen for downloadCompleted() or downloadAborted(). The
 * finish slots run in this object's thread, which therefore needs a running event loop.
 */
#ifndef ZVUPDATER_FILEDOWNLOADER_H
#define ZVUPDATER_FILEDOWNLOADER_H

#include <metadata/abstractfiletask.h>
#include <metadata/joberror.h>

#include <QFutureWatcher>
#include <QNetworkProxy>
#include <QObject>
#include <QtConcurrent>

#include <memory>

namespace Karvo {
class PackageManagerCore;
class AuthenticationRequiredException;
}

namespace ZvUpdater {

class FileDownloaderPrivate;
class FileDownloaderProxyFactory;

// Fetches a list of files together with their ".sha1" companions: a checksum
// pass, then the files themselves, each verified against its companion and
// fetched again (up to three times in all) when it does not match. Items go
// to one task at a time, in chunks of "QVR_DOWNLOAD_SIZE" (default 100).
class FileDownloader : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString scheme READ scheme WRITE setScheme)

public:
    enum DownloadType : qint32 {
        Sha1 = 0,
        Archive = 1
    };

    using JobError = Karvo::JobError;

    FileDownloader(const QString &scheme, QObject *parent);
    // Defined in the source file, where FileDownloaderPrivate is complete, as deleting d requires.
    ~FileDownloader() override;

    virtual FileDownloader *clone(QObject *parent) const = 0;
    virtual void reset() = 0;

    void download(DownloadType type);

    void addFileItem(const Karvo::FileTaskItem &item);
    void addFileItems(const QList<Karvo::FileTaskItem> &items);
    QList<Karvo::FileTaskItem> fileItems() const;
    void resetFileItems();
    QList<Karvo::FileTaskItem> fileItemsInChunks();

    void setPackageManagerCore(Karvo::PackageManagerCore *core);

    void setProxyFactory(FileDownloaderProxyFactory *factory);
    FileDownloaderProxyFactory *proxyFactory() const;

    QString scheme() const;
    void setScheme(const QString &scheme);

    quint64 bytesReceived() const;
    int chunkSize() const;

    bool isDownloadAborted() const;
    bool dataDownloded() const;
    bool sha1Downloded() const;
    void setDataDownloded(bool downloaded);
    void setSha1Downloded(bool downloaded);

    void setDownloadAborted(JobError error, const QString &text);
    void setDownloadCompleted();
    void resetTasks();

    void setProgress(quint64 bytes);

    // Connections and settings must be in place before the last line, where QtConcurrent::run()
    // starts the task on a pool thread. Signals emitted there arrive queued in this object's
    // thread.
    template <typename Task>
    void setupFileTask(Task *task, DownloadType type)
    {
        setDataDownloded(false);
        // Only archive bytes count as progress; a checksum pass leaves bytesReceived() alone.
        if (type == Archive)
            connect(task, &Task::progressChanged, this, &FileDownloader::setProgress);
        connect(task, &Task::fileDownloaded, this, &FileDownloader::fileDownloaded);
        task->setProgressValueInBytes(true);
        startTask(task, QtConcurrent::run(&Task::doTask, task), type);
    }

Q_SIGNALS:
    void downloadCompleted(const QString &scheme);
    void downloadAborted(JobError error, const QString &text);
    void registerFile(const Karvo::FileTaskItem &item);
    void setProcessedAmount();
    void fileDownloaded(const QString &fileName, const QString &componentName);
    void networkDisconnected();
    void sha1DownloadFinished();
    void retryFileDownload(const QString &fileName);

private Q_SLOTS:
    // Returns true once a task is started and false when none was; the finish slots take false as
    // the end of the pass.
    virtual bool doDownload(DownloadType downloadType) = 0;
    void shaDownloadTaskFinished();
    void archiveDownloadTaskFinished();

private:
    void startTask(Karvo::AbstractFileTask *task, const QFuture<Karvo::FileTaskResult> &future, DownloadType type);
    void handleException(DownloadType type);
    void askProxyCredentials(const QNetworkProxy &proxy, const QString &message);
    static QString authenticationFailure(const Karvo::AuthenticationRequiredException &exception);

    // One watcher for each pass, so the finished signal itself tells which slot goes on.
    QFutureWatcher<Karvo::FileTaskResult> m_sha1Watcher;
    QFutureWatcher<Karvo::FileTaskResult> m_archiveWatcher;
    std::unique_ptr<FileDownloaderPrivate> const d;
    // Results gather over all chunks of a pass and are worked through together at its end.
    QList<Karvo::FileTaskResult> m_sha1Results;
    QList<Karvo::FileTaskResult> m_archiveResults;
    int m_chunkSize = 100;
};

} // namespace ZvUpdater

// Stands outside the namespace because the macro specialises a Qt template; download() needs it to
// queue the type as an argument.
Q_DECLARE_METATYPE(ZvUpdater::FileDownloader::DownloadType)

#endif // ZVUPDATER_FILEDOWNLOADER_H
