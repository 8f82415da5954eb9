#include "testregistry.h"

#include <remote/adminauthorization.h>
#include <remote/remoteclient.h>

#include <QDir>
#include <QTest>

#include <unistd.h>

using Karvo::RemoteClient;

class tst_RemoteClient : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        RemoteClient::destroy();
        Karvo::AdminAuthorization::setEffectiveUserIdReader({});
    }

    void socketPathName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");

        QTest::newRow("absolute") << QStringLiteral("/run/x/socket") << QStringLiteral("/run/x/socket");
        QTest::newRow("plain name") << QStringLiteral("qvr_srv") << QDir::tempPath() + QStringLiteral("/qvr_srv");
    }

    void socketPathName()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        RemoteClient::instance().init(name, QStringLiteral("key"), Karvo::Protocol::DebugMode,
            Karvo::Protocol::Elevated);
        QCOMPARE(RemoteClient::instance().socketName(), path);
        QCOMPARE(RemoteClient::instance().authorizationKey(), QStringLiteral("key"));
    }

    void debugModeNeedsNoServer()
    {
        int starts = 0;
        RemoteClient::instance().setServerStarter([&](const QString &, const QStringList &) {
            ++starts;
            return false;
        });
        QVERIFY(!RemoteClient::instance().isActive());
        RemoteClient::instance().setActive(true);
        QVERIFY(RemoteClient::instance().isActive());
        QCOMPARE(starts, 0);
    }

    void productionStartsServerOnce_data()
    {
        QTest::addColumn<bool>("serverRuns");
        QTest::newRow("server runs") << true;
        QTest::newRow("server fails") << false;
    }

    void productionStartsServerOnce()
    {
        QFETCH(bool, serverRuns);
        RemoteClient &client = RemoteClient::instance();
        client.init(QStringLiteral("/tmp/s"), QStringLiteral("k"), Karvo::Protocol::ProductionMode,
            Karvo::Protocol::Elevated);
        QStringList calls;
        client.setServerStarter([&](const QString &program, const QStringList &arguments) {
            calls.append(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
            return serverRuns;
        });

        client.setActive(true);
        QCOMPARE(client.isActive(), serverRuns);
        client.setActive(false);
        QVERIFY(!client.isActive());
        client.setActive(true);
        QCOMPARE(client.isActive(), serverRuns);
        QCOMPARE(calls.size(), serverRuns ? 1 : 2);
        QCOMPARE(calls.first(), QCoreApplication::applicationFilePath()
            + QStringLiteral(" --start-server PRODUCTION,/tmp/s,k"));
    }

    void productionWithoutStarter()
    {
        RemoteClient::instance().init(QStringLiteral("s"), QStringLiteral("k"),
            Karvo::Protocol::ProductionMode, Karvo::Protocol::Elevated);
        RemoteClient::instance().setActive(true);
        QVERIFY(!RemoteClient::instance().isActive());
    }

    void adminRights()
    {
        QCOMPARE(Karvo::AdminAuthorization::hasAdminRights(), geteuid() == 0);
        Karvo::AdminAuthorization::setEffectiveUserIdReader([] { return uid_t(1000); });
        QVERIFY(!Karvo::AdminAuthorization::hasAdminRights());
        Karvo::AdminAuthorization::setEffectiveUserIdReader([] { return uid_t(0); });
        QVERIFY(Karvo::AdminAuthorization::hasAdminRights());
    }
};

KARVO_TEST(tst_RemoteClient)
#include "tst_remoteclient.moc"
