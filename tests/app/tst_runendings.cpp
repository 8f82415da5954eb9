/*
 * Builds example installers once, runs them as child processes under conditions that disturb the
 * run, and checks their output, exit code and what is left on disk. Qt Test calls initTestCase
 * first: it points HOME into a temporary folder, builds two installers and installs once
 * undisturbed to learn how many operations a whole run stores. scriptedRuns measures its
 * successful runs against that number, canceledRuns stops a run by a signal or an answered error
 * box, and repositoryErrors offers repositories that fail. A test's _data function supplies its
 * rows, and each row installs into a target folder of its own below the shared temporary folder.
 */
#include "exampleinstaller.h"
#include "fixturefiles.h"
#include "httptestserver.h"
#include "sourcerepository.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>

#include <sys/resource.h>

namespace {

// A control script whose constructor connects body to the signal, for its
// first emission only.
QByteArray onFirst(const QByteArray &signal, const QByteArray &body)
{
    // The flag is set before body runs, so a body that makes the installer emit the same signal
    // again does not enter itself a second time. The body is pasted in as source text and must be
    // complete statements.
    return "function Controller() {\n"
           "    var done = false;\n"
           "    installer." + signal + ".connect(function() {\n"
           "        if (done)\n"
           "            return;\n"
           "        done = true;\n"
           "        " + body + "\n"
           "    });\n"
           "}\n";
}

// A script whose body runs while the controller is being constructed, without waiting for a
// signal. The rows that call an entry before the fetch rely on this early moment.
QByteArray inConstructor(const QByteArray &body)
{
    return "function Controller() {\n    " + body + "\n}\n";
}

// The operations a maintenance tool's data file stores.
int storedOperations(const QString &dataFile)
{
    // This counts a piece of text, not parsed elements, so a longer tag that begins the same way,
    // such as "<operations", would count too. The number is therefore meant for comparison with
    // another one got by this function, not as an exact total.
    return int(KarvoTest::readFile(dataFile).count("<operation"));
}

} // namespace

