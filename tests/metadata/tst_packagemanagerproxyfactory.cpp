/*
 * Checks which proxy the factory returns for a query under each proxy type in the settings, and
 * how it stores, asks for and clones proxy credentials. The tests fill a Settings object, hand its
 * address to a factory and read the answer, mostly through urlProxy(). Three helpers swap
 * process-wide state, namely environment variables, the Qt message handler and the buffers of the
 * standard streams, and put it back in their destructors. They therefore have to be in place
 * before the factory call they are meant to affect, and go out of scope after it.
 */
#include "testregistry.h"

#include <config/settings.h>
#include <metadata/packagemanagerproxyfactory.h>

#include "manualproxyfixture.h"

#include <QTest>

#include <iostream>
#include <memory>
#include <sstream>

using Karvo::PackageManagerProxyFactory;
using Karvo::Settings;

namespace {

// Points the system configuration (the proxy environment variables) at
// fixed proxies for the life of the object.
class SystemProxies
{
public:
    // The old values are read in the initializer list, which runs before the body overwrites the
    // variables.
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

// Collects every message logged while it lives, passing each on.
class LogCollector
{
public:
    // Only one collector may live at a time. A second one would get handle() back as the previous
    // handler, and handle() would then call itself without end.
    LogCollector()
    {
        // The list is static and would otherwise still hold the lines of an earlier collector.
        s_lines.clear();
        s_previous = qInstallMessageHandler(&LogCollector::handle);
    }
    ~LogCollector() { qInstallMessageHandler(s_previous); }

    // Returns a copy, so the lines stay usable after the collector is gone or another one has
    // cleared the list.
    static QStringList lines() { return s_lines; }

private:
    // Static because Qt takes a plain function pointer as message handler, with no object to go
    // with it; this is also why the state below is static.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_lines.append(message);
        s_previous(type, context, message);
    }

    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// Feeds the console prompts from a string and captures what they write.
class ConsoleRedirect
{
public:
    explicit ConsoleRedirect(const std::string &input)
        : m_input(input)
        , m_oldIn(std::cin.rdbuf(m_input.rdbuf()))
        , m_oldOut(std::cout.rdbuf(m_output.rdbuf()))
    {
    }
    // The old buffers go back before the members are destroyed. Otherwise std::cin and std::cout
    // would keep pointing into string streams that no longer exist.
    ~ConsoleRedirect()
    {
        std::cin.rdbuf(m_oldIn);
        std::cout.rdbuf(m_oldOut);
        // Running out of input, as in the "nothing entered" row, sets error bits on std::cin
        // itself and not on its buffer, and they must not reach the next reader.
        std::cin.clear();
    }

    QString output() const { return QString::fromStdString(m_output.str()); }

private:
    // The two streams must stay declared above the saved pointers. Members are initialized in
    // declaration order, and the initializers of the pointers already use the buffers of these
    // streams.
    std::istringstream m_input;
    std::ostringstream m_output;
    std::streambuf *m_oldIn;
    std::streambuf *m_oldOut;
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
        // These rows expect an empty host and port 0 although queryProxy() sets up both system and
        // manual proxies, so the type in the settings has to override them.
        for (const char *url : { "ftp://127.0.0.1/repo", "http://127.0.0.1/repo", "file:///repo" }) {
            QTest::addRow("no proxy, %s", url)
                << none << QString::fromLatin1(url) << int(QNetworkProxy::NoProxy) << QString() << 0;
        }
        QTest::newRow("system, ftp") << system << QStringLiteral("ftp://127.0.0.1/repo")
            << int(QNetworkProxy::HttpProxy) << QStringLiteral("ftp-system.example") << 2121;
        QTest::newRow("system, http") << system << QStringLiteral("http://127.0.0.1/repo")
            << int(QNetworkProxy::HttpProxy) << QStringLiteral("http-system.example") << 8080;
        // The environment's configuration answers other schemes with its HTTP proxy.
        QTest::newRow("system, other scheme") << system << QStringLiteral("file:///repo")
            << int(QNetworkProxy::HttpProxy) << QStringLiteral("http-system.example") << 8080;
        QTest::newRow("manual, ftp") << manual << QStringLiteral("ftp://127.0.0.1/repo")
            << int(QNetworkProxy::FtpCachingProxy) << QStringLiteral("ftp-manual.example") << 21;
        QTest::newRow("manual, http") << manual << QStringLiteral("http://127.0.0.1/repo")
            << int(QNetworkProxy::HttpProxy) << QStringLiteral("http-manual.example") << 3128;
        // https has no proxy of its own in these settings and shares the HTTP one.
        QTest::newRow("manual, https") << manual << QStringLiteral("https://127.0.0.1/repo")
            << int(QNetworkProxy::HttpProxy) << QStringLiteral("http-manual.example") << 3128;
        // Unlike the system configuration, manual settings do not fall back to the HTTP proxy for
        // other schemes: the answer is DefaultProxy with no host.
        QTest::newRow("manual, other scheme") << manual << QStringLiteral("file:///repo")
            << int(QNetworkProxy::DefaultProxy) << QString() << 0;
    }

