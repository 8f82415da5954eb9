#ifndef ZVUPDATER_FILEDOWNLOADERPROXYFACTORY_H
#define ZVUPDATER_FILEDOWNLOADERPROXYFACTORY_H

#include <QNetworkProxyFactory>

namespace ZvUpdater {

// Proxy factory of the file downloaders; every downloader and task works on
// its own clone().
class FileDownloaderProxyFactory : public QNetworkProxyFactory
{
public:
    FileDownloaderProxyFactory() = default;
    ~FileDownloaderProxyFactory() override = default;

    virtual FileDownloaderProxyFactory *clone() const = 0;

protected:
    FileDownloaderProxyFactory(const FileDownloaderProxyFactory &) = default;
    FileDownloaderProxyFactory &operator=(const FileDownloaderProxyFactory &) = default;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_FILEDOWNLOADERPROXYFACTORY_H
