/*
 * Plays complete wizard sessions, from the introduction to the finished page, with packages that
 * are really installed from repositories generated once for all tests. WizardRun puts the core and
 * wizard for a given binary marker under a TabController and notes each page as it is entered. One
 * test clicks through an installation and checks the core after each page. The other follows each
 * mode's way through the wizard in a loop and compares the pages and button captions noted on the
 * way.
 */
#include "corefixture.h"
#include "pagesetfixture.h"
#include "testregistry.h"

#include <common/binaryformatenginehandler.h>
#include <common/messageboxhandler.h>
#include <core/packagemanagercore_p.h>
#include <gui/componentselectionpage.h>
#include <gui/tabcontroller.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using Karvo::BinaryContent;
using Karvo::PackageManagerCore;
using Karvo::PackageManagerGui;
using KarvoTest::HttpTestServer;
using KarvoTest::PageSetFixture;

namespace {

// Answers every box, so that an unexpected question cannot hold a run.
struct BoxesAnswered
{
    // The handler is shared by the whole process, so the destructor must return it to asking. The
    // tests declare this object first, so that boxes raised while the run is torn down are
    // answered too.
    BoxesAnswered() { Karvo::MessageBoxHandler::instance()->setDefaultAction(Karvo::MessageBoxHandler::RejectAll); }
    ~BoxesAnswered() { Karvo::MessageBoxHandler::instance()->setDefaultAction(Karvo::MessageBoxHandler::Ask); }
};

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

// Looks at the root items only, which is enough because both test packages, A and B, are roots.
// The names are sorted, so the core's own order does not matter to the comparison.
QStringList selectedComponents(const PackageManagerCore *core)
{
    QStringList names;
    const QList<Karvo::Component *> components = core->components(PackageManagerCore::RootItems);
    for (const Karvo::Component *component : components) {
        if (component->isSelected())
            names.append(component->name());
    }
    return sorted(names);
}

// A button's caption with " disabled" and " default" as they apply, or "hidden".
QString buttonState(PackageManagerGui *gui, QWizard::WizardButton which)
{
    QAbstractButton *button = gui->button(which);
    // isVisible() is also false while a parent is hidden, so the state is only meaningful while
    // the wizard is shown.
    if (!button->isVisible())
        return QStringLiteral("hidden");
    QString state = button->text();
    if (!button->isEnabled())
        state += QLatin1String(" disabled");
    // Only a QPushButton can be a default button, hence the cast. The suffixes have a fixed order,
    // as in "&Install disabled default".
    if (auto *push = qobject_cast<QPushButton *>(button); push && push->isDefault())
        state += QLatin1String(" default");
    return state;
}

// The core's mode, and whether it removes everything.
QString modeName(PackageManagerCore *core)
{
    QString mode = QStringLiteral("installer");
    if (core->isPackageManager())
        mode = QStringLiteral("package manager");
    else if (core->isUpdater())
        mode = QStringLiteral("updater");
    else if (core->isUninstaller())
        mode = QStringLiteral("uninstaller");
    // The flag is kept in the core's private part. A full removal reads "uninstaller, complete".
    if (Karvo::PackageManagerCorePrivate::get(core)->completeUninstallation)
        mode += QLatin1String(", complete");
    return mode;
}

// The page id, and the buttons that the pages of the run set.
QString pageState(PackageManagerGui *gui, int id)
{
    // The ids are written in hexadecimal, so the introduction page appears as "1000" in the
    // expected lists.
    const QString page = QString::number(id, 16);
    // Only the pages from the confirmation onwards are noted with their buttons; for the others
    // the id alone is recorded.
    switch (id) {
    case PackageManagerCore::ReadyForInstallation:
        return page + QLatin1String(" Commit: ") + buttonState(gui, QWizard::CommitButton);
    case PackageManagerCore::PerformInstallation:
        return page + QLatin1String(" Commit: ") + buttonState(gui, QWizard::CommitButton)
            + QLatin1String(", Back: ") + buttonState(gui, QWizard::BackButton)
            + QLatin1String(", Cancel: ") + buttonState(gui, QWizard::CancelButton);
    case PackageManagerCore::InstallationFinished:
        return page + QLatin1String(" Commit: ") + buttonState(gui, QWizard::CommitButton)
            + QLatin1String(", Finish: ") + buttonState(gui, QWizard::FinishButton)
            + QLatin1String(", Cancel: ") + buttonState(gui, QWizard::CancelButton);
    default:
        return page;
    }
}

// A graphical run as the program starts it: the wizard of the core's mode
// under the wizard controller, with a control script that records the page
// callbacks in the core value "calls".
struct WizardRun
{
    explicit WizardRun(qint64 marker)
        : fixture(marker)
    {
        fixture.core()->disableWriteMaintenanceTool();
        // The list of calls starts empty, and the installation test splits it at its commas in the
        // end.
        fixture.core()->setValue(QStringLiteral("calls"), QString());
    }

