#include "testregistry.h"

#include <config/settings.h>
#include <metadata/packagemanagerproxyfactory.h>

#include <QTest>

#include <memory>

using Karvo::PackageManagerProxyFactory;
using Karvo::Settings;

namespace {

// Points the system configuration (the proxy environment variables) at
// fixed proxies for the life of the object.
class SystemProxies
{
public:
    SystemProxies()
        : m_http(qgetenv("http_proxy"))
        , m_ftp(qgetenv("ftp_proxy"))
    {
        qputenv("http_proxy", "http://http-system.example:8080");
        qputenv("ftp_proxy", "http://ftp-system.example:2121");
    }
    ~SystemProxies()
    {
        qputenv("http_proxy", m_http);
        qputenv("ftp_proxy", m_ftp);
    }

private:
    const QByteArray m_http;
    const QByteArray m_ftp;
};

QNetworkProxy urlProxy(PackageManagerProxyFactory *factory, const QString &url)
{
    const QList<QNetworkProxy> proxies = factory->queryProxy(QNetworkProxyQuery(QUrl(url)));
    return proxies.value(0, QNetworkProxy(QNetworkProxy::NoProxy, QStringLiteral("<none>")));
}

} // namespace

class TstPackageManagerProxyFactory : public QObject
{
    Q_OBJECT

private slots:
    void queryProxy_data()
    {
        QTest::addColumn<int>("proxyType");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");

        const int none = Settings::NoProxyType;
        const int system = Settings::SystemProxyType;
        const int manual = Settings::ManualProxyType;
        for (const char *url : { "ftp://127.0.0.1/repo", "http://127.0.0.1/repo", "file:///repo" }) {
            QTest::addRow("no proxy, %s", url)
                << none << QString::fromLatin1(url) << int(QNetworkProxy::NoProxy) << QString() << 0;
        }
        QTest::newRow("system, ftp") << system << QStringLiteral("ftp://127.0.0.1/repo")
            << int(QNetworkProxy::HttpProxy) << QStringLiteral("ftp-system.example") << 2121;
        QTest::newRow("system, http") << system << QStringLiteral("http://127.0.0.1/repo")
            << int(QNetworkProxy::HttpProxy) << QStringLiteral("http-system.example") << 8080;
        QTest::newRow("manual, ftp") << manual << QStringLiteral("ftp://127.0.0.1/repo")
            << int(QNetworkProxy::FtpCachingProxy) << QStringLiteral("ftp-manual.example") << 21;
        QTest::newRow("manual, http") << manual << QStringLiteral("http://127.0.0.1/repo")
            << int(QNetworkProxy::HttpProxy) << QStringLiteral("http-manual.example") << 3128;
        QTest::newRow("manual, https") << manual << QStringLiteral("https://127.0.0.1/repo")
            << int(QNetworkProxy::HttpProxy) << QStringLiteral("http-manual.example") << 3128;
        QTest::newRow("manual, other scheme") << manual << QStringLiteral("file:///repo")
            << int(QNetworkProxy::DefaultProxy) << QString() << 0;
    }

