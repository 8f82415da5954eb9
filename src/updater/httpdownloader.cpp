/*
 * Fetches items over the network by wrapping each chunk in a DownloadFileTask, which the base
 * class then runs and follows up.
 */
#include "httpdownloader.h"

#include <metadata/downloadfiletask.h>

namespace ZvUpdater {

HttpDownloader::HttpDownloader(QObject *parent)
    : FileDownloader(QStringLiteral("http"), parent)
{
}

HttpDownloader *HttpDownloader::clone(QObject *parent) const
{
    // Starts fresh, with no items and no proxy factory.
    return new HttpDownloader(parent);
}

void HttpDownloader::reset()
{
    resetTasks();
}

bool HttpDownloader::doDownload(DownloadType downloadType)
{
    if (isDownloadAborted())
        return false;
    const QList<Karvo::FileTaskItem> chunk = fileItemsInChunks();
    if (chunk.isEmpty())
        return false;

    auto *task = new Karvo::DownloadFileTask(chunk);
    connect(task, &Karvo::DownloadFileTask::networkDisconnected, this, &FileDownloader::networkDisconnected);
    // The task gets a clone of its own, or null when no factory is set.
    task->setProxyFactory(proxyFactory());
    setupFileTask(task, downloadType);
    return true;
}

} // namespace ZvUpdater
