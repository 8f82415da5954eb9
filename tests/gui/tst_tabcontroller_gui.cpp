/*
 * Starts a TabController over a fixture wizard and follows it through restarts. The tests call
 * init(), emit the wizard's gotRestarted signal and process events, because part of a restart
 * waits for the event loop. Results are read from the core's values and status, the wizard's
 * current page and options, and captured log messages. The control script written in
 * initTestCase() is shared by the rows of controlScript().
 */
#include "logcapture.h"
#include "testregistry.h"
#include "wizardfixture.h"

#include <gui/tabcontroller.h>

#include <QTemporaryDir>
#include <QTest>

using Karvo::PackageManagerCore;

namespace {

const QString scInstallLog = QStringLiteral("qvr.installer.installlog");
// Logged in place of a write once writing is disabled, so counting this message counts the
// attempts to write the tool.
const QString scWritingDisabled = QStringLiteral("Maintenance tool writing disabled.");

// A controller over a core and the fixture wizard, not started yet.
struct ControlledWizard
{
    // Hands over core, script and wizard but leaves init() to the test, which can still change the
    // wizard or the core before the start.
    explicit ControlledWizard(const QString &script = QString())
        : wizard(new KarvoTest::FixtureGui(fixture.core()))
    {
        controller.setManager(fixture.core());
        controller.setControlScript(script);
        controller.setGui(wizard);
    }

    // The order of the members matters: the wizard is built from the fixture's core, and the
    // controller, declared last, is destroyed first while that core still exists.
    KarvoTest::WizardCore fixture;
    KarvoTest::FixtureGui *const wizard;
    TabController controller;
};

} // namespace

class tst_TabController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_script = m_dir.filePath(QStringLiteral("controller.qs"));
        QFile script(m_script);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Each load adds one to the core value "loads", which counts from "0" when unset. One load
        // leaves "1", a second would leave "2".
        script.write("function Controller() {\n"
                     "    installer.setValue(\"loads\", String(Number(installer.value(\"loads\", \"0\")) + 1));\n"
                     "}\n");
    }

    void controlScript_data()
    {
        QTest::addColumn<bool>("withPath");
        QTest::newRow("path") << true;
        QTest::newRow("no path") << false;
    }

    // The control script loads on the first start only, however often the
    // wizard starts over.
    void controlScript()
    {
        QFETCH(bool, withPath);

        // Capturing begins before the controller exists, so no message of the start is missed.
        KarvoTest::LogCapture log;
        ControlledWizard run(withPath ? m_script : QString());
        QVERIFY(run.fixture.isValid());

        QCOMPARE(run.controller.init(), 0);
        // Each round lets the deferred part of the restart finish. If restarts loaded the script
        // again, the count would reach 4 instead of 1.
        for (int i = 0; i < 3; ++i) {
            emit run.wizard->gotRestarted();
            QCoreApplication::processEvents();
        }

        QCOMPARE(run.fixture.core()->value(QStringLiteral("loads")), withPath ? QStringLiteral("1") : QString());
        const QStringList used = log.texts(QtDebugMsg, scInstallLog).filter(QStringLiteral("Using control script:"));
        QCOMPARE(used, withPath ? QStringList { QStringLiteral("Using control script: \"%1\"").arg(m_script) }
                                : QStringList());
    }

    // A restart writes the maintenance tool and resets the core at once; the
    // wizard goes back to its start page once the event loop runs. The end
    // of the controller writes the tool once more.
    void restart()
    {
        // Lives outside the inner block so that it also records what the controller logs while it
        // is destroyed.
        KarvoTest::LogCapture log;
        {
            ControlledWizard run;
            QVERIFY(run.fixture.isValid());
            PackageManagerCore *core = run.fixture.core();
            KarvoTest::FixtureGui *wizard = run.wizard;
            core->disableWriteMaintenanceTool();
            run.controller.init();
            QCOMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
            wizard->next();
            QCOMPARE(wizard->currentId(), int(PackageManagerCore::TargetDirectory));
            // Moves the status away from Unfinished, so that the check after the restart proves a
            // reset.
            core->setCanceled();

            emit wizard->gotRestarted();
            QCOMPARE(core->status(), PackageManagerCore::Unfinished);
            QCOMPARE(log.texts(QtDebugMsg, scInstallLog).count(scWritingDisabled), 1);
            // Still on the old page: the return to the introduction is queued and happens in
            // processEvents() below.
            QCOMPARE(wizard->currentId(), int(PackageManagerCore::TargetDirectory));
            QCoreApplication::processEvents();
            QCOMPARE(wizard->currentId(), int(PackageManagerCore::Introduction));
            QVERIFY(wizard->isVisible());
        }
        // One message came from the restart and the second from the controller's destruction at
        // the end of the block.
        QCOMPARE(log.texts(QtDebugMsg, scInstallLog).count(scWritingDisabled), 2);
    }

    void silent_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("silent") << true;
        QTest::newRow("shown") << false;
    }

    void silent()
    {
        QFETCH(bool, silent);

        ControlledWizard run;
        QVERIFY(run.fixture.isValid());
        // Has to precede init(), which shows the wizard unless it is silent.
        if (silent)
            run.wizard->setSilent(true);
        run.controller.init();
        QCOMPARE(run.wizard->isVisible(), !silent);
        // A restart must keep the visibility as it was: a silent wizard stays hidden and a shown
        // one is visible again.
        emit run.wizard->gotRestarted();
        QCoreApplication::processEvents();
        QCOMPARE(run.wizard->isVisible(), !silent);
    }

    // Each page, when it becomes current, decides whether the settings button
    // shows.
    void settingsButtonRequest()
    {
        ControlledWizard run;
        QVERIFY(run.fixture.isValid());
        KarvoTest::FixtureGui *wizard = run.wizard;
        // Set before init(), because the introduction becomes the current page during the start
        // and its request is read then.
        wizard->recordingPage(PackageManagerCore::Introduction)->setSettingsButtonRequested(true);
        run.controller.init();
        QVERIFY(wizard->testOption(QWizard::HaveCustomButton1));
        wizard->next();
        // The second page made no request, so the button goes away. Going back evaluates the
        // introduction's request again.
        QVERIFY(!wizard->testOption(QWizard::HaveCustomButton1));
        wizard->back();
        QVERIFY(wizard->testOption(QWizard::HaveCustomButton1));
    }

private:
    // Keeps the script on disk for as long as the test object lives and removes it afterwards.
    QTemporaryDir m_dir;
    QString m_script;
};

KARVO_TEST(tst_TabController)

#include "tst_tabcontroller_gui.moc"
