/*
 * Maps URL schemes to downloader classes in one shared instance. The constructor registers the
 * schemes, and create() builds a downloader, names it after the requested scheme and gives it a
 * clone of the proxy factory last set.
 */
#include "filedownloaderfactory.h"

#include <common/globals.h>
#include <updater/filedownloaderproxyfactory.h>
#include <updater/httpdownloader.h>
#include <updater/localfiledownloader.h>

#include <QSslSocket>

namespace ZvUpdater {

class FileDownloaderFactoryPrivate
{
public:
    QStringList supportedSchemes;
    std::unique_ptr<FileDownloaderProxyFactory> proxyFactory;
};

FileDownloaderFactory::FileDownloaderFactory()
    : d(std::make_unique<FileDownloaderFactoryPrivate>())
{
    registerFileDownloader<LocalFileDownloader>(QStringLiteral("file"));
    registerFileDownloader<HttpDownloader>(QStringLiteral("ftp"));
    registerFileDownloader<HttpDownloader>(QStringLiteral("http"));
    if (QSslSocket::supportsSsl()) {
        registerFileDownloader<HttpDownloader>(QStringLiteral("https"));
    } else {
        qCWarning(Karvo::lcInstallerInstallLog) << "Cannot register file downloader for https "
            "protocol: QSslSocket::supportsSsl() returns false";
    }
}

FileDownloaderFactory::~FileDownloaderFactory() = default;

FileDownloaderFactory &FileDownloaderFactory::instance()
{
    // Built on first use; the static functions work on this one object.
    static FileDownloaderFactory factory;
    return factory;
}

template <typename T>
void FileDownloaderFactory::registerFileDownloader(const QString &scheme)
{
    // The base registry keeps its keys in no particular order; the separate list keeps them in
    // order of registration.
    registerProduct<T>(scheme);
    d->supportedSchemes.append(scheme);
}

// Takes ownership. Downloaders made earlier keep the clone they were given.
void FileDownloaderFactory::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    instance().d->proxyFactory.reset(factory);
}

QStringList FileDownloaderFactory::supportedSchemes()
{
    return instance().d->supportedSchemes;
}

bool FileDownloaderFactory::isSupportedScheme(const QString &scheme)
{
    return instance().d->supportedSchemes.contains(scheme, Qt::CaseInsensitive);
}

FileDownloader *FileDownloaderFactory::create(const QString &scheme, QObject *parent) const
{
    FileDownloader *downloader = GenericFactory::create(scheme, parent);
    if (!downloader)
        return nullptr;
    // HttpDownloader's constructor names every instance "http", so one made for "ftp" or "https"
    // gets its real scheme here.
    downloader->setScheme(scheme);
    if (d->proxyFactory)
        downloader->setProxyFactory(d->proxyFactory->clone());
    return downloader;
}

} // namespace ZvUpdater
