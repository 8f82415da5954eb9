/*
 * Runs the built example installer, and the maintenance tool it leaves in a target, as child
 * processes, and judges them by their log, their exit code and what remains on disk. The set-up
 * copies the installer, writes repositories that succeed, fail or hang in a chosen way, and points
 * the home, cache and temporary locations at private folders, so it has to come before the runs. A
 * run gets a fresh temporary folder, into which a generated control script is written to click
 * through the wizard. Where an installation is needed first, the same script file is used for that
 * and then rewritten for the run under test. Expected exit codes are 0 for a finished run, 1 for a
 * failed one and 3 for a canceled one. The signal tests watch the child's output, or a file that a
 * preloaded library creates, to send the signal at a known moment.
 */
#include "fixturefiles.h"
#include "sourcerepository.h"
#include "testregistry.h"
#include "tolvanerun.h"
#include "virtualdisplay.h"

#include <common/errors.h>
#include <common/fileutils.h>
#include <updater/localpackagehub.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <cstring>

#include <sys/resource.h>

using KarvoTest::readFile;
using KarvoTest::writeFile;

namespace {

// Both macros have to expand to string literals, since the rest of the path is joined to them at
// compile time. The packages are the sources that the special repositories are copied from, while
// the repository is read from the build folder and has to be built before the tests run.
const QString scExamplePackages = QStringLiteral(TOLVANE_TEST_SOURCE_DIR "/../example/packages");
const QString scExampleRepository = QStringLiteral(TOLVANE_BINARY_DIR "/example/repository");

// Package names double as folder names below the packages folder and as the names recorded in the
// target's "components.xml", so one constant serves to find a source file and to check an
// installed version.
const QString scApplication = QStringLiteral("org.tolvane.example");
const QString scDocs = QStringLiteral("org.tolvane.manual");
const QString scHello = QStringLiteral("bin/hello");
const QString scReadme = QStringLiteral("doc/README.txt");

// What the example's packages install.
QByteArray exampleFile(const QString &component, const QString &path)
{
    // A package keeps its payload below "data", and that part of the path is dropped on
    // installation: "doc/README.txt" of org.tolvane.manual is read from
    // "org.tolvane.manual/data/doc/README.txt" and expected in the target as "doc/README.txt".
    return readFile(scExamplePackages + QLatin1Char('/') + component + QLatin1String("/data/") + path);
}

// Has to differ from the file in the example's own package, or the updater row could not tell a
// replaced file from one that was left alone.
const QByteArray scNewerHello = QByteArrayLiteral("#!/bin/sh\necho \"Hello from version 2.\"\n");
// Printed by the slow component's operation once it runs.
const QString scSlowStepRunning = QStringLiteral("slow step running");
// Printed by the undo of a step that the rollback takes a while for.
const QString scUndoRunning = QStringLiteral("undo running");
// The undo prints the running text, sleeps two seconds and then prints this one. The gap is the
// time a test has for a second signal, and this text in the log shows that the undo was not cut
// short.
const QString scUndoDone = QStringLiteral("undo done");

// Clicks through every page: the target directory and the components to add
// and to leave out come from the test, boxes are answered by their
// identifiers. Cancel is clicked on the perform page once the details show
// cancelOn. The finished page's message is logged. The overrides, script
// code run last, may replace any of the callbacks.
QByteArray controlScript(const QString &target, const QString &select, const QString &deselect,
    const QString &cancelOn, const QByteArray &overrides = QByteArray())
{
    // The four values are inserted in one pass, so a "%2" inside a target path is not expanded
    // again. They go unescaped into script string literals and must hold no double quote,
    // backslash or line break. The overrides are appended after the substitution, so a percent
    // sign in them stays as it is. Assigning a callback again replaces the one above. Declaring
    // Controller again replaces the constructor with its automatic answers, while the callbacks
    // stay, because function declarations take effect before the assignments run. The canceled
    // flag limits the script to one Cancel click, though the details text goes on changing.
    return QStringLiteral(
        "var target = \"%1\";\n"
        "var select = \"%2\";\n"
        "var deselect = \"%3\";\n"
        "var cancelOn = \"%4\";\n"
        // A verbose run opens the details, which keeps the page at the end.
        // The button tells, also while the window is hidden.
        "function closeDetails() {\n"
        "    var button = gui.findChild(gui.currentPageWidget(), \"DetailsButton\");\n"
        "    if (button.text == \"&Hide Details\")\n"
        "        button.click();\n"
        "}\n"
        "function Controller() {\n"
        "    installer.setMessageBoxAutomaticAnswer(\"OverwriteTargetDirectory\", QMessageBox.Yes);\n"
        "    installer.setMessageBoxAutomaticAnswer(\"stopProcessesForUpdates\", QMessageBox.Ignore);\n"
        "    installer.setMessageBoxAutomaticAnswer(\"installationError\", QMessageBox.Ok);\n"
        "    installer.setMessageBoxAutomaticAnswer(\"cancelInstallation\", QMessageBox.Yes);\n"
        "}\n"
        "Controller.prototype.IntroductionPageCallback = function() {\n"
        "    gui.clickButton(buttons.NextButton);\n"
        "}\n"
        "Controller.prototype.TargetDirectoryPageCallback = function() {\n"
        "    gui.currentPageWidget().TargetDirectoryLineEdit.setText(target);\n"
        "    gui.clickButton(buttons.NextButton);\n"
        "}\n"
        "Controller.prototype.ComponentSelectionPageCallback = function() {\n"
        "    if (select)\n"
        "        gui.currentPageWidget().selectComponent(select);\n"
        "    if (deselect)\n"
        "        gui.currentPageWidget().deselectComponent(deselect);\n"
        "    gui.clickButton(buttons.NextButton);\n"
        "}\n"
        "Controller.prototype.LicenseAgreementPageCallback = function() {\n"
        "    gui.currentPageWidget().AcceptLicenseCheckBox.setChecked(true);\n"
        "    gui.clickButton(buttons.NextButton);\n"
        "}\n"
        "Controller.prototype.ReadyForInstallationPageCallback = function() {\n"
        "    gui.clickButton(buttons.CommitButton);\n"
        "}\n"
        "Controller.prototype.PerformInstallationPageCallback = function() {\n"
        "    closeDetails();\n"
        "    if (!cancelOn)\n"
        "        return;\n"
        "    var canceled = false;\n"
        "    var details = gui.findChild(gui.currentPageWidget(), \"DetailsBrowser\");\n"
        "    details.textChanged.connect(function() {\n"
        "        if (!canceled && details.plainText.indexOf(cancelOn) >= 0) {\n"
        "            canceled = true;\n"
        "            gui.clickButton(buttons.CancelButton);\n"
        "        }\n"
        "    });\n"
        "}\n"
        "Controller.prototype.FinishedPageCallback = function() {\n"
        "    console.log(\"Finished page: \" + gui.currentPageWidget().MessageLabel.text);\n"
        "    gui.clickButton(buttons.FinishButton);\n"
        "}\n").arg(target, select, deselect, cancelOn).toUtf8() + overrides;
}

// Callbacks for the maintenance tool in its default mode, add or remove
// components, which is switched to the updater: by itself when the
// repository holds an essential update, else by Back and the updater's
// button. Each visit of the script page "OptionsForm" is logged.
const QByteArray scModeSwitchCallbacks(
    "var introductions = 0;\n"
    "Controller.prototype.IntroductionPageCallback = function() {\n"
    "    var updater = gui.findChild(gui.currentPageWidget(), \"UpdaterRadioButton\");\n"
    "    if (++introductions > 1) {\n"
    "        updater.setChecked(true);\n"
    "        return;\n"
    "    }\n"
    "    updater.toggled.connect(function(checked) {\n"
    "        if (checked)\n"
    "            gui.clickButton(buttons.NextButton);\n"
    "    });\n"
    "    gui.clickButton(buttons.NextButton);\n"
    "}\n"
    "Controller.prototype.ComponentSelectionPageCallback = function() {\n"
    "    gui.clickButton(installer.isUpdater() ? buttons.NextButton : buttons.BackButton);\n"
    "}\n"
    "Controller.prototype.DynamicOptionsFormCallback = function() {\n"
    "    console.log(\"Script page shown\");\n"
    "    gui.clickButton(buttons.NextButton);\n"
    "}\n");

// The widget name "OptionsForm" has to agree with the name the component's script passes to
// addWizardPage and setValidatorForCustomPage, and with the controller callback
// DynamicOptionsFormCallback. If one of them is renamed alone, the page's visits are no longer
// counted.
const QByteArray scOptionsForm(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n <class>OptionsForm</class>\n"
    " <widget class=\"QWidget\" name=\"OptionsForm\">\n"
    "  <property name=\"windowTitle\"><string>Options</string></property>\n"
    "  <widget class=\"QLineEdit\" name=\"optionEdit\"/>\n"
    " </widget>\n</ui>\n");

// A line of the log that a step printed.
QRegularExpression printed(const QString &text)
{
    // The text must follow "] " and end its line. A line that merely quotes the shell command does
    // not match, since there the text follows "echo ". Escaping keeps characters of the text from
    // acting as pattern syntax, and the multiline option lets "$" match at each line end of the
    // collected output instead of just at its end.
    return QRegularExpression(QLatin1String("\\] ") + QRegularExpression::escape(text) + QLatin1Char('$'),
        QRegularExpression::MultilineOption);
}

QString repositoryUrl(const QString &path)
{
    // The repository option is given a URL and not a plain path. Building it through QUrl also
    // encodes characters that a path may hold and a URL may not.
    return QUrl::fromLocalFile(path).toString();
}

// Package name to version, as the target's "components.xml" records them.
QMap<QString, QString> installedVersions(const QString &target)
{
    // The hub reads the file again on each call, so a test can ask before and after a run. The
    // result is a map sorted by package name, which lets callers compare it or its keys with a
    // literal whatever the order in the file. Should a name occur twice, the later entry wins.
    ZvUpdater::LocalPackageHub hub;
    hub.setFileName(target + QLatin1String("/components.xml"));
    QMap<QString, QString> versions;
    const QList<ZvUpdater::LocalPackage> packages = hub.packageInfos();
    for (const ZvUpdater::LocalPackage &package : packages)
        versions.insert(package.name, package.version);
    return versions;
}

// These pointers are also the keys under which the former values are kept, so the array has to
// outlive the test object, as its static storage ensures.
const char *const scPrivateLocations[] = { "HOME", "TMPDIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
    "XDG_RUNTIME_DIR" };

// Hidden entries are included so that a leftover lock file or dot folder fails a comparison too.
// The list comes sorted by name, which is why "control.qs" stands before "product" in the expected
// lists.
QStringList entries(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

using Files = QMap<QString, QByteArray>;
using Versions = QMap<QString, QString>;

} // namespace

// Whole graphical runs of the example product on the offscreen platform,
// driven by a control script: the installer and its maintenance tool in each
// of its modes, over repositories written for the run.
class tst_WizardRuns : public QObject
{
    Q_OBJECT

public:
    // Tells what is in the target before the run under test: nothing, in which case the installer
    // itself is run, or an installation with both components or with the application alone, in
    // which case the maintenance tool is run. Q_ENUM makes the type known to the meta-object
    // system, so the value names can be shown.
    enum Prepared { Nothing, Everything, WithoutDocs };
    Q_ENUM(Prepared)

private slots:
    // Builds what the rows rely on: the private environment first, then the installer's copy, then
    // one repository for each way a run is to end. A hanging step ends in "exec sleep 120", where
    // exec lets the sleep take over the shell's process, so no shell is left waiting above it. The
    // generators report errors by exception, which is turned into a test failure here. Rows refer
    // to the repositories by the short names used here, so a renamed one has to be renamed there
    // as well.
    void initTestCase()
    {
        // The folder was created with the object, under the temporary location in force before the
        // loop below redirects TMPDIR. It therefore does not show up in later listings of the
        // temporary folder.
        QVERIFY(m_dir.isValid());
        // The runs keep their lock files, caches and settings to themselves.
        for (const char *name : scPrivateLocations) {
            // Saved before it is overwritten. A variable that was not set gives a null value,
            // which is how the clean-up knows to unset it instead of setting it to an empty
            // string.
            m_environment.insert(name, qgetenv(name));
            // The folder is named after the variable in lower case, for example "xdg_cache_home"
            // for XDG_CACHE_HOME.
            const QString path = m_dir.filePath(QString::fromLatin1(name).toLower());
            QVERIFY(QDir().mkpath(path));
            // Access for the owner alone is what the XDG base directory specification demands of
            // XDG_RUNTIME_DIR. The other folders simply get the same treatment.
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                | QFileDevice::ExeOwner));
            // Changes this process as well as its children. From here on QDir::tempPath() and new
            // QTemporaryDir objects use the private "tmpdir" folder, and the checks for leftovers
            // depend on that folder holding nothing but what the current test put there.
            qputenv(name, QFile::encodeName(path));
        }
        const QString installer = m_dir.filePath(QStringLiteral("installer"));
        QVERIFY(QFile::copy(QStringLiteral(TOLVANE_BINARY_DIR "/example/tolvane-example-installer"),
            installer));
        // The execute bit is added to whatever permissions the copy has, since the copy is started
        // as a program.
        QFile file(installer);
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));

        try {
            // The application in a newer version with a changed file.
            const QString newer = m_dir.filePath(QStringLiteral("newer-packages"));
            Karvo::copyDirectoryContents(scExamplePackages, newer);
            const QString application = newer + QLatin1Char('/') + scApplication;
            const QString packageXml = application + QLatin1String("/meta/package.xml");
            // The replacement works on the exact text. If the example's version is ever changed,
            // nothing is replaced here, the repository offers no newer application and the updater
            // row fails. The documentation keeps 1.0.0, so that row also shows a component that is
            // not updated.
            QVERIFY(writeFile(packageXml, readFile(packageXml).replace("<Version>1.0.0</Version>",
                "<Version>2.0.0</Version>")));
            QVERIFY(writeFile(application + QLatin1String("/data/") + scHello, scNewerHello));
            // Generated after both edits, because the repository is made from the package folder
            // as it stands at this moment.
            KarvoTest::generateRepository(newer, repository(QStringLiteral("newer")));

            // The documentation's archive does not match its checksum.
            KarvoTest::generateRepository(scExamplePackages, repository(QStringLiteral("broken")));
            // Only the checksum files of the documentation are overwritten. The archive itself
            // stays intact, so the failure has to come from comparing the two.
            QDirIterator sums(repository(QStringLiteral("broken")) + QLatin1Char('/') + scDocs,
                { QStringLiteral("*.7z.sha1") }, QDir::Files);
            // Without a match the loop below would do nothing and the repository would stay valid,
            // which would show up much later as an installation that unexpectedly succeeds.
            QVERIFY(sums.hasNext());
            // A SHA-1 checksum is written as 40 hexadecimal digits. Forty zeros keep that form and
            // differ in value, so the file reads as a checksum and then fails the comparison.
            while (sums.hasNext())
                QVERIFY(writeFile(sums.next(), QByteArray(40, '0')));

            // One more component whose operation takes until it is canceled.
            writeScriptedRepository(QStringLiteral("slow"), QStringLiteral(
                "function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.createOperations();\n"
                "    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\",\n"
                "        \"echo %1; exec sleep 120\");\n"
                "}\n").arg(scSlowStepRunning).toUtf8());

            // One more component whose first step takes a while to undo
            // and whose second step takes until it is canceled.
            writeScriptedRepository(QStringLiteral("signaled"), QStringLiteral(
                "function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.createOperations();\n"
                "    component.addOperation(\"Execute\", \"/bin/true\", \"UNDOEXECUTE\", \"/bin/sh\", \"-c\",\n"
                "        \"echo %1; sleep 2; echo %2\");\n"
                "    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\", \"echo %3 $$; exec sleep 120\");\n"
                "}\n").arg(scUndoRunning, scUndoDone, scSlowStepRunning).toUtf8());

            // One more component whose step fails, and one whose undo fails.
            writeScriptedRepository(QStringLiteral("failing"),
                "function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.createOperations();\n"
                "    component.addOperation(\"Copy\", \"@TargetDir@/no-such-file\", \"@TargetDir@/copied\");\n"
                "}\n");
            // Installing this component succeeds, because its step runs /bin/true. The trouble
            // comes on removal, when the undo runs /bin/false, so it needs a finished installation
            // and then the maintenance tool.
            writeScriptedRepository(QStringLiteral("undofails"),
                "function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.createOperations();\n"
                "    component.addOperation(\"Execute\", \"/bin/true\", \"UNDOEXECUTE\", \"/bin/false\");\n"
                "}\n");

            // One more component whose script fails inside the member it calls.
            writeScriptedRepository(QStringLiteral("refusing"),
                "function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.createOperations();\n"
                "}\n"
                "Component.prototype.createOperationsForArchive = function() {\n"
                "    throw new Error(\"archive refused\");\n"
                "}\n");
        } catch (const Karvo::Error &error) {
            // An exception must not leave a test function. Failing here instead keeps its message,
            // and a failed initTestCase makes Qt Test skip the test functions that depend on it.
            QFAIL(qPrintable(error.message()));
        }
    }

    // Puts the saved environment back, since the variables belong to the process and not to this
    // class. Null means the variable was not set before. One that was set but empty is put back as
    // empty.
    void cleanupTestCase()
    {
        for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it) {
            if (it.value().isNull())
                qunsetenv(it.key());
            else
                qputenv(it.key(), it.value());
        }
    }

    // Each row names the starting state, the tool's mode, the script's choices and the expected
    // outcome. An empty repository means that the option is not passed, and empty versions mean
    // that no installation is left to read. The output texts must all occur, in no particular
    // order, and none of the unexpected ones may. The overrides are script code appended to the
    // usual controller.
    void runs_data()
    {
        QTest::addColumn<Prepared>("prepared");
        QTest::addColumn<QStringList>("mode");
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("select");
        QTest::addColumn<QString>("deselect");
        QTest::addColumn<QString>("cancelOn");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<Files>("files");
        QTest::addColumn<Versions>("versions");
        QTest::addColumn<QStringList>("output");
        QTest::addColumn<QStringList>("unexpected");
        QTest::addColumn<QByteArray>("overrides");

        const QByteArray hello = exampleFile(scApplication, scHello);
        const QByteArray readme = exampleFile(scDocs, scReadme);
        const QString first = QStringLiteral("1.0.0");
        const QStringList packageManager { QStringLiteral("--start-package-manager") };
        // The beginning of the message is enough, since the log is searched for the text and not
        // compared as a whole. The package manager ends with the same message as the installer.
        const QString installed = QStringLiteral("Finished page: Tolvane Example has now been installed");
        const QString failed = QStringLiteral("Finished page: Tolvane Example installation was not "
                                              "complete or was interrupted by some reason.");
        // One entry with an empty path and a null content. In the check the empty path becomes the
        // target itself and the null content asks for its absence, so the row demands that the
        // whole folder is gone and not just its files.
        const Files gone { { QString(), QByteArray() } };
        // The identifier of the error box. A run that met an error would answer the box
        // automatically and go on, so its absence from the log is checked separately from the exit
        // code.
        const QStringList noError { QStringLiteral("installationError") };

        QTest::newRow("installer") << Nothing << QStringList() << scExampleRepository << QString()
            << QString() << QString() << 0 << Files { { scHello, hello }, { scReadme, readme } }
            << Versions { { scApplication, first }, { scDocs, first } } << QStringList { installed }
            << noError << QByteArray();
        // Starts from an installation of the application alone and selects the documentation, so
        // the application has to survive a run that does not touch it.
        QTest::newRow("package manager adds a component") << WithoutDocs << packageManager
            << scExampleRepository << scDocs << QString() << QString() << 0
            << Files { { scHello, hello }, { scReadme, readme } }
            << Versions { { scApplication, first }, { scDocs, first } } << QStringList { installed }
            << noError << QByteArray();
        // The null content for the readme asks for its absence, while the application's file has
        // to stay with its content unchanged.
        QTest::newRow("package manager removes a component") << Everything << packageManager
            << scExampleRepository << QString() << scDocs << QString() << 0
            << Files { { scHello, hello }, { scReadme, QByteArray() } }
            << Versions { { scApplication, first } } << QStringList { installed } << noError << QByteArray();
        QTest::newRow("updater") << Everything << QStringList { QStringLiteral("--start-updater") }
            << repository(QStringLiteral("newer")) << QString() << QString() << QString() << 0
            << Files { { scHello, scNewerHello }, { scReadme, readme } }
            << Versions { { scApplication, QStringLiteral("2.0.0") }, { scDocs, first } }
            << QStringList { QStringLiteral("Finished page: Tolvane Example has now been updated") }
            << noError << QByteArray();
        // No repository is given, as removal needs none here. The versions are empty because
        // "components.xml" goes away with the target, and the check falls to the entry that
        // demands the target's absence.
        QTest::newRow("uninstaller") << Everything << QStringList { QStringLiteral("--start-uninstaller") }
            << QString() << QString() << QString() << QString() << 0 << gone << Versions()
            << QStringList { QStringLiteral("Finished page: Tolvane Example has now been uninstalled") }
            << noError << QByteArray();
        // The error box is expected here, so the list of unexpected texts is empty. Exit code 1
        // together with the rollback text tells a failure from a cancel, which ends with 3.
        QTest::newRow("checksum mismatch") << Nothing << QStringList() << repository(QStringLiteral("broken"))
            << QString() << QString() << QString() << 1 << gone << Versions()
            << QStringList { QStringLiteral("installationError : Error : Cannot verify Hash"),
                   QStringLiteral("Automatic answer for \"installationError\": \"Ok\""),
                   QStringLiteral("ROLLING BACK operations="), failed } << QStringList() << QByteArray();
        // The script overrides createOperationsForArchive, which is reached from inside
        // component.createOperations(). The thrown text has to come through that nested call and
        // stand alone in the message: the expected text includes the blank and the line end that
        // follow it.
        QTest::newRow("script error inside a member the script called") << Nothing << QStringList()
            << repository(QStringLiteral("refusing")) << QString() << QString() << QString() << 1 << gone
            << Versions() << QStringList { QStringLiteral("installationError : Error : archive refused \n"),
                   QStringLiteral("ROLLING BACK operations="), failed } << QStringList() << QByteArray();
        // The script clicks Cancel once the details show the slow step's text. Both the error box
        // and the "ROLLING BACK" line of the failure rows are ruled out, so the run has to end as
        // a cancel and not as an error that the cancel provoked. The target must be gone all the
        // same.
        QTest::newRow("canceled") << Nothing << QStringList() << repository(QStringLiteral("slow"))
            << QString() << QString() << scSlowStepRunning << 3 << gone << Versions()
            << QStringList { QStringLiteral("Automatic answer for \"cancelInstallation\": \"Yes\""),
                   QStringLiteral("Installation aborted!"), failed }
            << QStringList { QStringLiteral("installationError"), QStringLiteral("ROLLING BACK") } << QByteArray();

        // Callbacks that replace the clicking-through ones.
        const QByteArray silent("Controller.prototype.IntroductionPageCallback = function() {\n"
                                "    gui.setSilent(true);\n"
                                "    gui.clickButton(buttons.NextButton);\n"
                                "}\n");
        // The override replaces the introduction callback alone. The later pages are still driven
        // by the usual callbacks, and the result must equal that of the plain installer row.
        QTest::newRow("silent installer") << Nothing << QStringList() << scExampleRepository << QString()
            << QString() << QString() << 0 << Files { { scHello, hello }, { scReadme, readme } }
            << Versions { { scApplication, first }, { scDocs, first } } << QStringList { installed }
            << noError << silent;

        // Builds a finished page callback that logs the message as usual but ends with the given
        // gui call in place of the Finish button. With "reject" the last statement becomes
        // "gui.reject();". The outcome of the run must not depend on how its last page is left.
        const auto closeFinishedPage = [](const char *close) {
            return QByteArray("Controller.prototype.FinishedPageCallback = function() {\n"
                              "    console.log(\"Finished page: \" + gui.currentPageWidget().MessageLabel.text);\n"
                              "    gui.") + close + "();\n}\n";
        };
        QTest::newRow("installer, finished page closed") << Nothing << QStringList() << scExampleRepository
            << QString() << QString() << QString() << 0 << Files { { scHello, hello }, { scReadme, readme } }
            << Versions { { scApplication, first }, { scDocs, first } } << QStringList { installed }
            << noError << closeFinishedPage("reject");
        QTest::newRow("installer, finished page closed without prompt") << Nothing << QStringList()
            << scExampleRepository << QString() << QString() << QString() << 0
            << Files { { scHello, hello }, { scReadme, readme } }
            << Versions { { scApplication, first }, { scDocs, first } } << QStringList { installed }
            << noError << closeFinishedPage("rejectWithoutPrompt");
        QTest::newRow("uninstaller, finished page closed") << Everything
            << QStringList { QStringLiteral("--start-uninstaller") } << QString() << QString() << QString()
            << QString() << 0 << gone << Versions()
            << QStringList { QStringLiteral("Finished page: Tolvane Example has now been uninstalled") }
            << noError << closeFinishedPage("reject");

        // Cancels from within the page's own callback instead of waiting for some output. The
        // override can call closeDetails() because it is part of the same script, and it has to,
        // since the open details would hold the page.
        const QByteArray cancelAtOnce("Controller.prototype.PerformInstallationPageCallback = function() {\n"
                                      "    closeDetails();\n"
                                      "    gui.cancelButtonClicked();\n"
                                      "}\n");
        const QStringList cancelAnswered { QStringLiteral("Automatic answer for \"cancelInstallation\": \"Yes\""),
            failed };
        // Neither a success message nor an error box may appear. Together with exit code 3 this
        // shows that the cancel took effect before the installation could complete.
        const QStringList nothingRun { QStringLiteral("Installation finished!"), QStringLiteral("installationError") };
        QTest::newRow("canceled before the job starts") << Nothing << QStringList() << scExampleRepository
            << QString() << QString() << QString() << 3 << gone << Versions() << cancelAnswered << nothingRun
            << cancelAtOnce;
        // The documentation is deselected, yet both components must still be there: a cancel
        // before the start must leave the installation exactly as it was prepared.
        QTest::newRow("package manager, canceled before the job starts") << Everything << packageManager
            << scExampleRepository << QString() << scDocs << QString() << 3
            << Files { { scHello, hello }, { scReadme, readme } }
            << Versions { { scApplication, first }, { scDocs, first } } << cancelAnswered << nothingRun
            << cancelAtOnce;
    }

    // Runs the installer or, over a prepared installation, its maintenance
    // tool; then checks its log and compares the target's files (a null
    // content: absent; the empty path: the target itself) and its recorded
    // versions.
    void runs()
    {
        QFETCH(Prepared, prepared);
        QFETCH(QStringList, mode);
        // Within this function the fetched string hides the member function of the same name.
        QFETCH(QString, repository);
        QFETCH(QString, select);
        QFETCH(QString, deselect);
        QFETCH(QString, cancelOn);
        QFETCH(int, exitCode);
        QFETCH(Files, files);
        QFETCH(Versions, versions);
        QFETCH(QStringList, output);
        QFETCH(QStringList, unexpected);
        QFETCH(QByteArray, overrides);

        // Created below the private temporary folder and removed at the end of the function, so
        // one row's leftovers cannot reach the next.
        const QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("product"));
        const QString script = work.filePath(QStringLiteral("control.qs"));
        const QString tool = target + QLatin1String("/maintenancetool");
        // The preparation uses the script path too, so the run's own script is written after it.
        // An empty result means that the preparation has already recorded a failure, and there is
        // nothing to run.
        const QString program = preparedProgram(prepared, target, script);
        if (program.isEmpty())
            return;

        // The verbose option makes the tool log its progress, and the checks below read that log.
        // It also opens the details on the perform page, which is why the control script closes
        // them.
        QStringList arguments = mode
            + QStringList { QStringLiteral("--verbose"), QStringLiteral("--script"), script };
        if (!repository.isEmpty())
            arguments << QStringLiteral("--set-temp-repository") << repositoryUrl(repository);
        QVERIFY(writeFile(script, controlScript(target, select, deselect, cancelOn, overrides)));
        const ProgramRun run = runProgram(program, arguments);
        // Checked before the exit code, because the code of a process that crashed or was stopped
        // for taking too long says nothing. The end of the output goes into the message for
        // diagnosis.
        QVERIFY2(run.finished && run.exitStatus == QProcess::NormalExit, qPrintable(tail(run)));
        QVERIFY2(run.exitCode == exitCode, qPrintable(tail(run)));
        for (const QString &text : std::as_const(output)) {
            QVERIFY2(run.out.contains(text),
                qPrintable(text + QLatin1String(" is missing in:\n") + tail(run)));
        }
        for (const QString &text : std::as_const(unexpected)) {
            QVERIFY2(!run.out.contains(text),
                qPrintable(text + QLatin1String(" is unexpected in:\n") + tail(run)));
        }

        // Only the listed paths are compared. For example "bin/hello" becomes
        // "<target>/bin/hello", and null, as opposed to empty, asks for absence.
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString path = it.key().isEmpty() ? target : target + QLatin1Char('/') + it.key();
            if (it.value().isNull())
                QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
            else
                QCOMPARE(readFile(path), it.value());
        }
        // With expected versions an installation must remain, so its record, a maintenance tool
        // that can be started and the log file are checked as well. Comparing whole maps also
        // catches a component that should not be there.
        if (!versions.isEmpty()) {
            QCOMPARE(installedVersions(target), versions);
            QVERIFY(QFileInfo(tool).isExecutable());
            QVERIFY(QFileInfo::exists(target + QLatin1String("/InstallationLog.txt")));
        }
        // Nothing of the run is left beside the target or in the temporary
        // directory.
        QCOMPARE(entries(work.path()), QStringList { QStringLiteral("control.qs") }
            + (QFileInfo::exists(target) ? QStringList { QStringLiteral("product") } : QStringList()));
        // Just the run's own folder may be listed. The object's folder does not count, as it was
        // created before TMPDIR was redirected.
        QCOMPARE(entries(QDir::tempPath()), QStringList { QFileInfo(work.path()).fileName() });
    }

    // The two flags are independent, and the four rows cover their combinations. The tags also
    // become folder names, so they have to stay unique once blanks and commas are turned into
    // dashes.
    void scriptPageAfterModeSwitch_data()
    {
        QTest::addColumn<bool>("essential");
        QTest::addColumn<bool>("validator");

        QTest::newRow("essential update") << true << false;
        QTest::newRow("essential update, page with a validator") << true << true;
        QTest::newRow("switched by hand") << false << false;
        QTest::newRow("switched by hand, page with a validator") << false << true;
    }

    // A component adds a script page, optionally with a validator. Its
    // installation is updated by the maintenance tool, which fetches the
    // components to add or remove before it switches to the updater: the
    // page shows once, its validator runs once, in the updater's script,
    // and the update runs through.
    void scriptPageAfterModeSwitch()
    {
        QFETCH(bool, essential);
        QFETCH(bool, validator);

        // The maintenance tool gets this display's environment below. Without a usable display the
        // row is skipped and not failed, as that is a matter of the machine.
        const KarvoTest::VirtualDisplay display;
        if (!display.isValid())
            QSKIP(qPrintable(display.errorString()));
        // Turns the row's tag into a folder name: "essential update, page with a validator"
        // becomes "essential-update-page-with-a-validator". The rows share the object's folder, so
        // each needs names of its own for its repositories.
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(
            QStringLiteral("[ ,]+")), QStringLiteral("-"));
        const QString component = QStringLiteral("org.tolvane.example.formed");
        QByteArray script = "function Component() {\n"
                            "    installer.addWizardPage(component, \"OptionsForm\", Karvo.ReadyForInstallation);\n";
        // The function validateOptions is defined in any case and merely registered here. In the
        // rows without a validator it must therefore never log, which the count of zero below
        // checks.
        if (validator)
            script += "    installer.setValidatorForCustomPage(component, \"OptionsForm\", \"validateOptions\");\n";
        // Logging the component's version tells which script answered: 1.0 would be the installed
        // component, 2.0.0 the one that the updater loaded.
        script += "}\n"
                  "Component.prototype.validateOptions = function() {\n"
                  "    console.log(\"Validated \" + component.value(\"Version\"));\n"
                  "    return true;\n"
                  "}\n";
        const QByteArray form = "<UserInterfaces><UserInterface>options.ui</UserInterface></UserInterfaces>";
        // Both repositories hold the same component under the name "formed", first as 1.0 and then
        // as 2.0.0. Were the name left to its default, it would follow the repository's name, and
        // the second would offer a different component instead of an update.
        writeScriptedRepository(name + QLatin1String("-1"), script, form, { { QStringLiteral("options.ui"), scOptionsForm } },
            QStringLiteral("formed"));
        // Only the second repository is marked essential. That is the one the maintenance tool
        // sees, and the mark is what makes it switch to the updater by itself.
        writeScriptedRepository(name + QLatin1String("-2"), script,
            form + (essential ? "<Essential>true</Essential>" : ""), { { QStringLiteral("options.ui"), scOptionsForm } },
            QStringLiteral("formed"), QStringLiteral("2.0.0"));
        // The checks inside the helper return from the helper alone, so a failure there has to be
        // looked for here.
        if (QTest::currentTestFailed())
            return;

        const QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("product"));
        // Installs from the command line without the wizard, because only the maintenance tool's
        // run is under test. The components are the repository's default ones, the extra component
        // among them.
        ProgramRun run = runProgram(m_dir.filePath(QStringLiteral("installer")), { QStringLiteral("--set-temp-repository"),
            repositoryUrl(repository(name + QLatin1String("-1"))), QStringLiteral("--root"), target,
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"), QStringLiteral("install") });
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(tail(run)));
        QCOMPARE(installedVersions(target).value(component), QStringLiteral("1.0"));

        const QString control = work.filePath(QStringLiteral("control.qs"));
        // Switched by hand, the script goes as follows: the first introduction connects the
        // updater button and clicks Next, the component page clicks Back, the second introduction
        // checks the button, whose handler clicks Next, and the component page, now in the
        // updater, clicks Next. The second visit returns before connecting, so the handler is
        // connected once and Next is clicked once.
        QVERIFY(writeFile(control, controlScript(QString(), QString(), QString(), QString(),
            scModeSwitchCallbacks)));
        run = runProgram(target + QLatin1String("/maintenancetool"), { QStringLiteral("--verbose"),
            QStringLiteral("--script"), control, QStringLiteral("--set-temp-repository"),
            repositoryUrl(repository(name + QLatin1String("-2"))) }, 60000, display.environment());
        QVERIFY2(run.finished && run.exitStatus == QProcess::NormalExit && run.exitCode == 0, qPrintable(tail(run)));
        QVERIFY2(run.out.contains(QStringLiteral("Finished page: Tolvane Example has now been updated")),
            qPrintable(tail(run)));
        // Exactly one visit: none would mean that the page was lost in the switch, two that the
        // page of the mode left behind was still in the wizard.
        QCOMPARE(run.out.count(QStringLiteral("Script page shown")), 1);
        // Counts the common beginning, so a call from a script of either version is included. The
        // line after it then demands that the single call came from version 2.0.0.
        QCOMPARE(run.out.count(QStringLiteral("Validated ")), validator ? 1 : 0);
        if (validator)
            QVERIFY2(run.out.contains(QStringLiteral("Validated 2.0.0")), qPrintable(tail(run)));
        QCOMPARE(installedVersions(target).value(component), QStringLiteral("2.0.0"));
    }

    // Each row gives the signal, the output to wait for before sending it, whether a second one
    // follows, and whether the undo of the component's first step must have run to its end.
    void signalCancelsRun_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QRegularExpression>("when"); // in the output
        QTest::addColumn<bool>("twice"); // once more while the run rolls back
        QTest::addColumn<bool>("undone"); // the component's first step

        // The slow step prints its shell's process number once it runs.
        const QRegularExpression slowStep(scSlowStepRunning + QLatin1String(" [0-9]+"));
        // The pattern demands digits after the text. The command itself reads "echo slow step
        // running $$", so a log line that quotes it does not match, and the signal is not sent
        // before the shell really runs.
        QTest::newRow("SIGTERM") << int(SIGTERM) << slowStep << false << true;
        QTest::newRow("SIGHUP") << int(SIGHUP) << slowStep << false << true;
        QTest::newRow("SIGINT") << int(SIGINT) << slowStep << false << true;
        QTest::newRow("SIGTERM, again during the rollback") << int(SIGTERM) << slowStep << true << true;
        // The signal comes during extraction, before the component's own steps have run. There is
        // nothing of them to undo, so the text of the finished undo must be missing.
        QTest::newRow("SIGHUP while unpacking") << int(SIGHUP)
            << QRegularExpression(QStringLiteral("concurrent operation: Extract")) << false << false;
    }

    // A signal while a component's step runs cancels the graphical install:
    // the wizard shows the rollback and its finished page and closes by
    // itself; the run ends as canceled, not by the signal, and leaves no
    // target. A second signal lets the rollback finish.
    void signalCancelsRun()
    {
        QFETCH(int, signalNumber);
        QFETCH(QRegularExpression, when);
        QFETCH(bool, twice);
        QFETCH(bool, undone);

        const KarvoTest::VirtualDisplay display;
        if (!display.isValid())
            QSKIP(qPrintable(display.errorString()));
        const QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("product"));
        const QString script = work.filePath(QStringLiteral("control.qs"));
        // The finished page stays open unless the run closes it.
        QVERIFY(writeFile(script, controlScript(target, QString(), QString(), QString(),
            "Controller.prototype.FinishedPageCallback = function() {\n"
            "    console.log(\"Finished page: \" + gui.currentPageWidget().MessageLabel.text);\n"
            "}\n")));

        QProcess run;
        run.setProcessEnvironment(display.environment());
        // Runs in the child between fork and exec. An ignored signal stays ignored across exec, so
        // a test started with SIGHUP ignored, as under nohup, would pass that on and the installer
        // would start out with the signal ignored. The core limit of zero keeps a child that a
        // signal does kill from leaving a core file.
        run.setChildProcessModifier([] {
            const rlimit noCore = { 0, 0 };
            setrlimit(RLIMIT_CORE, &noCore);
            for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
                signal(signalNumber, SIG_DFL);
        });
        run.start(m_dir.filePath(QStringLiteral("installer")), { QStringLiteral("--verbose"),
            QStringLiteral("--script"), script, QStringLiteral("--set-temp-repository"),
            repositoryUrl(repository(QStringLiteral("signaled"))) });
        QString out;
        // Collects standard output until the pattern matches, the child ends or a minute has
        // passed. The text is kept in the shared buffer, so a later call searches the earlier
        // output as well. The final search decides the result, whatever ended the loop.
        const auto waitFor = [&run, &out](const QRegularExpression &text) {
            QDeadlineTimer deadline(60000);
            while (!out.contains(text) && !deadline.hasExpired() && run.state() == QProcess::Running) {
                run.waitForReadyRead(100);
                out += QString::fromLocal8Bit(run.readAllStandardOutput());
            }
            return out.contains(text);
        };
        QVERIFY(run.waitForStarted());
        QVERIFY2(waitFor(when), qPrintable(out.right(3000)));
        // Sent to the installer's process alone and not to its group, so the sleeping step has to
        // be ended by the installer itself.
        QCOMPARE(::kill(pid_t(run.processId()), signalNumber), 0);
        // The undo prints its first text and then sleeps for two seconds, so the second signal
        // falls into the rollback. Waiting for the printed line, and not for the quoted command,
        // makes sure that the undo has begun.
        if (twice) {
            QVERIFY2(waitFor(printed(scUndoRunning)), qPrintable(out.right(3000)));
            QCOMPARE(::kill(pid_t(run.processId()), signalNumber), 0);
        }
        const bool finished = run.waitForFinished(60000);
        // Picks up what arrived after the last wait. The messages about the rollback and the
        // finished page are mostly found here.
        out += QString::fromLocal8Bit(run.readAllStandardOutput());
        QVERIFY2(finished, qPrintable(out.right(3000)));
        const QString err = QString::fromLocal8Bit(run.readAllStandardError());
        const QString said = (out + err).right(3000);

        // A normal exit shows that the signal was handled and did not kill the process.
        QVERIFY2(run.exitStatus() == QProcess::NormalExit, qPrintable(said));
        QVERIFY2(run.exitCode() == 3, qPrintable(said));
        // sigabbrev_np gives the name without its prefix, "TERM" for SIGTERM, so the expected text
        // starts with "Received SIGTERM, canceling.".
        QVERIFY2(out.contains(QStringLiteral("Received SIG%1, canceling.").arg(QLatin1String(
            sigabbrev_np(signalNumber)))), qPrintable(said));
        // An equality in both directions: the undo must have finished where the step had run, and
        // must not show up where it had not. In the row with two signals it proves that the second
        // one did not cut the undo short.
        QCOMPARE(out.contains(printed(scUndoDone)), undone);
        QVERIFY2(out.contains(QStringLiteral("Installation aborted!")), qPrintable(said));
        QVERIFY2(out.contains(QStringLiteral("Finished page: Tolvane Example installation was not complete")),
            qPrintable(said));
        // The note about a further signal belongs to the second one, so it must appear in that row
        // and in no other.
        QCOMPARE(err.contains(QStringLiteral("while canceling. The rollback goes on")), twice);
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(entries(work.path()), QStringList { QStringLiteral("control.qs") });
        QCOMPARE(entries(QDir::tempPath()), QStringList { QFileInfo(work.path()).fileName() });
    }

    // A row leads the wizard to a particular box and names its identifier. The last column says
    // whether a run was under way: then the signal is reported as canceling it, while otherwise
    // the wizard just closes. The exit code is 3 in both cases.
    void signalAnswersQuestion_data()
    {
        QTest::addColumn<bool>("maintenance"); // else the installer
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("deselect");
        QTest::addColumn<QByteArray>("overrides");
        QTest::addColumn<QString>("question"); // the identifier of the box on screen
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("running"); // a run is canceled, else the wizard closes

        // The failing copy step raises a box with the identifier "installationErrorWithCancel".
        // The controller answers just "installationError" by itself, so this box stays open until
        // the signal arrives.
        for (const int signalNumber : { SIGTERM, SIGINT, SIGHUP }) {
            QTest::addRow("step error, SIG%s", sigabbrev_np(signalNumber)) << false
                << repository(QStringLiteral("failing")) << QString() << QByteArray()
                << QStringLiteral("installationErrorWithCancel") << signalNumber << true;
        }
        // Without the automatic answer of the usual controller.
        QTest::newRow("cancel question, SIGTERM") << false << scExampleRepository << QString()
            << QByteArray("function Controller() {}\n"
                          "Controller.prototype.TargetDirectoryPageCallback = function() {\n"
                          "    gui.cancelButtonClicked();\n"
                          "}\n") << QStringLiteral("cancelInstallation") << int(SIGTERM) << false;
        // The component is installed first and then deselected, so that its failing undo runs in
        // the maintenance tool. The resulting box has an identifier without an automatic answer
        // and waits for the signal too.
        QTest::newRow("maintenance tool, undo error, SIGTERM") << true << repository(QStringLiteral("undofails"))
            << QStringLiteral("org.tolvane.example.undofails") << QByteArray()
            << QStringLiteral("installationErrorWithIgnore") << int(SIGTERM) << true;
    }

    // A signal while a question is on screen answers it as its cancel (or,
    // without one, its most rejecting button) and the run ends canceled:
    // the installer leaves no target, the maintenance tool its installation
    // as it was, and neither a lock file nor a temporary folder.
    void signalAnswersQuestion()
    {
        QFETCH(bool, maintenance);
        QFETCH(QString, repository);
        QFETCH(QString, deselect);
        QFETCH(QByteArray, overrides);
        QFETCH(QString, question);
        QFETCH(int, signalNumber);
        QFETCH(bool, running);

        const QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("product"));
        const QString script = work.filePath(QStringLiteral("control.qs"));
        const QStringList repositoryOption { QStringLiteral("--set-temp-repository"), repositoryUrl(repository) };
        QString program = m_dir.filePath(QStringLiteral("installer"));
        // The installation has to come from this row's repository, since the component with the
        // failing undo is not among the example's packages. That is why the shared preparation,
        // which uses the example's repository, does not serve here.
        if (maintenance) {
            QVERIFY(writeFile(script, controlScript(target, QString(), QString(), QString())));
            const ProgramRun install = runProgram(program, repositoryOption + QStringList { QStringLiteral("--script"),
                script });
            QVERIFY2(install.finished && install.exitCode == 0, qPrintable(tail(install)));
            program = target + QLatin1String("/maintenancetool");
        }
        // Written again after the installation, now with the row's choices and overrides. Earlier,
        // they would have steered the preparing installer.
        QVERIFY(writeFile(script, controlScript(target, QString(), deselect, QString(), overrides)));

        const QStringList mode = maintenance ? QStringList { QStringLiteral("--start-package-manager") } : QStringList();
        // A box is logged as its identifier followed by " : ", which marks the moment it is on
        // screen. The line about an automatic answer puts the identifier in quotes and so does not
        // match.
        const ProgramRun run = runWithSignals(program, mode + repositoryOption
            + QStringList { QStringLiteral("--verbose"), QStringLiteral("--script"), script },
            QProcessEnvironment(), question + QLatin1String(" : "), QString(), { signalNumber });
        QVERIFY2(run.finished && run.exitStatus == QProcess::NormalExit, qPrintable(tail(run)));
        QVERIFY2(run.exitCode == 3, qPrintable(tail(run)));
        // Compared with the flag, so the row without a run also demands that no canceling is
        // reported.
        QVERIFY2(run.out.contains(QStringLiteral("Received SIG%1, canceling.").arg(QLatin1String(
            sigabbrev_np(signalNumber)))) == running, qPrintable(tail(run)));
        // Running the tool once more shows that it still starts and still knows the application
        // after the canceled removal.
        if (maintenance) {
            const ProgramRun list = runProgram(program, { QStringLiteral("list") });
            QVERIFY2(list.exitCode == 0 && list.out.contains(scApplication), qPrintable(tail(list)));
        } else {
            QVERIFY(!QFileInfo::exists(target));
        }
        // Hidden entries are listed as well, so a lock file beside the target would be noticed.
        // The target itself may remain for the maintenance tool alone.
        QCOMPARE(entries(work.path()), QStringList { QStringLiteral("control.qs") }
            + (maintenance ? QStringList { QStringLiteral("product") } : QStringList()));
        QCOMPARE(entries(QDir::tempPath()), QStringList { QFileInfo(work.path()).fileName() });
    }

    // The pattern names the file whose creation is held until the signal has been sent. Holding
    // "maintenancetool.new*" puts the signal after the last point at which the run can be
    // canceled, so the run must end with 0. Holding "components.xml*" puts it before that point,
    // and the run must end with 3.
    void signalAtToolWrite_data()
    {
        QTest::addColumn<QString>("creation"); // held before it for the signal
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("exitCode");

        for (const int signalNumber : { SIGTERM, SIGINT, SIGHUP }) {
            QTest::addRow("SIG%s while the tool is written", sigabbrev_np(signalNumber))
                << QStringLiteral("maintenancetool.new*") << signalNumber << 0;
        }
        QTest::newRow("SIGTERM before the record") << QStringLiteral("components.xml*") << int(SIGTERM) << 3;
    }

    // A signal before the run's last cancel point cancels the graphical
    // install; one while the tool is written says that the run finishes,
    // never that it rolls back, and the run finishes. Either way the wizard
    // closes by itself.
    void signalAtToolWrite()
    {
        QFETCH(QString, creation);
        QFETCH(int, signalNumber);
        QFETCH(int, exitCode);

        const QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("product"));
        const QString script = work.filePath(QStringLiteral("control.qs"));
        // The finished page stays open unless the run closes it.
        QVERIFY(writeFile(script, controlScript(target, QString(), QString(), QString(),
            "Controller.prototype.FinishedPageCallback = function() {\n"
            "    console.log(\"Finished page: \" + gui.currentPageWidget().MessageLabel.text);\n"
            "}\n")));
        // A folder of its own for the two marker files, apart from the folder with the target. It
        // too lies in the private temporary folder and therefore has to be counted in the final
        // listing.
        const QTemporaryDir shim;
        QVERIFY(shim.isValid());
        QProcessEnvironment held;
        // The library is loaded into the installer through the dynamic linker and is set up by the
        // variables below: which creation to hold, the file that reports the hold and the file
        // that ends it.
        held.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TOLVANE_BINARY_DIR "/tests/testlib/fsshim/libfsshim.so"));
        held.insert(QStringLiteral("TOLVANE_SHIM_PAUSE_CREATE"), creation);
        held.insert(QStringLiteral("TOLVANE_SHIM_PAUSED"), shim.filePath(QStringLiteral("paused")));
        held.insert(QStringLiteral("TOLVANE_SHIM_RESUME"), shim.filePath(QStringLiteral("resume")));

        // The empty text makes the helper wait for the "paused" file instead of for some output.
        // It creates "resume" after the signal, without which the installer would stay held.
        const ProgramRun run = runWithSignals(m_dir.filePath(QStringLiteral("installer")), {
            QStringLiteral("--verbose"), QStringLiteral("--script"), script, QStringLiteral("--set-temp-repository"),
            repositoryUrl(scExampleRepository) }, held, QString(), shim.path(), { signalNumber });
        QVERIFY2(run.finished && run.exitStatus == QProcess::NormalExit, qPrintable(tail(run)));
        QVERIFY2(run.exitCode == exitCode, qPrintable(tail(run)));
        const QString name = QLatin1String("SIG") + QLatin1String(sigabbrev_np(signalNumber));
        // The expected code also selects the messages. A run that can no longer be canceled must
        // say so on standard error and must not mention a rollback on either stream.
        if (exitCode == 0) {
            QVERIFY2(run.err.contains(QStringLiteral("Received %1. The run finishes and cannot be canceled any "
                "more.").arg(name)), qPrintable(tail(run)));
            QVERIFY2(!(run.out + run.err).contains(QStringLiteral("rolls back")), qPrintable(tail(run)));
            QVERIFY2(run.out.contains(QStringLiteral("Finished page: Tolvane Example has now been installed")),
                qPrintable(tail(run)));
            // The keys come sorted, and org.tolvane.example precedes org.tolvane.manual, so the
            // literal list has to keep that order.
            QCOMPARE(installedVersions(target).keys(), (QStringList { scApplication, scDocs }));
            QVERIFY(QFileInfo(target + QLatin1String("/maintenancetool")).isExecutable());
        } else {
            QVERIFY2(run.out.contains(QStringLiteral("Received %1, canceling. The run rolls back").arg(name)),
                qPrintable(tail(run)));
            QVERIFY(!QFileInfo::exists(target));
        }
        // Both folder names end in random characters, so their order is not known beforehand. Both
        // lists are sorted by the same rule, as the directory listing sorts without regard to case
        // and a plain sort does not.
        QStringList left = entries(QDir::tempPath());
        QStringList temporary { QFileInfo(work.path()).fileName(), QFileInfo(shim.path()).fileName() };
        left.sort();
        temporary.sort();
        QCOMPARE(left, temporary);
    }

    // A signal number of 0 stands for closing the window from the script. Empty versions stand for
    // a target that must not exist, which covers both the failed installer and the uninstaller.
    // The exit code is that of the run itself: 1 for the broken repository and 0 otherwise, never
    // the 3 of a cancel.
    void finishedOnPerformPage_data()
    {
        QTest::addColumn<Prepared>("prepared");
        QTest::addColumn<QStringList>("mode");
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("deselect");
        QTest::addColumn<int>("signalNumber"); // else the window is closed
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<Versions>("versions");

        const QString first = QStringLiteral("1.0.0");
        const Versions everything { { scApplication, first }, { scDocs, first } };
        for (const int signalNumber : { SIGTERM, SIGHUP, SIGINT }) {
            QTest::addRow("installer, SIG%s", sigabbrev_np(signalNumber)) << Nothing << QStringList()
                << scExampleRepository << QString() << signalNumber << 0 << everything;
        }
        QTest::newRow("installer, window closed") << Nothing << QStringList() << scExampleRepository << QString()
            << 0 << 0 << everything;
        QTest::newRow("failed installer, SIGTERM") << Nothing << QStringList() << repository(QStringLiteral("broken"))
            << QString() << int(SIGTERM) << 1 << Versions();
        QTest::newRow("failed installer, window closed") << Nothing << QStringList()
            << repository(QStringLiteral("broken")) << QString() << 0 << 1 << Versions();
        QTest::newRow("package manager, SIGHUP") << Everything
            << QStringList { QStringLiteral("--start-package-manager") } << scExampleRepository << scDocs
            << int(SIGHUP) << 0 << Versions { { scApplication, first } };
        QTest::newRow("uninstaller, SIGTERM") << Everything << QStringList { QStringLiteral("--start-uninstaller") }
            << QString() << QString() << int(SIGTERM) << 0 << Versions();
        QTest::newRow("uninstaller, window closed") << Everything
            << QStringList { QStringLiteral("--start-uninstaller") } << QString() << QString() << 0 << 0 << Versions();
    }

    // A run that finished keeps its status while its page waits for Next,
    // as the details are shown: a signal closes the wizard with that status,
    // and closing the window asks no cancel question about it.
    void finishedOnPerformPage()
    {
        QFETCH(Prepared, prepared);
        QFETCH(QStringList, mode);
        QFETCH(QString, repository);
        QFETCH(QString, deselect);
        QFETCH(int, signalNumber);
        QFETCH(int, exitCode);
        QFETCH(Versions, versions);

        const QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString target = work.filePath(QStringLiteral("product"));
        const QString script = work.filePath(QStringLiteral("control.qs"));
        const QString program = preparedProgram(prepared, target, script);
        if (program.isEmpty())
            return;

        // With a signal number of 0 the script closes the window itself as soon as the run has
        // ended. Otherwise the handler just logs, and the wizard stays open until the signal
        // comes.
        const QByteArray closing = signalNumber == 0 ? "gui.reject();\n" : "";
        // This callback replaces the usual one and does not call closeDetails(), so the details
        // opened by the verbose option hold the finished run on the perform page. Both end signals
        // are connected because the uninstaller reports its end through another one than the
        // installer.
        QVERIFY(writeFile(script, controlScript(target, QString(), deselect, QString(),
            "Controller.prototype.PerformInstallationPageCallback = function() {\n"
            "    var ended = function() {\n"
            "        console.log(\"Run ended, the page waits\");\n"
            "        " + closing +
            "    };\n"
            "    installer.installationFinished.connect(ended);\n"
            "    installer.uninstallationFinished.connect(ended);\n"
            "}\n")));
        QStringList arguments = mode + QStringList { QStringLiteral("--verbose"), QStringLiteral("--script"), script };
        if (!repository.isEmpty())
            arguments << QStringLiteral("--set-temp-repository") << repositoryUrl(repository);
        // The logged text marks the end of the run and triggers the signal. With an empty list
        // nothing is sent, and the helper just waits for the window that the script closed to end
        // the process.
        const ProgramRun run = runWithSignals(program, arguments, QProcessEnvironment(),
            QStringLiteral("Run ended, the page waits"), QString(),
            signalNumber == 0 ? QList<int>() : QList<int> { signalNumber });
        QVERIFY2(run.finished && run.exitStatus == QProcess::NormalExit, qPrintable(tail(run)));
        QVERIFY2(run.exitCode == exitCode, qPrintable(tail(run)));
        // The wizard must close straight from the perform page. Neither the cancel question nor a
        // canceling message may appear, since there is no run left to cancel.
        QVERIFY2(!run.out.contains(QStringLiteral("Finished page:")), qPrintable(tail(run)));
        QVERIFY2(!run.out.contains(QStringLiteral("Do you want to cancel")), qPrintable(tail(run)));
        QVERIFY2(!run.out.contains(QStringLiteral("canceling")), qPrintable(tail(run)));

        if (versions.isEmpty()) {
            QVERIFY(!QFileInfo::exists(target));
            return;
        }
        QCOMPARE(installedVersions(target), versions);
        const ProgramRun list = runProgram(target + QLatin1String("/maintenancetool"), { QStringLiteral("list") });
        QVERIFY2(list.exitCode == 0, qPrintable(tail(list)));
        for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
            // The tool's list is searched for the attributes, so the check goes through the tool's
            // own reading of its records and not only through the file compared above.
            QVERIFY2(list.out.contains(QStringLiteral("name=\"%1\"").arg(it.key())), qPrintable(list.out));
            QVERIFY2(list.out.contains(QStringLiteral("version=\"%1\"").arg(it.value())), qPrintable(list.out));
        }
    }