    // System and manual proxies are set in every row, with different hosts and ports, so an answer
    // taken from the wrong source shows up in the comparison.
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

        // The factory keeps using the settings through this pointer, so they are declared first
        // and destroyed after it.
        PackageManagerProxyFactory factory(&settings, true);
        const QNetworkProxy proxy = urlProxy(&factory, url);
        QTEST(int(proxy.type()), "type");
        QTEST(proxy.hostName(), "host");
        QTEST(int(proxy.port()), "port");
        // No credentials were registered with this factory, so the answer must not carry any.
        QVERIFY(proxy.user().isEmpty());
        QVERIFY(proxy.password().isEmpty());
    }

    // With the manual type chosen but no FTP proxy set, an ftp query gets DefaultProxy with an
    // empty host, not NoProxy.
    void manualWithoutFtpProxyGivesDefault()
    {
        Settings settings;
        settings.setProxyType(Settings::ManualProxyType);
        PackageManagerProxyFactory factory(&settings, true);
        const QNetworkProxy proxy = urlProxy(&factory, QStringLiteral("ftp://127.0.0.1/repo"));
        QCOMPARE(proxy.type(), QNetworkProxy::DefaultProxy);
        QVERIFY(proxy.hostName().isEmpty());
    }

    void otherQueryTypeGivesDefault()
    {
        Settings settings;
        settings.setProxyType(Settings::ManualProxyType);
        PackageManagerProxyFactory factory(&settings, true);
        // A query built from host and port asks for a TCP socket, while the QUrl constructor used
        // in urlProxy() makes a URL request. Comparing the whole list also proves that there is
        // exactly one entry.
        const QList<QNetworkProxy> proxies = factory.queryProxy(QNetworkProxyQuery(
            QStringLiteral("127.0.0.1"), 80, QString(), QNetworkProxyQuery::TcpSocket));
        QCOMPARE(proxies, QList<QNetworkProxy>{ QNetworkProxy(QNetworkProxy::DefaultProxy) });
    }

