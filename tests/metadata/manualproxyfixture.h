#ifndef MANUALPROXYFIXTURE_H
#define MANUALPROXYFIXTURE_H

#include <config/settings.h>
#include <metadata/packagemanagerproxyfactory.h>

// A proxy factory over settings that name one manual HTTP proxy.
struct ManualProxyFixture
{
    explicit ManualProxyFixture(bool commandLineInstance)
        : factory(&settings, commandLineInstance)
    {
        settings.setProxyType(Karvo::Settings::ManualProxyType);
        settings.setHttpProxy(proxy);
    }

    // The proxy the factory gives an HTTP request, with its credentials.
    QNetworkProxy httpProxy()
    {
        return factory.queryProxy(QNetworkProxyQuery(QUrl(QStringLiteral("http://127.0.0.1/")))).value(0);
    }

    const QNetworkProxy proxy { QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128 };
    Karvo::Settings settings;
    Karvo::PackageManagerProxyFactory factory;
};

#endif // MANUALPROXYFIXTURE_H