private:
    // Runs the program as a shell starts it, every signal at its default
    // action, with the extra environment; once its output shows the text, or
    // the shim's pause file is in the folder, sends the signals 50 ms apart
    // (and resumes the shim), then waits for its end.
    static ProgramRun runWithSignals(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &extra, const QString &text, const QString &shimFolder,
        const QList<int> &signalNumbers)
    {
        // The child's output is gathered here in both phases, before and after the signals.
        // Reaching the deadline without the awaited sign does not fail by itself: no signal is
        // sent, and the caller's checks of the exit code and the output tell the result.
        QProcess process;
        // Taken from this process at the time of the call, so the private locations set up at the
        // start are included. The extra variables are inserted last and win over those of the same
        // name.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(extra);
        process.setProcessEnvironment(environment);
        startAsFromShell(&process, program, arguments);
        ProgramRun run;
        // An empty text selects the marker file in the shim's folder, a non-empty one the output.
        // A caller has to provide one or the other.
        const auto ready = [&] {
            return text.isEmpty() ? QFileInfo::exists(shimFolder + QLatin1String("/paused")) : run.out.contains(text);
        };
        QDeadlineTimer deadline(120000);
        // Waiting in steps of 50 ms lets the loop notice the marker file, which arrives without
        // any output, and also a child that ends early.
        while (!ready() && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(50);
            run.out += QString::fromLocal8Bit(process.readAllStandardOutput());
        }
        // Asked again because the loop also ends on the deadline or with the child. Signals are
        // sent only if the awaited moment was really seen.
        if (ready()) {
            for (const int signalNumber : signalNumbers) {
                ::kill(pid_t(process.processId()), signalNumber);
                // Two equal signals that are pending at once are merged into one, so the pause
                // keeps them apart. It also gives the last one time to arrive before the held file
                // creation goes on.
                QTest::qWait(50);
            }
            if (!shimFolder.isEmpty()) {
                // The file's mere existence is the message. Nothing is written, and the file is
                // closed when the object goes out of scope.
                QFile resume(shimFolder + QLatin1String("/resume"));
                resume.open(QIODevice::WriteOnly);
            }
        }
        // waitForFinished() returns false for a process that has already ended, so the state is
        // asked first. Otherwise a quick run would be taken for a hanging one.
        run.finished = process.state() == QProcess::NotRunning || process.waitForFinished(120000);
        if (!run.finished) {
            // Waiting after the kill collects the child, so that its remaining output can be read
            // and no process outlives the test.
            process.kill();
            process.waitForFinished();
        }
        run.out += QString::fromLocal8Bit(process.readAllStandardOutput());
        // Standard error is not read during the loop. QProcess buffers it meanwhile, so it is
        // complete here.
        run.err = QString::fromLocal8Bit(process.readAllStandardError());
        run.exitStatus = process.exitStatus();
        run.exitCode = process.exitCode();
        return run;
    }

    // Installs everything; leaving the documentation out takes the
    // maintenance tool, since the documentation is the application's only
    // child in the tree and unchecking it unchecks its parent as well.
    void prepare(Prepared prepared, const QString &target, const QString &script)
    {
        // Used for both steps. The script's path stays the same, while its content is replaced
        // between the two runs.
        const QStringList repository { QStringLiteral("--set-temp-repository"),
            repositoryUrl(scExampleRepository), QStringLiteral("--script"), script };
        QVERIFY(writeFile(script, controlScript(target, QString(), QString(), QString())));
        ProgramRun run = runProgram(m_dir.filePath(QStringLiteral("installer")), repository);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(tail(run)));
        // The installer has already put in both components, which is all that is asked for here.
        if (prepared != WithoutDocs)
            return;
        QVERIFY(writeFile(script, controlScript(target, QString(), scDocs, QString())));
        run = runProgram(target + QLatin1String("/maintenancetool"),
            QStringList { QStringLiteral("--start-package-manager") } + repository);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(tail(run)));
        // Makes sure that the documentation really is gone. Otherwise the row that adds it would
        // pass without having added anything.
        QCOMPARE(installedVersions(target).keys(), QStringList { scApplication });
    }

    // The installer, or, over an installation prepared in target, its
    // maintenance tool; empty when the preparation failed.
    QString preparedProgram(Prepared prepared, const QString &target, const QString &script)
    {
        // Nothing is to be prepared, so the installer's copy is used directly and neither the
        // target nor the script is touched.
        if (prepared == Nothing)
            return m_dir.filePath(QStringLiteral("installer"));
        // The preparation returns no value because the check macros leave a function with a plain
        // return. Its failure is therefore read from Qt Test's state and passed on as an empty
        // string, which callers have to test before they start anything.
        prepare(prepared, target, script);
        return QTest::currentTestFailed() ? QString() : target + QLatin1String("/maintenancetool");
    }

    // The repository of the example's packages and one more default
    // component, "org.tolvane.example." and the component's name (the
    // repository's by default), with the install script, the further
    // elements of its package and meta files, in the version.
    void writeScriptedRepository(const QString &name, const QByteArray &script, const QByteArray &body = {},
        QMap<QString, QByteArray> metaFiles = {}, const QString &component = {},
        const QString &version = QStringLiteral("1.0"))
    {
        // The package folder and the repository both derive from the name, so a second call needs
        // a name of its own or it would write into the folders of the first.
        const QString packages = m_dir.filePath(name + QLatin1String("-packages"));
        // "slow" gives org.tolvane.example.slow. With the component given as "formed", the
        // repositories "switched-by-hand-1" and "switched-by-hand-2" both hold
        // org.tolvane.example.formed.
        const QString package = QLatin1String("org.tolvane.example.") + (component.isEmpty() ? name : component);
        try {
            // The example's own packages are copied too, so a run over this repository installs
            // the product as usual and meets the scripted component on top of it.
            Karvo::copyDirectoryContents(scExamplePackages, packages);
            // The map is the function's own copy. An entry of this name passed by the caller would
            // be replaced by the script.
            metaFiles.insert(QStringLiteral("installscript.qs"), script);
            // The component is marked as a default one, so it is installed without being selected
            // in the control script. The body is inserted as package elements and has to be
            // well-formed on its own.
            QVERIFY(KarvoTest::writeSourcePackage(packages, package,
                "<Default>true</Default><Script>installscript.qs</Script>" + body, metaFiles));
            const QString packageXml = packages + QLatin1Char('/') + package + QLatin1String("/meta/package.xml");
            // Replaces the exact element with version 1.0, so for the default version the file
            // stays as it was. The closing tag in the search text keeps a version such as 1.0.0
            // from matching.
            QVERIFY(writeFile(packageXml, readFile(packageXml).replace("<Version>1.0</Version>",
                "<Version>" + version.toUtf8() + "</Version>")));
            KarvoTest::generateRepository(packages, repository(name));
        } catch (const Karvo::Error &error) {
            QFAIL(qPrintable(error.message()));
        }
    }

    // Just computes the path, for example "repository-slow" in the object's folder. It creates
    // nothing, so the name must be one that was generated before the run uses it.
    QString repository(const QString &name) const
    {
        return m_dir.filePath(QStringLiteral("repository-") + name);
    }

    // Keeps the last 3000 characters for failure messages. Standard error comes second, so when
    // the two together are longer, it is the log on standard output that is shortened first.
    static QString tail(const ProgramRun &run)
    {
        return (run.out + run.err).right(3000);
    }

    // Holds the installer's copy, the repositories and the private locations for the whole test
    // class, and is removed with the object. A run must not change what is in the repositories,
    // since rows share them.
    QTemporaryDir m_dir;
    // The former values of the redirected variables. The keys are hashed and compared as pointers
    // and not as text, which is enough here because the clean-up just walks through the entries.
    // Looking up a name by another literal might not find it.
    QHash<const char *, QByteArray> m_environment;
};

KARVO_TEST(tst_WizardRuns)

#include "tst_wizardruns.moc"
