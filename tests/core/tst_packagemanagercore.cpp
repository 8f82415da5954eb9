#include "embeddedconfig.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <core/packagemanagercore.h>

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