    void start()
    {
        gui = fixture.takeGui();
        // Connected before init(), so that the first page is recorded too. The lambda uses this
        // object's members, so the object must stay in place while the wizard lives.
        QObject::connect(gui, &PackageManagerGui::currentPageChanged, gui, [this](int oldId, int newId) {
            // The mode is read on leaving the introduction page, since what the user does there
            // can still change it.
            if (oldId == PackageManagerCore::Introduction)
                modeAfterIntroduction = modeName(fixture.core());
            // The status must be caught here: a restart or a canceled second round changes it
            // later.
            if (oldId == PackageManagerCore::PerformInstallation)
                statusAfterRun = fixture.core()->status();
            // QWizard uses -1 for "no page", which can be reported during a restart and is not a
            // page to record.
            if (newId != -1)
                pages.append(pageState(gui, newId));
        });
        // The control script is set before init(), so that its callbacks are there from the first
        // page on.
        controller.setManager(fixture.core());
        controller.setControlScript(QStringLiteral(TOLVANE_TEST_SOURCE_DIR "/gui/data/recordcalls.qs"));
        controller.setGui(gui);
        controller.init();
    }

    // Searches the current page only, so a widget can be found only after its page was reached.
    // The result is null for an unknown name.
    template<typename T = QWidget>
    T *child(const char *name) const { return gui->currentPage()->findChild<T *>(QLatin1String(name)); }

    // Sends real mouse events, as a user would, instead of calling the button's slot.
    void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    void next() { click(gui->button(QWizard::NextButton)); }
    void commit() { click(gui->button(QWizard::CommitButton)); }

    // The fixture comes before the controller, so the controller is destroyed while the core it
    // was given still exists.
    PageSetFixture fixture;
    TabController controller;
    // Null until start() takes the wizard from the fixture.
    PackageManagerGui *gui = nullptr;
    QStringList pages;
    QString modeAfterIntroduction;
    // Stays -1 when the run never leaves the installation page, so it differs from the Success
    // that the tests expect.
    int statusAfterRun = -1;
};

const QString AlreadyInstalled = QStringLiteral("\n\nYou find your installation in this location on your computer:");

} // namespace