    // The same factory must answer differently once the settings change, without being rebuilt.
    // The HTTP proxy is set from the start but has to be ignored until the type becomes manual.
    void settingsAreReadAtEveryQuery()
    {
        Settings settings;
        settings.setProxyType(Settings::NoProxyType);
        settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 3128));
        PackageManagerProxyFactory factory(&settings, true);
        QCOMPARE(urlProxy(&factory, QStringLiteral("http://127.0.0.1/")).type(), QNetworkProxy::NoProxy);

        settings.setProxyType(Settings::ManualProxyType);
        QCOMPARE(urlProxy(&factory, QStringLiteral("http://127.0.0.1/")).hostName(), QStringLiteral("proxy"));
    }

    // Credentials belong to a host and port together. Each row names the proxy in the settings,
    // while credentials() registers logins for proxy.example on ports 3128 and 8080.
    void credentials_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");

        // Port 3128 is registered twice, first with password "a" and then with "replaced"; the
        // later call wins.
        QTest::newRow("first port") << QStringLiteral("proxy.example") << 3128
                                    << QStringLiteral("alice") << QStringLiteral("replaced");
        QTest::newRow("second port") << QStringLiteral("proxy.example") << 8080
                                     << QStringLiteral("bob") << QStringLiteral("b");
        // The host is compared with its letter case, so PROXY.example finds no login and the proxy
        // comes back without one.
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

        PackageManagerProxyFactory factory(&settings, true);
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

    // Stored credentials also apply to proxies that come from the environment. The login for
    // http-system.example:8080 must not leak to ftp-system.example:2121.
    void systemProxiesGetCredentials()
    {
        const SystemProxies systemProxies;
        Settings settings;
        settings.setProxyType(Settings::SystemProxyType);
        PackageManagerProxyFactory factory(&settings, true);
        factory.setProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy,
            QStringLiteral("http-system.example"), 8080), QStringLiteral("alice"), QStringLiteral("a"));

        const QNetworkProxy proxy = urlProxy(&factory, QStringLiteral("http://127.0.0.1/"));
        QCOMPARE(proxy.hostName(), QStringLiteral("http-system.example"));
        QCOMPARE(proxy.user(), QStringLiteral("alice"));
        QCOMPARE(proxy.password(), QStringLiteral("a"));
        QVERIFY(urlProxy(&factory, QStringLiteral("ftp://127.0.0.1/")).user().isEmpty());
    }

    void askOnTheConsole_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");

        QTest::newRow("one line") << QByteArray("alice s3cr3t\n") << true
                                  << QStringLiteral("alice") << QStringLiteral("s3cr3t");
        // A line break separates the two answers just as a space does.
        QTest::newRow("two lines") << QByteArray("alice\ns3cr3t\n") << true
                                   << QStringLiteral("alice") << QStringLiteral("s3cr3t");
        // With no input left, both reads end at once and nothing may be stored.
        QTest::newRow("nothing entered") << QByteArray() << false << QString() << QString();
    }

    void askOnTheConsole()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, stored);

        // With true the fixture's factory asks on the console; the dialog test passes false.
        ManualProxyFixture fixture(true);
        QString prompts;
        QStringList log;
        {
            // The block ends the redirection before the remaining checks run. Prompts and log are
            // copied out first because both helpers are destroyed at its end.
            const LogCollector collector;
            const ConsoleRedirect console(input.toStdString());
            QCOMPARE(fixture.factory.askProxyCredentials(fixture.proxy), stored);
            prompts = console.output();
            log = collector.lines();
        }

        // The prompts are the same in every row: even without input, the password is still asked
        // for and the line is ended.
        QCOMPARE(prompts, QStringLiteral("Username: Password: \n"));
        QVERIFY(log.contains(QStringLiteral("The proxy proxy.example:3128 requires a username and password")));
        // The retry is announced only if credentials were stored.
        QCOMPARE(log.contains(QStringLiteral("Retrying with new credentials ...")), stored);
        // Neither the user name nor the password may turn up in a log line, whatever was typed.
        for (const QString &line : log) {
            QVERIFY2(!line.contains(QStringLiteral("s3cr3t")) && !line.contains(QStringLiteral("alice")),
                qPrintable(line));
        }

        QTEST(fixture.httpProxy().user(), "user");
        QTEST(fixture.httpProxy().password(), "password");
    }

    // A clone takes over the credentials known when it is made and is then independent: "before"
    // has none, "after" keeps password "a", and the original moves on to "changed". The caller
    // owns the clone.
    void cloneCopiesCredentialsAtThatTime()
    {
        ManualProxyFixture fixture(true);
        std::unique_ptr<PackageManagerProxyFactory> before(fixture.factory.clone());
        fixture.factory.setProxyCredentials(fixture.proxy, QStringLiteral("alice"), QStringLiteral("a"));
        std::unique_ptr<PackageManagerProxyFactory> after(fixture.factory.clone());
        fixture.factory.setProxyCredentials(fixture.proxy, QStringLiteral("alice"), QStringLiteral("changed"));

        const QString url = QStringLiteral("http://127.0.0.1/");
        QVERIFY(urlProxy(before.get(), url).user().isEmpty());
        QCOMPARE(urlProxy(after.get(), url).user(), QStringLiteral("alice"));
        QCOMPARE(urlProxy(after.get(), url).password(), QStringLiteral("a"));
        QCOMPARE(fixture.httpProxy().password(), QStringLiteral("changed"));

        // The settings, in contrast, stay shared: a type changed after cloning is seen by the
        // clone's next query.
        fixture.settings.setProxyType(Settings::NoProxyType);
        QCOMPARE(urlProxy(after.get(), url).type(), QNetworkProxy::NoProxy);
    }
};

KARVO_TEST(TstPackageManagerProxyFactory)
#include "tst_packagemanagerproxyfactory.moc"
