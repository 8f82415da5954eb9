#ifndef KARVO_PACKAGEMANAGERPROXYFACTORY_H
#define KARVO_PACKAGEMANAGERPROXYFACTORY_H

#include <metadata/proxycredential.h>
#include <updater/filedownloaderproxyfactory.h>

#include <QCoreApplication>
#include <QList>

namespace Karvo {

class Settings;

// Answers every request from the installer's proxy settings as they are at
// the time of the request, adding the credentials entered during this run.
// The settings are read through the pointer and must outlive the factory;
// a command-line run asks for credentials on the console, others in a dialog.
class PackageManagerProxyFactory : public ZvUpdater::FileDownloaderProxyFactory
{
    Q_DECLARE_TR_FUNCTIONS(PackageManagerProxyFactory)

public:
    PackageManagerProxyFactory(const Settings *settings, bool commandLineInstance);
    ~PackageManagerProxyFactory() override;

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query = QNetworkProxyQuery()) override;
    PackageManagerProxyFactory *clone() const override;

    void setProxyCredentials(const QNetworkProxy &proxy, const QString &user,
        const QString &password);
    bool askProxyCredentials(const QNetworkProxy &proxy);

private:
    PackageManagerProxyFactory(const PackageManagerProxyFactory &other) = default;
    void applyCredentials(QNetworkProxy *proxy) const;

    QList<ProxyCredential> m_credentials;
    const Settings *m_settings;
    bool m_commandLineInstance;
};

} // namespace Karvo

#endif // KARVO_PACKAGEMANAGERPROXYFACTORY_H
