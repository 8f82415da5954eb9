/*
 * Checks which page ids InstallerGui and MaintenanceGui fill, and which of those pages scripts can
 * reach by name. Each test builds the GUI on the core of a CoreFixture, which has to outlive it.
 * The restart page at 0x8001 follows the maintenance mode, even when the core changes mode while
 * the GUI exists.
 */
#include "corefixture.h"
#include "testregistry.h"

#include <components/scriptengine.h>
#include <gui/componentselectionpage.h>
#include <gui/finishedpage.h>
#include <gui/installergui.h>
#include <gui/maintenancegui.h>
#include <gui/performinstallationpage.h>
#include <gui/readyforinstallationpage.h>
#include <gui/restartpage.h>

#include <QSignalSpy>
#include <QTest>

using Karvo::PackageManagerCore;
using KarvoTest::CoreFixture;

// Whether both script engines of the core know the global name.
static bool published(PackageManagerCore *core, const QString &name)
{
    // typeof yields 'undefined' for an unknown name instead of throwing, so a missing page gives
    // false and not a script error.
    const QString test = QStringLiteral("typeof %1 === 'object'").arg(name);
    return core->controlScriptEngine()->evaluate(test).toBool()
        && core->componentScriptEngine()->evaluate(test).toBool();
}

class TstPageSets : public QObject
{
    Q_OBJECT

private slots:
    void installerPagesOfTheRun()
    {
        CoreFixture fixture;
        InstallerGui gui(fixture.core());
        QVERIFY(qobject_cast<Karvo::ComponentSelectionPage *>(gui.page(0x3000)));
        QVERIFY(qobject_cast<Karvo::ReadyForInstallationPage *>(gui.page(0x6000)));
        QVERIFY(qobject_cast<Karvo::PerformInstallationPage *>(gui.page(0x7000)));
        QVERIFY(qobject_cast<Karvo::FinishedPage *>(gui.page(0x8000)));
        QVERIFY(!gui.page(0x5000));
        QVERIFY(!gui.page(0x8001));
        for (const char *name : { "ComponentSelectionPage", "ReadyForInstallationPage",
                 "PerformInstallationPage", "FinishedPage" }) {
            QVERIFY2(published(fixture.core(), QLatin1String(name)), name);
        }
        QVERIFY(!published(fixture.core(), QStringLiteral("RestartPage")));
    }

    void maintenanceRestartPageFollowsTheMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("restart");
        QTest::newRow("uninstaller") << "uninstaller" << false;
        QTest::newRow("package manager") << "packagemanager" << true;
        QTest::newRow("updater") << "updater" << true;
    }

    void maintenanceRestartPageFollowsTheMode()
    {
        QFETCH(QString, mode);
        QFETCH(bool, restart);

        CoreFixture fixture;
        PackageManagerCore *core = fixture.core();
        // Has to precede the GUI, whose constructor picks its pages by the current mode.
        KarvoTest::switchMode(core, mode);
        MaintenanceGui gui(core);
        for (int id : { 0x3000, 0x6000, 0x7000, 0x8000 })
            QVERIFY(gui.page(id));
        QVERIFY(!gui.page(0x2000));
        QCOMPARE(gui.page(0x8001) != nullptr, restart);
        QCOMPARE(published(core, QStringLiteral("RestartPage")), restart);

        core->setPackageManager();
        auto *restartPage = qobject_cast<Karvo::RestartPage *>(gui.page(0x8001));
        QVERIFY(restartPage);
        // The page may have been added just now, but its name was not published with it: in the
        // uninstaller row page 0x8001 exists here while the scripts still do not know it.
        QCOMPARE(published(core, QStringLiteral("RestartPage")), restart);
        QSignalSpy restarted(&gui, &Karvo::PackageManagerGui::gotRestarted);
        emit restartPage->restart();
        // Exactly one signal, also in the rows where the page existed before the switch, so it is
        // not connected twice.
        QCOMPARE(restarted.size(), 1);

        core->setUninstaller();
        QVERIFY(!gui.page(0x8001));
    }
};

KARVO_TEST(TstPageSets)
#include "tst_pagesets_gui.moc"