// Runs of the built installer that a control script, a signal or a
// repository tries to end otherwise than its user asked: each ends canceled,
// refused or explained, and never half-done.
class tst_RunEndings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Kept for cleanupTestCase. HOME is changed before the first installer starts, since child
        // processes inherit it, and a run that falls back to the default target then writes below
        // the temporary folder, where scriptedRuns looks for it.
        m_home = qEnvironmentVariable("HOME");
        qputenv("HOME", path(QStringLiteral("home")).toLocal8Bit());
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("installer"), exampleConfig()));

        // A component whose last operation fails.
        const QString failing = path(QStringLiteral("failing-packages"));
        // The script first adds the component's regular operations and then a Copy whose source
        // does not exist. The failure thus comes after earlier steps have done their work, which
        // gives the cancel in canceledRuns something to undo.
        QVERIFY(KarvoTest::writeSourcePackage(failing, QStringLiteral("org.tolvane.failing"),
            "<Default>true</Default><Script>failing.qs</Script>", { { QStringLiteral("failing.qs"),
                "function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.createOperations();\n"
                "    component.addOperation(\"Copy\", \"@TargetDir@/no-such-file\", \"@TargetDir@/copied\");\n"
                "}\n" } }));
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("failing"), exampleConfig(), failing));

        // An undisturbed installation of the same component, from the same repository, serves as
        // the measure: scriptedRuns expects the same number of stored operations from a run that a
        // script tried to disturb.
        const QString reference = path(QStringLiteral("reference"));
        const ProgramRun install = runProgram(installer(), arguments(reference)
            + QStringList{ QStringLiteral("org.tolvane.example") });
        QVERIFY2(install.exitCode == 0, qPrintable(output(install)));
        m_operations = storedOperations(reference + QStringLiteral("/commandtool.dat"));
        // A count of zero would make the later comparison worthless, because a data file without
        // any operations would then match it.
        QVERIFY(m_operations > 0);
    }

    void cleanupTestCase()
    {
        // The environment belongs to the whole test process, so the change would otherwise reach
        // whatever runs after this class.
        qputenv("HOME", m_home.toLocal8Bit());
    }

    void scriptedRuns_data()
    {
        // A row gives the control script, the exit code, the texts that the output must contain
        // and those it must not contain. An exit code other than 0 also tells scriptedRuns to
        // expect no target folder at all.
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("absent");

        const QString busy = QStringLiteral("Cannot start another run while a run is in progress.");
        const QString unprepared = QStringLiteral("Cannot start the run: no components were fetched "
                                                  "and calculated for it.");
        // The script logs what the call returned, so a row checks two things: the message that
        // explains the refusal and the value false handed back to the script. Exit code 0 shows
        // that the run in progress carried on to its end.
        for (const char *entry : { "runInstaller", "runUninstaller", "runPackageUpdater",
                 "runOfflineGenerator" }) {
            QTest::addRow("%s while a job runs", entry) << onFirst("installationStarted",
                "console.log(\"entry returned \" + installer." + QByteArray(entry) + "());")
                << 0 << QStringList{ busy, QStringLiteral("entry returned false") } << QStringList();
        }
        // Here the call comes from the constructor, before components have been fetched, and so
        // another reason is expected than in the rows above. The installation asked for on the
        // command line must still succeed afterwards.
        for (const char *entry : { "runInstaller", "runPackageUpdater", "runOfflineGenerator" }) {
            QTest::addRow("%s before the fetch", entry) << inConstructor(
                "console.log(\"entry returned \" + installer." + QByteArray(entry) + "());")
                << 0 << QStringList{ unprepared, QStringLiteral("entry returned false") } << QStringList();
        }
        // A component tree exists by the time of this signal, yet the call is refused with the
        // same reason as before the fetch: a built tree alone does not count as prepared.
        QTest::newRow("runInstaller on the built tree") << onFirst("finishAllComponentsReset",
            "console.log(\"entry returned \" + installer.runInstaller());")
            << 0 << QStringList{ unprepared, QStringLiteral("entry returned false") } << QStringList();
        // The return value of the setters is not looked at; the message and the normal end of the
        // installation are the proof that the mode stayed as it was.
        for (const char *setter : { "setUninstaller", "setUpdater", "setPackageManager" }) {
            QTest::addRow("%s while a job runs", setter) << onFirst("installationStarted",
                "installer." + QByteArray(setter) + "();")
                << 0 << QStringList{ QStringLiteral("Cannot change the mode while a run is in progress.") }
                << QStringList();
        }
        // A canceled fetch is no empty one.
        QTest::newRow("interrupt on the built tree") << onFirst("finishAllComponentsReset",
            "installer.interrupt();") << 3 << QStringList() << QStringList{
            QStringLiteral("No components available"), QStringLiteral("Searching from additional repositories") };
    }

    // Whatever the script calls, the run that was asked for ends whole, with
    // its tool, its log and its operations stored once, or canceled with
    // nothing left; nothing goes to the default target.
    void scriptedRuns()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, exitCode);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, absent);

        // The row's name becomes a file name: "runInstaller before the fetch" gives
        // "runInstaller-before-the-fetch.qs" for the script and the same name without the suffix
        // for the target, so rows do not share files.
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '),
            QLatin1Char('-'));
        const QString scriptFile = path(name + QStringLiteral(".qs"));
        QFile file(scriptFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(script), script.size());
        // Closing writes out what is still buffered; the installer, a separate process, might
        // otherwise read an incomplete script.
        file.close();

        const QString root = path(name);
        // The script option stands before arguments(), because that list ends with the install
        // command and what follows it is taken as component names.
        const ProgramRun run = runProgram(installer(), QStringList{ QStringLiteral("--script"), scriptFile }
            + arguments(root) + QStringList{ QStringLiteral("org.tolvane.example") });
        QVERIFY(run.finished);
        QVERIFY2(run.exitStatus == QProcess::NormalExit && run.exitCode == exitCode, qPrintable(output(run)));
        for (const QString &text : std::as_const(shown))
            QVERIFY2(output(run).contains(text), qPrintable(output(run)));
        for (const QString &text : std::as_const(absent))
            QVERIFY2(!output(run).contains(text), qPrintable(output(run)));
        // Checked before the branch on the exit code, so it holds for canceled and completed runs
        // alike.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("home/CommandExample"))));

        // A canceled run must leave no target folder, which also means there is no tool, log or
        // data file to look at below.
        if (exitCode != 0) {
            QVERIFY(!QFileInfo::exists(root));
            return;
        }
        QVERIFY2(output(run).contains(QStringLiteral("Components installed successfully")), qPrintable(output(run)));
        QVERIFY(QFileInfo(root + QStringLiteral("/commandtool")).isExecutable());
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/commandtool.new")));
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/InstallationLog.txt")));
        // If a second run had slipped in and stored its operations again, the count would exceed
        // the reference; if the run had stopped halfway, it would fall short.
        QCOMPARE(storedOperations(root + QStringLiteral("/commandtool.dat")), m_operations);
        // Starting the installed tool shows that its data can be read back, which the existence of
        // the files alone does not prove.
        const ProgramRun list = runProgram(root + QStringLiteral("/commandtool"), { QStringLiteral("list") });
        QVERIFY2(list.exitCode == 0 && list.out.contains(QStringLiteral("name=\"org.tolvane.example\"")),
            qPrintable(output(list)));
    }

    void canceledRuns_data()
    {
        // The first column selects the way of canceling and also names the target folder; the
        // second is a text that the output must contain.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("shown");

        QTest::newRow("SIGINT during the catalogue download") << QStringLiteral("signal")
            << QStringLiteral("Received SIGINT, canceling.");
        QTest::newRow("error box answered Cancel") << QStringLiteral("box")
            << QStringLiteral("Installation aborted!");
    }

    // A cancel is final: what fails after it does not make it a failure.
    void canceledRuns()
    {
        QFETCH(QString, how);
        QFETCH(QString, shown);

        const QString root = path(QStringLiteral("canceled-") + how);
        QProcess run;
        // This runs in the child process before the installer is loaded. The core limit of zero
        // keeps a crash from leaving a core file. SIGINT is set back to its default because an
        // ignored signal stays ignored across exec, for example when the tests were started in the
        // background with SIGINT ignored.
        run.setChildProcessModifier([] {
            const rlimit noCore = { 0, 0 };
            setrlimit(RLIMIT_CORE, &noCore);
            signal(SIGINT, SIG_DFL);
        });
        KarvoTest::HttpTestServer server;
        if (how == QLatin1String("signal")) {
            // The route stalls partway through the real catalogue, so that the download is still
            // going on when the signal is sent. A quick answer would let the run get past the
            // moment this row is about.
            KarvoTest::HttpTestServer::Route stalled;
            stalled.body = KarvoTest::readFile(scRepository + QStringLiteral("/Updates.xml"));
            stalled.stallAfter = 10;
            stalled.stallCount = 100;
            server.setRoute("/repo/Updates.xml", stalled);
            run.start(installer(), { QStringLiteral("--cache-path"), root + QStringLiteral("-cache"),
                QStringLiteral("--set-temp-repository"), server.url(QStringLiteral("/repo")),
                QStringLiteral("--root"), root, QStringLiteral("--accept-licenses"),
                QStringLiteral("--confirm-command"), QStringLiteral("install") });
            // The second condition ends the wait early when the installer quits by itself; the
            // check after it then fails with the installer's error output instead of a mere
            // timeout.
            QTRY_VERIFY_WITH_TIMEOUT(server.hasRequested("/repo/Updates.xml")
                                     || run.state() == QProcess::NotRunning, 60000);
            QVERIFY2(run.state() == QProcess::Running, run.readAllStandardError().constData());
            QCOMPARE(::kill(pid_t(run.processId()), SIGINT), 0);
        } else {
            // No component is named after the install command: the failing one is marked as a
            // default in its package. The prepared answer picks Cancel in the error box, so nobody
            // has to be there to click.
            run.start(path(QStringLiteral("failing")), { QStringLiteral("--auto-answer"),
                QStringLiteral("installationErrorWithCancel=Cancel"), QStringLiteral("--set-temp-repository"),
                QUrl::fromLocalFile(path(QStringLiteral("repository-failing"))).toString(),
                QStringLiteral("--root"), root, QStringLiteral("--accept-licenses"),
                QStringLiteral("--confirm-command"), QStringLiteral("install") });
        }
        QVERIFY(run.waitForFinished(60000));

        // Both streams are joined, so the row need not know which of them carries the expected
        // text.
        const QString text = QString::fromLocal8Bit(run.readAllStandardOutput() + run.readAllStandardError());
        // Exit by the installer's own choice, not death by the signal. With the default action a
        // process hit by SIGINT would be reported as crashed, so this shows that the signal was
        // handled.
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QVERIFY2(text.contains(shown), qPrintable(text));
        QVERIFY2(run.exitCode() == 3, qPrintable(text));
        // The target must be gone in both cases, including anything that the steps before the
        // failing one had already put there.
        QVERIFY(!QFileInfo::exists(root));
    }

    void repositoryErrors_data()
    {
        QTest::addColumn<QStringList>("repositories");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("shown");

        // These are only addresses. The folder "missing" is not created by this class, while
        // "invalid" gets its catalogue in repositoryErrors, before the installer runs.
        const QString valid = QUrl::fromLocalFile(scRepository).toString();
        const QString missing = QUrl::fromLocalFile(path(QStringLiteral("missing"))).toString();
        const QString invalid = QUrl::fromLocalFile(path(QStringLiteral("invalid"))).toString();
        const QString invalidReason = QStringLiteral("Updates.xml contains invalid content: "
                                                     "ApplicationName element is missing.");
        // What a repository that cannot be read offers is unknown: the run
        // fails, unless another one offers what it asks for.
        QTest::newRow("missing folder") << QStringList{ missing } << 1 << QStringList{
            QStringLiteral("Cannot retrieve remote tree %1: Network error while downloading "
                           "'%1/Updates.xml").arg(missing), QStringLiteral("No such file or directory") };
        // Nothing is expected to listen on port 1 of the local machine, so the connection is
        // refused at once, without a network or a long timeout.
        QTest::newRow("unreachable address") << QStringList{ QStringLiteral("http://127.0.0.1:1/none") }
            << 1 << QStringList{ QStringLiteral("Cannot retrieve remote tree http://127.0.0.1:1/none: "
                "Network error while downloading 'http://127.0.0.1:1/none/Updates.xml"),
                QStringLiteral("Connection refused") };
        QTest::newRow("invalid catalogue") << QStringList{ invalid } << 1 << QStringList{
            QStringLiteral("Cannot retrieve remote tree %1: %2").arg(invalid, invalidReason) };
        // The same defect as in the row before, but with exit code 0: the valid repository offers
        // the requested component, so the broken one is reported and the installation still
        // completes.
        QTest::newRow("invalid catalogue beside a valid one") << QStringList{ invalid, valid } << 0
            << QStringList{ QStringLiteral("Cannot fetch a valid version of Updates.xml from repository "
                "\"%1\": \"%2\"").arg(invalid, invalidReason),
                QStringLiteral("Components installed successfully") };
    }

    // The reason a repository fails names the repository, also when another
    // one serves the run.
    void repositoryErrors()
    {
        QFETCH(QStringList, repositories);
        QFETCH(int, exitCode);
        QFETCH(QStringList, shown);

        // Written anew for each row with the same content, so the rows do not depend on their
        // order. The catalogue is well-formed XML with an ApplicationVersion but no
        // ApplicationName, which is the reason the rows expect to read.
        QDir().mkpath(path(QStringLiteral("invalid")));
        QFile catalogue(path(QStringLiteral("invalid/Updates.xml")));
        QVERIFY(catalogue.open(QIODevice::WriteOnly));
        catalogue.write("<Updates><ApplicationVersion>1.0.0</ApplicationVersion><PackageUpdate><Name>other"
                        "</Name><Version>1.0.0</Version><ReleaseDate>2026-01-01</ReleaseDate></PackageUpdate>"
                        "</Updates>\n");
        catalogue.close();

        const QString root = path(QStringLiteral("failed-") + QString::fromLatin1(QTest::currentDataTag())
            .replace(QLatin1Char(' '), QLatin1Char('-')));
        // The cache folder is named after the row as well, so a catalogue fetched by one row
        // cannot stand in for a repository that fails in another. Several repositories are passed
        // as one value, separated by commas.
        const ProgramRun run = runProgram(installer(), { QStringLiteral("--cache-path"),
            root + QStringLiteral("-cache"), QStringLiteral("--set-temp-repository"),
            repositories.join(QLatin1Char(',')), QStringLiteral("--root"), root,
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"), QStringLiteral("install"),
            QStringLiteral("org.tolvane.example") });
        QVERIFY(run.finished);
        for (const QString &text : std::as_const(shown))
            QVERIFY2(output(run).contains(text), qPrintable(output(run)));
        // This text would appear if the message were put together with an empty repository
        // address.
        QVERIFY2(!output(run).contains(QStringLiteral("Cannot retrieve remote tree .")), qPrintable(output(run)));
        QCOMPARE(run.exitCode, exitCode);
        // Compares two truth values, so it works both ways: a successful run must have installed
        // its tool, and a failed one must not have.
        QCOMPARE(QFileInfo::exists(root + QStringLiteral("/commandtool")), exitCode == 0);
    }

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString installer() const { return path(QStringLiteral("installer")); }

    // Installs from the example's repository into root; the names follow.
    static QStringList arguments(const QString &root)
    {
        return { QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(scRepository).toString(),
            QStringLiteral("--root"), root, QStringLiteral("--accept-licenses"),
            QStringLiteral("--confirm-command"), QStringLiteral("install") };
    }

    // Holds the installers, repositories, scripts and targets of the whole class; it is removed
    // with the test object.
    QTemporaryDir m_dir;
    QString m_home;
    // Set once by initTestCase from the reference installation and only read afterwards.
    int m_operations = 0;
};

KARVO_TEST(tst_RunEndings)

#include "tst_runendings.moc"
