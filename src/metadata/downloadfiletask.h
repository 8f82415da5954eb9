/*
 * Carries login, proxy and progress settings from the set-up of a download to its run. The setters
 * fill the fields, and doTask() hands them to the Downloader together with the items. The signals
 * pass on what the Downloader reports while doTask() blocks its thread.
 */
#ifndef KARVO_DOWNLOADFILETASK_H
#define KARVO_DOWNLOADFILETASK_H

#include <metadata/abstractfiletask.h>

#include <QAuthenticator>

#include <memory>

namespace ZvUpdater {
class FileDownloaderProxyFactory;
}

namespace Karvo {

// Downloads its items over the network; each doTask() runs one Downloader in
// a local event loop on the calling pool thread.
class DownloadFileTask : public AbstractFileTask
{
    Q_OBJECT

public:
    DownloadFileTask();
    explicit DownloadFileTask(const FileTaskItem &item);
    explicit DownloadFileTask(const QList<FileTaskItem> &items);
    ~DownloadFileTask() override;

    void setTaskItem(const FileTaskItem &item);
    void setTaskItems(const QList<FileTaskItem> &items);
    void addTaskItem(const FileTaskItem &item);
    void addTaskItems(const QList<FileTaskItem> &items);

    void setAuthenticator(const QAuthenticator &authenticator);
    // The task takes ownership; null drops the factory held so far, and doTask() then passes null
    // on.
    void setProxyFactory(ZvUpdater::FileDownloaderProxyFactory *factory);

    void setProgressValueInBytes(bool inBytes);
    bool progressValueInBytes() const;

    // See Downloader::setCatalogueFailuresTolerated().
    void setCatalogueFailuresTolerated(bool tolerated);

    void doTask(QPromise<FileTaskResult> &promise) override;

Q_SIGNALS:
    void progressChanged(quint64 progress);
    void fileDownloaded(const QString &fileName, const QString &componentName);
    void networkDisconnected();

private:
    // A fallback for items that bring no authenticator; while it is null the items go out
    // unchanged.
    QAuthenticator m_authenticator;
    std::unique_ptr<ZvUpdater::FileDownloaderProxyFactory> m_proxyFactory;
    bool m_progressValueInBytes = false;
    bool m_catalogueFailuresTolerated = true;
};

} // namespace Karvo

#endif // KARVO_DOWNLOADFILETASK_H