    void queryProxy()
    {
        QFETCH(int, proxyType);
        QFETCH(QString, url);

        const SystemProxies systemProxies;

        Settings settings;
        settings.setProxyType(Settings::ProxyType(proxyType));
        settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
            QStringLiteral("http-manual.example"), 3128));
        settings.setFtpProxy(QNetworkProxy(QNetworkProxy::FtpCachingProxy,
            QStringLiteral("ftp-manual.example"), 21));

        PackageManagerProxyFactory factory(&settings);
        const QNetworkProxy proxy = urlProxy(&factory, url);
        QTEST(int(proxy.type()), "type");
        QTEST(proxy.hostName(), "host");
        QTEST(int(proxy.port()), "port");
        QVERIFY(proxy.user().isEmpty());
        QVERIFY(proxy.password().isEmpty());
    }

    void manualWithoutFtpProxyGivesDefault()
    {
        Settings settings;
        settings.setProxyType(Settings::ManualProxyType);
        PackageManagerProxyFactory factory(&settings);
        const QNetworkProxy proxy = urlProxy(&factory, QStringLiteral("ftp://127.0.0.1/repo"));
        QCOMPARE(proxy.type(), QNetworkProxy::DefaultProxy);
        QVERIFY(proxy.hostName().isEmpty());
    }

    void otherQueryTypeGivesDefault()
    {
        Settings settings;
        settings.setProxyType(Settings::ManualProxyType);
        PackageManagerProxyFactory factory(&settings);
        const QList<QNetworkProxy> proxies = factory.queryProxy(QNetworkProxyQuery(
            QStringLiteral("127.0.0.1"), 80, QString(), QNetworkProxyQuery::TcpSocket));
        QCOMPARE(proxies, QList<QNetworkProxy>{ QNetworkProxy(QNetworkProxy::DefaultProxy) });
    }

    void settingsAreReadAtEveryQuery()
    {
        Settings settings;
        settings.setProxyType(Settings::NoProxyType);
        settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 3128));
        PackageManagerProxyFactory factory(&settings);
        QCOMPARE(urlProxy(&factory, QStringLiteral("http://127.0.0.1/")).type(), QNetworkProxy::NoProxy);

        settings.setProxyType(Settings::ManualProxyType);
        QCOMPARE(urlProxy(&factory, QStringLiteral("http://127.0.0.1/")).hostName(), QStringLiteral("proxy"));
    }

    void credentials_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");

        QTest::newRow("first port") << QStringLiteral("proxy.example") << 3128
                                    << QStringLiteral("alice") << QStringLiteral("replaced");
        QTest::newRow("second port") << QStringLiteral("proxy.example") << 8080
                                     << QStringLiteral("bob") << QStringLiteral("b");
        QTest::newRow("host in other letter case") << QStringLiteral("PROXY.example") << 3128
                                                   << QString() << QString();
        QTest::newRow("unknown port") << QStringLiteral("proxy.example") << 1
                                      << QString() << QString();
    }

    void credentials()
    {
        QFETCH(QString, host);
        QFETCH(int, port);

        Settings settings;
        settings.setProxyType(Settings::ManualProxyType);
        settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, host, quint16(port)));

        PackageManagerProxyFactory factory(&settings);
        const QNetworkProxy first(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128);
        const QNetworkProxy second(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 8080);
        factory.setProxyCredentials(first, QStringLiteral("alice"), QStringLiteral("a"));
        factory.setProxyCredentials(second, QStringLiteral("bob"), QStringLiteral("b"));
        factory.setProxyCredentials(first, QStringLiteral("alice"), QStringLiteral("replaced"));

        const QNetworkProxy proxy = urlProxy(&factory, QStringLiteral("http://127.0.0.1/"));
        QCOMPARE(proxy.hostName(), host);
        QTEST(proxy.user(), "user");
        QTEST(proxy.password(), "password");
    }

    void systemProxiesGetCredentials()
    {
        const SystemProxies systemProxies;
        Settings settings;
        settings.setProxyType(Settings::SystemProxyType);
        PackageManagerProxyFactory factory(&settings);
        factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy,
            QStringLiteral("http-system.example"), 8080), QStringLiteral("alice"), QStringLiteral("a"));

        const QNetworkProxy proxy = urlProxy(&factory, QStringLiteral("http://127.0.0.1/"));
        QCOMPARE(proxy.hostName(), QStringLiteral("http-system.example"));
        QCOMPARE(proxy.user(), QStringLiteral("alice"));
        QCOMPARE(proxy.password(), QStringLiteral("a"));
        QVERIFY(urlProxy(&factory, QStringLiteral("ftp://127.0.0.1/")).user().isEmpty());
    }

    void cloneCopiesCredentialsAtThatTime()
    {
        Settings settings;
        settings.setProxyType(Settings::ManualProxyType);
        const QNetworkProxy configured(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128);
        settings.setHttpProxy(configured);

        PackageManagerProxyFactory factory(&settings);
        std::unique_ptr<PackageManagerProxyFactory> before(factory.clone());
        factory.setProxyCredentials(configured, QStringLiteral("alice"), QStringLiteral("a"));
        std::unique_ptr<PackageManagerProxyFactory> after(factory.clone());
        factory.setProxyCredentials(configured, QStringLiteral("alice"), QStringLiteral("changed"));

        const QString url = QStringLiteral("http://127.0.0.1/");
        QVERIFY(urlProxy(before.get(), url).user().isEmpty());
        QCOMPARE(urlProxy(after.get(), url).user(), QStringLiteral("alice"));
        QCOMPARE(urlProxy(after.get(), url).password(), QStringLiteral("a"));
        QCOMPARE(urlProxy(&factory, url).password(), QStringLiteral("changed"));

        settings.setProxyType(Settings::NoProxyType);
        QCOMPARE(urlProxy(after.get(), url).type(), QNetworkProxy::NoProxy);
    }
};

KARVO_TEST(TstPackageManagerProxyFactory)
#include "tst_packagemanagerproxyfactory.moc"
