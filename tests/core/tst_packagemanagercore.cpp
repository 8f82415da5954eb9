#include "embeddedconfig.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <metadata/packagemanagerproxyfactory.h>
#include <updater/filedownloader.h>
#include <updater/filedownloaderfactory.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using Karvo::PackageManagerCore;
using KarvoTest::EmbeddedConfig;

class tst_PackageManagerCore : public QObject
{
    Q_OBJECT

private slots:
    void values()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig(QStringLiteral("<TargetDir>/opt/@ProductName@</TargetDir>")));
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const PackageManagerCore core(Karvo::BinaryContent::InstallerMarker, { { QStringLiteral("Old_OLD"), QStringLiteral("/old") } });

        QCOMPARE(core.value(QStringLiteral("TargetDir")), QStringLiteral("/opt/Product"));
        QCOMPARE(core.value(QStringLiteral("Missing"), QStringLiteral("fallback")), QStringLiteral("fallback"));
        QVERIFY(core.containsValue(QStringLiteral("Name")));
        QVERIFY(!core.containsValue(QStringLiteral("Missing")));
        QCOMPARE(core.key(QStringLiteral("/old")), QStringLiteral("Old_OLD"));
        QCOMPARE(core.replaceVariables(QStringLiteral("@TargetDir@/bin")), QStringLiteral("/opt/Product/bin"));
    }

    void kindDecidesTargetDir()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig(QStringLiteral("<TargetDir>/opt/configured</TargetDir>")));
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const PackageManagerCore installer(Karvo::BinaryContent::InstallerMarker, {});
        const PackageManagerCore tool(Karvo::BinaryContent::UninstallerMarker, {});
        QCOMPARE(installer.value(QStringLiteral("TargetDir")), QStringLiteral("/opt/configured"));
        QCOMPARE(tool.value(QStringLiteral("TargetDir")), QCoreApplication::applicationDirPath());
    }

    void status()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        PackageManagerCore core(Karvo::BinaryContent::InstallerMarker, {});
        QCOMPARE(core.status(), PackageManagerCore::Unfinished);

        QSignalSpy spy(&core, &PackageManagerCore::statusChanged);
        core.setCanceled();
        core.setCanceled();
        QCOMPARE(core.status(), PackageManagerCore::Canceled);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(core.error(), QString());
    }

    void commandLineInstance()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        PackageManagerCore core(Karvo::BinaryContent::InstallerMarker, {});
        QVERIFY(!core.isCommandLineInstance());
        core.setCommandLineInstance(true);
        QVERIFY(core.isCommandLineInstance());
        QVERIFY(PackageManagerCore(Karvo::BinaryContent::InstallerMarker, {}, true).isCommandLineInstance());
    }

    void proxyFactory()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        PackageManagerCore core(Karvo::BinaryContent::InstallerMarker, {}, true);
        ZvUpdater::FileDownloaderFactory::setProxyFactory(nullptr);
        const QNetworkProxyQuery query(QUrl(QStringLiteral("http://127.0.0.1/repository")));

        // Without a factory of its own the core answers from its settings.
        std::unique_ptr<Karvo::PackageManagerProxyFactory> first(core.proxyFactory());
        std::unique_ptr<Karvo::PackageManagerProxyFactory> second(core.proxyFactory());
        QVERIFY(first && second && first != second);
        QCOMPARE(first->queryProxy(query).value(0).type(), QNetworkProxy::NoProxy);

        Karvo::Settings settings;
        settings.setProxyType(Karvo::Settings::ManualProxyType);
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 3128);
        settings.setHttpProxy(proxy);
        auto *factory = new Karvo::PackageManagerProxyFactory(&settings, true);
        factory->setProxyCredentials(proxy, QStringLiteral("alice"), QStringLiteral("s3cr3t"));
        core.setProxyFactory(factory);

        const std::unique_ptr<Karvo::PackageManagerProxyFactory> clone(core.proxyFactory());
        QVERIFY(clone.get() != factory);
        QCOMPARE(clone->queryProxy(query).value(0).user(), QStringLiteral("alice"));

        // Downloaders made from now on carry the credentials too.
        const std::unique_ptr<ZvUpdater::FileDownloader> downloader(
            ZvUpdater::FileDownloaderFactory::instance().create(QStringLiteral("http"), nullptr));
        const std::unique_ptr<ZvUpdater::FileDownloaderProxyFactory> given(downloader->proxyFactory());
        QVERIFY(given);
        QCOMPARE(given->queryProxy(query).value(0).user(), QStringLiteral("alice"));
        ZvUpdater::FileDownloaderFactory::setProxyFactory(nullptr);
    }

    void delayedDeletion()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        PackageManagerCore core(Karvo::BinaryContent::InstallerMarker, {});
        core.addFilesForDelayedDeletion({ QStringLiteral("/a"), QStringLiteral("/b") });
        core.addFilesForDelayedDeletion({ QStringLiteral("/c") });
        QCOMPARE(core.filesForDelayedDeletion(),
                 QStringList({ QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c") }));
    }
};

KARVO_TEST(tst_PackageManagerCore)
#include "tst_packagemanagercore.moc"
