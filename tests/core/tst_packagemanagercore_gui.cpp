/*
 * Checks two pieces of user interface state kept by the package manager core: a font reached
 * through static functions and the current GUI object. Both tests declare the configuration before
 * the core, so it outlives the core.
 */
#include "embeddedconfig.h"
#include "testcore.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <core/packagemanagercore.h>

#include <QFont>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using Karvo::PackageManagerCore;

class tst_PackageManagerCoreGui : public QObject
{
    Q_OBJECT

private slots:
    void virtualComponentsFont()
    {
        const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QCOMPARE(PackageManagerCore::virtualComponentsFont(), QFont());
        {
            const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
            QFont italic;
            italic.setItalic(true);
            // The setter is static, yet the font falls back to the default when the core of the
            // inner scope is destroyed.
            PackageManagerCore::setVirtualComponentsFont(italic);
            QVERIFY(PackageManagerCore::virtualComponentsFont().italic());
        }
        QCOMPARE(PackageManagerCore::virtualComponentsFont(), QFont());
    }

    void guiObject()
    {
        const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        QWidget wizard;
        QSignalSpy spy(core.get(), &PackageManagerCore::guiObjectChanged);
        // Setting the same object again is silent, so set, set and clear give two signals, not
        // three.
        core->setGuiObject(&wizard);
        core->setGuiObject(&wizard);
        QCOMPARE(core->guiObject(), &wizard);
        core->setGuiObject(nullptr);
        QCOMPARE(spy.count(), 2);
    }
};

KARVO_TEST(tst_PackageManagerCoreGui)
#include "tst_packagemanagercore_gui.moc"