class TstWholeRuns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::registerOperations();

        QVERIFY(m_dir.isValid());
        // The script of package A stores the component's name in the core when it runs. That lets
        // a test tell at which page such a script is loaded.
        const QByteArray postLoad = "<Script postLoad=\"true\">postload.qs</Script>";
        const QMap<QString, QByteArray> script { { QStringLiteral("postload.qs"),
            "function Component() { installer.setValue(\"postLoaded\", component.name); }\n" } };
        // The two repositories differ only in the licence of package B. A is selected by default
        // in both and B is not, so a test has to select B to reach the licence page.
        for (const char *name : { "plain", "licensed" }) {
            const QString sources = m_dir.filePath(QStringLiteral("sources/") + QLatin1String(name));
            QVERIFY(KarvoTest::writeSourcePackage(sources, QStringLiteral("A"),
                "<Default>true</Default>" + postLoad, script));
            if (qstrcmp(name, "licensed") == 0) {
                QVERIFY(KarvoTest::writeSourcePackage(sources, QStringLiteral("B"),
                    "<Licenses><License name=\"L\" file=\"l.txt\"/></Licenses>",
                    { { QStringLiteral("l.txt"), "licence text" } }));
            } else {
                QVERIFY(KarvoTest::writeSourcePackage(sources, QStringLiteral("B")));
            }
            KarvoTest::generateRepository(sources, repository(name));
        }
    }

    // A process runs one installation and keeps the archives it downloaded
    // registered; each run here downloads them anew.
    void init() { Karvo::BinaryFormatEngineHandler::instance()->clear(); }

    void fullInstallByClicks_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addColumn<bool>("http");
        QTest::addColumn<bool>("runProgram");
        QTest::addColumn<bool>("runChecked");
        QTest::addColumn<bool>("details"); // shown during the run, which then waits for Next
        QTest::addColumn<bool>("returnKey"); // Finish as the default button, else clicked
        QTest::addColumn<QStringList>("calls");

        const QStringList six { "IntroductionPageCallback", "TargetDirectoryPageCallback",
            "ComponentSelectionPageCallback", "ReadyForInstallationPageCallback",
            "PerformInstallationPageCallback", "FinishedPageCallback" };
        QStringList seven = six;
        // Position 3, counted from zero, lies between the component selection and the confirmation
        // page.
        seven.insert(3, QStringLiteral("LicenseAgreementPageCallback"));
        QTest::newRow("local folder, program started") << "plain" << false << true << true << false << false
                                                       << six;
        QTest::newRow("local folder, program started by Return") << "plain" << false << true << true << false
                                                                 << true << six;
        QTest::newRow("details shown, Next and Return") << "plain" << false << true << true << true << true
                                                        << six;
        QTest::newRow("http, a licence, program unchecked") << "licensed" << true << true << false << false
                                                            << false << seven;
        QTest::newRow("local folder, no program") << "plain" << false << false << false << false << true << six;
    }

    // An installation by clicks, with what each page leaves in the core
    // checked as the run passes it.
    void fullInstallByClicks()
    {
        QFETCH(QString, repository);
        QFETCH(bool, http);
        QFETCH(bool, runProgram);
        QFETCH(bool, runChecked);
        QFETCH(bool, details);
        QFETCH(bool, returnKey);

        BoxesAnswered boxes;
        QTemporaryDir scratch;
        const QString target = scratch.filePath(QStringLiteral("Product"));
        const QString started = scratch.filePath(QStringLiteral("started"));
        // Declared before the run, so the server is still there when the run is torn down.
        HttpTestServer server;
        WizardRun run(BinaryContent::InstallerMarker);
        QVERIFY2(run.fixture.isValid(), qPrintable(run.fixture.errorString()));
        PackageManagerCore *core = run.fixture.core();
        if (runProgram) {
            // The program creates a file, so the existence of that file shows whether the program
            // was started.
            core->setValue(QStringLiteral("RunProgram"), QStringLiteral("/usr/bin/touch"));
            core->setValue(QStringLiteral("RunProgramArguments"), started);
            // The placeholder takes the product's name: the check box later reads "Start Product
            // when done".
            core->setValue(QStringLiteral("RunProgramDescription"), QStringLiteral("Start %1 when done"));
        }
        // The fetched column has the same name as the member function and hides it, hence the
        // explicit this.
        if (http)
            run.fixture.serveRepository(server, this->repository(qPrintable(repository)));
        else
            run.fixture.setRepositories({ QUrl::fromLocalFile(this->repository(qPrintable(repository))) });
        run.start();
        PackageManagerGui *gui = run.gui;
        QCOMPARE(gui->currentId(), int(PackageManagerCore::Introduction));

        run.next();
        QCOMPARE(gui->currentId(), int(PackageManagerCore::TargetDirectory));
        // The components exist now because leaving the introduction page has loaded the
        // repository.
        QCOMPARE(run.modeAfterIntroduction, QStringLiteral("installer"));
        QCOMPARE(sorted(KarvoTest::componentNames(core->components(PackageManagerCore::RootItems))),
            QStringList({ "A", "B" }));

        auto *lineEdit = run.child<QLineEdit>("TargetDirectoryLineEdit");
        // The page has already proposed a path, and the typed one must not be appended to it.
        lineEdit->clear();
        QTest::keyClicks(lineEdit, target);
        // A choice of an earlier visit of the component page, which entering it ends.
        core->setOfflineGenerator();
        run.next();
        QCOMPARE(core->value(QStringLiteral("TargetDir")), target);
        QCOMPARE(gui->currentId(), int(PackageManagerCore::ComponentSelection));
        QVERIFY(!core->isOfflineGenerator());

        QCOMPARE(selectedComponents(core), QStringList { "A" });
        QTest::mouseClick(run.child("SelectAll"), Qt::LeftButton);
        QCOMPARE(selectedComponents(core), QStringList({ "A", "B" }));
        // The script must not have run while components are still being chosen. Leaving the page
        // loads it, as the check after next() shows.
        QCOMPARE(core->value(QStringLiteral("postLoaded")), QString());
        // Created only now, so that it counts just the report made on the way to the confirmation
        // page.
        QSignalSpy space(core, &PackageManagerCore::availableSpaceChanged);
        run.next();
        QCOMPARE(core->value(QStringLiteral("postLoaded")), QStringLiteral("A"));

        if (repository == QLatin1String("licensed")) {
            QCOMPARE(gui->currentId(), int(PackageManagerCore::LicenseCheck));
            auto *licences = run.child<QListWidget>("LicenseListWidget");
            QCOMPARE(licences->count(), 1);
            QCOMPARE(licences->item(0)->text(), QStringLiteral("L"));
            QVERIFY(core->sortedLicenses().isEmpty());
            // The licence blocks the way until its box is checked.
            QVERIFY(!gui->button(QWizard::NextButton)->isEnabled());
            run.click(run.child<QCheckBox>("AcceptLicenseCheckBox"));
            run.next();
        }

        QCOMPARE(gui->currentId(), int(PackageManagerCore::ReadyForInstallation));
        QCOMPARE(space.size(), 1);
        QCOMPARE(space.first().first().value<PackageManagerCore::SpaceInfo>(), PackageManagerCore::SpaceSufficient);
        QCOMPARE(sorted(core->componentsToInstallNames().values()), QStringList({ "A", "B" }));
        QVERIFY(core->requiredDiskSpace() > 0);

        // The commit button of the confirmation page starts the installation.
        run.commit();
        QCOMPARE(gui->currentId(), int(PackageManagerCore::PerformInstallation));
        // With the details open, the wizard stays on the page after the work is done, so that they
        // can be read. The commit button then turns into a Next button, and the test has to press
        // it.
        if (details) {
            run.click(run.child<QPushButton>("DetailsButton"));
            QTRY_VERIFY_WITH_TIMEOUT(gui->currentPage()->isComplete(), 120000);
            QCOMPARE(gui->currentId(), int(PackageManagerCore::PerformInstallation));
            QCOMPARE(gui->button(QWizard::CommitButton)->text(), gui->defaultButtonText(QWizard::NextButton));
            run.commit();
        }
        // Without the details the wizard moves on by itself. The limit is two minutes, given in
        // milliseconds.
        QTRY_COMPARE_WITH_TIMEOUT(gui->currentId(), int(PackageManagerCore::InstallationFinished), 120000);
        QCOMPARE(run.statusAfterRun, int(PackageManagerCore::Success));
        for (const char *file : { "A.txt", "B.txt", "components.xml" })
            QVERIFY2(QFileInfo::exists(target + QLatin1Char('/') + QLatin1String(file)), file);

        QCOMPARE(run.child<QLabel>("MessageLabel")->text(),
            QStringLiteral("Product has now been installed on your computer.") + AlreadyInstalled);
        QCOMPARE(run.child<QLabel>("LocationLabel")->text(), core->value(QStringLiteral("TargetDir")));
        auto *runIt = run.child<QCheckBox>("RunItCheckBox");
        QCOMPARE(runIt->isVisible(), runProgram);
        if (runProgram)
            QCOMPARE(runIt->text(), QStringLiteral("Start Product when done"));
        // Without an active window there is no focus widget, and the Return key sent below would
        // have no receiver.
        gui->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(gui));
        auto *finish = qobject_cast<QPushButton *>(gui->button(QWizard::FinishButton));
        QVERIFY(finish->isDefault());
        // The box starts checked when there is a program, so one press of the space bar clears it.
        // Without a program it is hidden and must be unchecked already.
        if (runIt->isVisible() && !runChecked)
            QTest::keyClick(runIt, Qt::Key_Space);
        QCOMPARE(runIt->isChecked(), runChecked);

        // Return goes to whatever has the focus, and from there it must reach Finish as the
        // default button.
        if (returnKey)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        else
            run.click(finish);
        QVERIFY(!gui->isVisible());
        // A start that is wanted may take a while, so the test waits for the file. For one that is
        // not wanted, a short pause gives it time to show up before its absence is checked.
        if (runChecked)
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started), 10000);
        else
            QTest::qWait(300);
        QCOMPARE(QFileInfo::exists(started), runChecked);
        // One name for each page passed, in the order of the visits.
        QTEST(core->value(QStringLiteral("calls")).split(QLatin1Char(',')), "calls");
    }

    void pageOrderAndButtons_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("installed"); // the version of A recorded as installed
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("mode"); // as the introduction page leaves it
        QTest::addColumn<QStringList>("pages");

        // After a first installation the wizard can only be finished. In the maintenance modes,
        // Commit offers another round instead and the Cancel button takes the caption of Finish.
        const QString finished = QStringLiteral("8000 Commit: hidden, Finish: &Finish default, Cancel: hidden");
        const QString restart = QStringLiteral("8000 Commit: Restart, Finish: hidden, Cancel: &Finish default");
        QTest::newRow("installer") << qint64(BinaryContent::InstallerMarker) << "plain" << QString() << false << "installer"
            << QStringList { "1000", "2000", "3000", "6000 Commit: &Install default",
                   "7000 Commit: &Install disabled default, Back: < &Back disabled, Cancel: Cancel", finished };
        QTest::newRow("installer, a licence") << qint64(BinaryContent::InstallerMarker) << "licensed" << QString()
            << false << "installer"
            << QStringList { "1000", "2000", "3000", "4000", "6000 Commit: &Install default",
                   "7000 Commit: &Install disabled default, Back: < &Back disabled, Cancel: Cancel", finished };
        // The folder is already fixed in the maintenance modes, so page "2000" is missing. The
        // last two entries, "8001" and "1000", come from pressing Restart.
        QTest::newRow("package manager") << qint64(BinaryContent::PackageManagerMarker) << "plain" << "1.0" << false << "package manager"
            << QStringList { "1000", "3000", "6000 Commit: U&pdate default",
                   "7000 Commit: &Update disabled default, Back: < &Back disabled, Cancel: Cancel", restart,
                   "8001", "1000" };
        QTest::newRow("package manager, a licence") << qint64(BinaryContent::PackageManagerMarker) << "licensed"
            << "1.0" << false << "package manager"
            << QStringList { "1000", "3000", "4000", "6000 Commit: U&pdate default",
                   "7000 Commit: &Update disabled default, Back: < &Back disabled, Cancel: Cancel", restart,
                   "8001", "1000" };
        // A is recorded with a lower version than in the package manager rows, 0.5 instead of 1.0,
        // so that there is something to update.
        QTest::newRow("updater") << qint64(BinaryContent::UpdaterMarker) << "plain" << "0.5" << false << "updater"
            << QStringList { "1000", "3000", "6000 Commit: U&pdate default",
                   "7000 Commit: &Update disabled default, Back: < &Back disabled, Cancel: Cancel", restart,
                   "8001", "1000" };
        // Goes straight from the introduction to the confirmation, as there is nothing to choose
        // when everything is removed.
        QTest::newRow("uninstaller") << qint64(BinaryContent::UninstallerMarker) << "plain" << "1.0" << false << "uninstaller, complete"
            << QStringList { "1000", "6000 Commit: U&ninstall default",
                   "7000 Commit: U&ninstall disabled default, Back: < &Back disabled, Cancel: Cancel",
                   "8000 Commit: hidden, Finish: &Finish default, Cancel: hidden" };
        QTest::newRow("offline generation") << qint64(BinaryContent::InstallerMarker) << "plain" << QString() << true << "installer"
            << QStringList { "1000", "2000", "3000", "6000 Commit: Create Offline Installer default",
                   "7000 Commit: &Create Offline Installer disabled default, Back: < &Back disabled, Cancel: Cancel",
                   finished };
    }

    // Every mode's road through the wizard, with the buttons of the run's
    // pages. A round after Restart has the Quit button of a first round,
    // which ends the run as canceled.
    void pageOrderAndButtons()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, repository);
        QFETCH(QString, installed);
        QFETCH(bool, offline);

        BoxesAnswered boxes;
        QTemporaryDir scratch;
        WizardRun run(marker);
        QVERIFY2(run.fixture.isValid(), qPrintable(run.fixture.errorString()));
        PackageManagerCore *core = run.fixture.core();
        // The record of installed packages has to be there before the run starts and reads it.
        if (!installed.isEmpty())
            QVERIFY(run.fixture.recordInstalled({ QStringLiteral("A") }, installed));
        // Only the uninstaller row sets its marker as the user's own choice too, and it is the row
        // that expects "complete" in its mode.
        if (marker == BinaryContent::UninstallerMarker)
            core->setUserSetBinaryMarker(marker);
        run.fixture.setRepositories({ QUrl::fromLocalFile(this->repository(qPrintable(repository))) });
        // The page offers the button for offline installers only when this is allowed, and it is
        // set before the wizard starts.
        if (offline) {
            run.fixture.page<Karvo::ComponentSelectionPage>(PackageManagerCore::ComponentSelection)
                ->setAllowCreateOfflineInstaller(true);
        }
        run.start();
        PackageManagerGui *gui = run.gui;

        bool done = false;
        bool restarted = false;
        // Each pass handles the page that is current. The longest way, with a licence, takes seven
        // passes; the bound of 12 leaves room and keeps a wizard that does not move from looping
        // forever.
        for (int step = 0; step < 12 && !done; ++step) {
            switch (gui->currentId()) {
            case PackageManagerCore::TargetDirectory:
                run.child<QLineEdit>("TargetDirectoryLineEdit")->setText(scratch.filePath(QStringLiteral("Product")));
                run.next();
                break;
            case PackageManagerCore::ComponentSelection:
                if (offline) {
                    // This button takes the place of Next: it chooses offline generation and
                    // leaves the page by itself.
                    run.click(run.child<QPushButton>("CreateOfflineInstallerButton"));
                } else {
                    QTest::mouseClick(run.child("SelectAll"), Qt::LeftButton);
                    run.next();
                }
                break;
            case PackageManagerCore::LicenseCheck:
                run.click(run.child<QCheckBox>("AcceptLicenseCheckBox"));
                run.next();
                break;
            case PackageManagerCore::ReadyForInstallation:
                run.commit();
                break;
            case PackageManagerCore::PerformInstallation:
                // Nothing is pressed here, because the page is left on its own when the work has
                // ended.
                QTRY_VERIFY_WITH_TIMEOUT(gui->currentId() != PackageManagerCore::PerformInstallation, 120000);
                break;
            case PackageManagerCore::InstallationFinished:
                // A visible commit button means Restart. Otherwise Finish is the only way out, and
                // it closes the wizard.
                if (gui->button(QWizard::CommitButton)->isVisible()) {
                    run.commit();
                    QTRY_COMPARE(gui->currentId(), int(PackageManagerCore::Introduction));
                    restarted = true;
                } else {
                    run.click(gui->button(QWizard::FinishButton));
                    QVERIFY(!gui->isVisible());
                }
                done = true;
                break;
            // Covers the introduction page, the only one on these roads without a case of its own.
            default:
                run.next();
                break;
            }
        }
        // False when the steps ran out before the finished page was reached.
        QVERIFY(done);
        QTEST(run.modeAfterIntroduction, "mode");
        QTEST(run.pages, "pages");
        QCOMPARE(run.statusAfterRun, int(PackageManagerCore::Success));
        // The mode's own caption, such as "Create Offline Installer", must not remain on the
        // confirmation page for a later round.
        QCOMPARE(gui->page(PackageManagerCore::ReadyForInstallation)->buttonText(QWizard::CommitButton),
            gui->defaultButtonText(QWizard::CommitButton));
        // Quitting the second round leaves the core as canceled, although the first round
        // succeeded. That is why the first result was checked from the value saved earlier.
        if (restarted) {
            QCOMPARE(buttonState(gui, QWizard::CancelButton), QStringLiteral("&Quit"));
            run.click(gui->button(QWizard::CancelButton));
            QVERIFY(!gui->isVisible());
            QCOMPARE(core->status(), PackageManagerCore::Canceled);
        }
    }

private:
    // Gives the folder that initTestCase() generated for this name, so only "plain" and "licensed"
    // lead to a repository.
    QString repository(const char *name) const
    {
        return m_dir.filePath(QStringLiteral("repositories/") + QLatin1String(name));
    }

    // Lives as long as the test object, so all rows share the repositories built once at the
    // start.
    QTemporaryDir m_dir;
};

KARVO_TEST(TstWholeRuns)
#include "tst_wholeruns_gui.moc"
