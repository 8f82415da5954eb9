#ifndef ZVUPDATER_FILEDOWNLOADERFACTORY_H
#define ZVUPDATER_FILEDOWNLOADERFACTORY_H

#include <updater/filedownloader.h>
#include <updater/genericfactory.h>

#include <QStringList>

namespace ZvUpdater {

class FileDownloaderFactoryPrivate;

// Makes a file downloader for a URL scheme, carrying a copy of the current
// proxy factory.
class FileDownloaderFactory : public GenericFactory<FileDownloader, QString, QObject *>
{
    Q_DISABLE_COPY(FileDownloaderFactory)

public:
    ~FileDownloaderFactory() override;

    static FileDownloaderFactory &instance();

    static void setProxyFactory(FileDownloaderProxyFactory *factory);
    static QStringList supportedSchemes();
    static bool isSupportedScheme(const QString &scheme);

    FileDownloader *create(const QString &scheme, QObject *parent) const;

private:
    FileDownloaderFactory();

    template <typename T>
    void registerFileDownloader(const QString &scheme);

    std::unique_ptr<FileDownloaderFactoryPrivate> const d;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_FILEDOWNLOADERFACTORY_H
