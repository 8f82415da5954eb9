#ifndef KARVO_DOWNLOADARCHIVESJOB_H
#define KARVO_DOWNLOADARCHIVESJOB_H

#include <metadata/filetaskitem.h>
#include <metadata/joberror.h>
#include <updater/job.h>

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

namespace ZvUpdater {
class FileDownloader;
}

namespace Karvo {

class ArchiveSizeBound;
class Component;
class PackageManagerCore;

// Downloads the archives of the components to install with their ".sha1"
// files, one downloader per URL scheme, and registers every verified archive
// under its "installer://<component>/<archive>" name. A package's archives
// stop downloading once they pass the size its catalogue announces, and a
// job that does not succeed removes every file it fetched.
class DownloadArchivesJob : public Job
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadArchivesJob)

public:
    DownloadArchivesJob(PackageManagerCore *core, const QString &objectName);
    ~DownloadArchivesJob() override;

    int numberOfDownloads() const;
    void setArchivesToDownload(const QList<std::pair<QString, QString>> &archives);
    void setExpectedTotalSize(quint64 size);

    static QString downloadStatus(quint64 received, quint64 total, quint64 bytesPerSecond);

Q_SIGNALS:
    void progressChanged(double progress);
    void outputTextChanged(const QString &progress);
    void downloadStatusChanged(const QString &status);
    void hashDownloadReady(const QString &localPath);
    void fileDownloadReady(const QString &localPath);
    // A package folder the job made for the archives it downloaded, which
    // goes with them.
    void folderReady(const QString &localPath);

public Q_SLOTS:
    void registerFile(const Karvo::FileTaskItem &item);
    void fileDownloaded(const QString &fileName, const QString &componentName);
    void setTotalProcessedAmount();
    void retryFileDownload(const QString &fileName);

protected Q_SLOTS:
    void doStart() override;
    void doCancel() override;
    void downloadCompleted();
    void sha1DownloadFinished();
    void downloadAborted(Karvo::JobError error, const QString &errorStr);
    void finishWithError(const QString &error);
    void fetchArchives();
    void networkDisconnected();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    bool setupDownloaders();
    static std::shared_ptr<ArchiveSizeBound> sizeBound(const Component *component);
    static QString describe(const Component *component);
    // What the archives of a component whose catalogue announces no size
    // may hold together.
    static constexpr qint64 UnannouncedSizeLimit = qint64(2) << 30;
    void scheduleProgress();
    quint64 bytesPerSecond(quint64 received) const;

    PackageManagerCore *m_core;
    QHash<QString, ZvUpdater::FileDownloader *> m_downloaders;
    int m_numberOfDownloads = 0;
    QList<std::pair<QString, QString>> m_archivesToDownload;
    bool m_canceled = false;
    int m_progressTimerId = 0;
    QElapsedTimer m_elapsed;
    quint64 m_lastReceived = 0;
    quint64 m_expectedTotalSize = 0;
    bool m_retried = false;
    QStringList m_missingComponents;
    // Every file the downloads may write, checksum files included.
    QStringList m_targets;
    QStringList m_madeFolders;
    bool m_succeeded = false;
};

} // namespace Karvo

#endif // KARVO_DOWNLOADARCHIVESJOB_H
