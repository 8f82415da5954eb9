/*
 * Runs a batch of downloads to its end inside one blocking call and relays the downloader's
 * signals as the task's own. The setters only store what doTask() later reads, so settings belong
 * before the run. doTask() copies the items, fills in the stored authenticator, starts the
 * Downloader and stays in an event loop until finished is reported.
 */
#include "downloadfiletask.h"

#include <metadata/downloader.h>
#include <updater/filedownloaderproxyfactory.h>

#include <QEventLoop>

namespace Karvo {

DownloadFileTask::DownloadFileTask() = default;

DownloadFileTask::DownloadFileTask(const FileTaskItem &item)
    : AbstractFileTask(item)
{
}

DownloadFileTask::DownloadFileTask(const QList<FileTaskItem> &items)
{
    AbstractFileTask::setTaskItems(items);
}

// Defaulted here because unique_ptr needs the complete factory type to delete it, and the header
// only forward-declares that type.
DownloadFileTask::~DownloadFileTask() = default;

void DownloadFileTask::setTaskItem(const FileTaskItem &item)
{
    AbstractFileTask::setTaskItem(item);
}

void DownloadFileTask::setTaskItems(const QList<FileTaskItem> &items)
{
    AbstractFileTask::setTaskItems(items);
}

void DownloadFileTask::addTaskItem(const FileTaskItem &item)
{
    AbstractFileTask::addTaskItem(item);
}

void DownloadFileTask::addTaskItems(const QList<FileTaskItem> &items)
{
    AbstractFileTask::addTaskItems(items);
}

void DownloadFileTask::setAuthenticator(const QAuthenticator &authenticator)
{
    m_authenticator = authenticator;
}

void DownloadFileTask::setProxyFactory(ZvUpdater::FileDownloaderProxyFactory *factory)
{
    // Takes ownership. Resetting to the pointer already held would delete the factory and leave
    // the task with a dangling pointer.
    if (factory != m_proxyFactory.get())
        m_proxyFactory.reset(factory);
}

void DownloadFileTask::setProgressValueInBytes(bool inBytes)
{
    m_progressValueInBytes = inBytes;
}

bool DownloadFileTask::progressValueInBytes() const
{
    return m_progressValueInBytes;
}

void DownloadFileTask::setCatalogueFailuresTolerated(bool tolerated)
{
    m_catalogueFailuresTolerated = tolerated;
}

void DownloadFileTask::doTask(QPromise<FileTaskResult> &promise)
{
    QEventLoop loop;
    Downloader downloader;
    connect(&downloader, &Downloader::finished, &loop, &QEventLoop::quit);
    connect(&downloader, &Downloader::progressChanged, this, &DownloadFileTask::progressChanged);
    connect(&downloader, &Downloader::fileDownloaded, this, &DownloadFileTask::fileDownloaded);
    connect(&downloader, &Downloader::networkDisconnected, this, &DownloadFileTask::networkDisconnected);

    QList<FileTaskItem> items = taskItems();
    if (!m_authenticator.isNull()) {
        for (FileTaskItem &item : items) {
            // An item's own authenticator wins. A role that was never set converts to a null
            // QAuthenticator, so such an item gets the task's; the change stays in this local
            // list.
            if (item.value(TaskRole::Authenticator).value<QAuthenticator>().isNull())
                item.setValue(TaskRole::Authenticator, QVariant::fromValue(m_authenticator));
        }
    }

    downloader.setCatalogueFailuresTolerated(m_catalogueFailuresTolerated);
    // The Downloader gets a clone, so the task keeps its own factory for another run.
    downloader.download(promise, items, m_proxyFactory ? m_proxyFactory->clone() : nullptr,
        m_progressValueInBytes);
    loop.exec();
}

} // namespace Karvo
