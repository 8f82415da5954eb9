/*
 * Passes archive calls on to the private object d, which decides whether the work runs in this
 * process or on the server, and re-emits d's progress signals as its own.
 */
#include "libarchivewrapper.h"

#include "libarchivewrapper_p.h"

namespace Karvo {

LibArchiveWrapper::LibArchiveWrapper(const QString &filename, QObject *parent)
    : AbstractArchive(parent)
    , d(new LibArchiveWrapperPrivate(filename))
{
    // Connected signal to signal: d merges the progress of the local archive and of the server, so
    // listeners here need not know which side did the work.
    connect(d, &LibArchiveWrapperPrivate::currentEntryChanged,
            this, &LibArchiveWrapper::currentEntryChanged);
    connect(d, &LibArchiveWrapperPrivate::completedChanged,
            this, &LibArchiveWrapper::completedChanged);
}

LibArchiveWrapper::LibArchiveWrapper(QObject *parent)
    : LibArchiveWrapper(QString(), parent)
{
}

LibArchiveWrapper::~LibArchiveWrapper()
{
    // d is created without a parent, so nothing else deletes it.
    delete d;
}

bool LibArchiveWrapper::open(QIODevice::OpenMode mode)
{
    return d->open(mode);
}

void LibArchiveWrapper::close()
{
    d->close();
}

void LibArchiveWrapper::setFilename(const QString &filename)
{
    d->setFilename(filename);
}

QString LibArchiveWrapper::errorString() const
{
    return d->errorString();
}

bool LibArchiveWrapper::extract(const QString &dirPath)
{
    // A total of 0 tells d that the number of entries is unknown and has to be counted.
    return d->extract(dirPath, 0, extractionBound());
}

bool LibArchiveWrapper::extract(const QString &dirPath, quint64 totalFiles)
{
    return d->extract(dirPath, totalFiles, extractionBound());
}

bool LibArchiveWrapper::create(const QStringList &data)
{
    return d->create(data);
}

QList<ArchiveEntry> LibArchiveWrapper::list()
{
    return d->list();
}

bool LibArchiveWrapper::isSupported()
{
    return d->isSupported();
}

void LibArchiveWrapper::setCompressionLevel(CompressionLevel level)
{
    d->setCompressionLevel(level);
}

void LibArchiveWrapper::cancel()
{
    d->cancel();
}

} // namespace Karvo
