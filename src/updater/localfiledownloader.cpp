/*
 * Serves the "file" scheme by turning each chunk of pending items into a copy task that the base
 * class sets up.
 */
#include "localfiledownloader.h"

#include <metadata/copyfiletask.h>

namespace ZvUpdater {

LocalFileDownloader::LocalFileDownloader(QObject *parent)
    : FileDownloader(QStringLiteral("file"), parent)
{
}

LocalFileDownloader *LocalFileDownloader::clone(QObject *parent) const
{
    return new LocalFileDownloader(parent);
}

void LocalFileDownloader::reset()
{
    resetTasks();
}

bool LocalFileDownloader::doDownload(DownloadType downloadType)
{
    // False means that no task was set up, because the download was aborted or the chunk was
    // empty.
    if (isDownloadAborted())
        return false;
    const QList<Karvo::FileTaskItem> chunk = fileItemsInChunks();
    if (chunk.isEmpty())
        return false;
    setupFileTask(new Karvo::CopyFileTask(chunk), downloadType);
    return true;
}

} // namespace ZvUpdater
