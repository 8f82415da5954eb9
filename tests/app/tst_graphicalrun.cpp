/*
 * Starts installers with a graphical interface as separate programs and checks how they end: by
 * exit code, by message and by what they leave. initTestCase builds an installer around the probe,
 * copies the example's installer and installs the example with it, which also gives the
 * maintenance tool that controlScript starts. It points HOME into m_dir for the programs started
 * later, and cleanupTestCase puts the old value back. The last two tests set the display variables
 * themselves, so that the interface cannot start or waits without end.
 */
#include "fixturefiles.h"
#include "testregistry.h"
#include "tolvanerun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <cstring>
#include <memory>

namespace {

const QString scExample = QStringLiteral(TOLVANE_TEST_SOURCE_DIR "/../example");

} // namespace

// Graphical runs on the offscreen platform: a probe made an installer, and the
// example product's installer and maintenance tool driven by control scripts.
class tst_GraphicalRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Kept before the first check, so that cleanupTestCase has the right value to put back
        // even if a check ends this method early.
        m_home = qEnvironmentVariable("HOME");
        QVERIFY(m_dir.isValid());
        const QString config = m_dir.filePath(QStringLiteral("config.xml"));
        QVERIFY(KarvoTest::writeFile(config, "<?xml version=\"1.0\"?>\n<Installer><Name>Wizard Probe</Name>"
            "<Version>1.0.0</Version><TargetDir>@HomeDir@/WizardProbe</TargetDir></Installer>\n"));
        // The third argument is the builder's installer template. Giving the probe there makes
        // "wizardprobe" an installer that runs the probe's code with the configuration written
        // above.
        const ProgramRun build = runProgram(QStringLiteral(TOLVANE_BINARY_DIR "/example/examplebuilder"),
            { config, scExample + QStringLiteral("/packages"),
              QStringLiteral(TOLVANE_BINARY_DIR "/tests/app/wizardprobe/wizardprobe"),
              m_dir.filePath(QStringLiteral("repository")), m_dir.filePath(QStringLiteral("wizardprobe")) });
        QVERIFY2(build.finished && build.exitCode == 0, qPrintable(build.out + build.err));

        QVERIFY(QFile::copy(QStringLiteral(TOLVANE_BINARY_DIR "/example/tolvane-example-installer"),
            m_dir.filePath(QStringLiteral("wizard-example"))));
        QFile installer(m_dir.filePath(QStringLiteral("wizard-example")));
        // Adds the owner's right to execute to the permissions the copy already has, since the
        // tests start the copy directly.
        QVERIFY(installer.setPermissions(installer.permissions() | QFileDevice::ExeOwner));

        // Child processes inherit this, so the installation and the later runs keep what they
        // store under the home directory inside m_dir. It has to come before the installation
        // below.
        qputenv("HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
        // The installation runs without a window or a question: the licences and the command are
        // accepted by options, and the packages come from a local repository. Its result,
        // "installed/maintenancetool", is a program that rows of controlScript depend on.
        const ProgramRun install = runProgram(installer.fileName(),
            { QStringLiteral("--set-temp-repository"),
              QUrl::fromLocalFile(QStringLiteral(TOLVANE_BINARY_DIR "/example/repository")).toString(),
              QStringLiteral("--root"), m_dir.filePath(QStringLiteral("installed")), QStringLiteral("--accept-licenses"),
              QStringLiteral("--confirm-command"), QStringLiteral("install"), QStringLiteral("org.tolvane.example") });
        QVERIFY2(install.finished && install.exitCode == 0, qPrintable(install.out + install.err));
    }

    void cleanupTestCase()
    {
        qputenv("HOME", QFile::encodeName(m_home));
    }

    // Exit code 1 stands for a run that could not start, with no window expected, and 3 for a
    // wizard that was shown and closed before it had installed anything.
    void probe_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("outLine");

        const QStringList wizard { QStringLiteral("shown: InstallerGui") };
        QTest::newRow("installer as updater") << QStringList { QStringLiteral("--start-updater") } << 1
            << QStringList()
            << QStringLiteral("UnableToStart : Unable to start installer : Cannot start installer binary as updater.");
        QTest::newRow("plain run") << QStringList() << 3 << wizard
            << QStringLiteral("virtual components italic: false");
        QTest::newRow("virtual components shown") << QStringList { QStringLiteral("--show-virtual-components") }
            << 3 << wizard << QStringLiteral("virtual components italic: true");
    }

    // The probe answers "UnableToStart", lists the windows it shows and
    // closes its wizard without a question once the event loop runs; its
    // log goes to standard output.
    void probe()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, shown);
        QFETCH(QString, outLine);

        const ProgramRun run = runProgram(m_dir.filePath(QStringLiteral("wizardprobe")), arguments);
        QVERIFY(run.finished);
        const QStringList lines = outputLines(run.out);
        // The lines are compared as a complete list, so a window too many fails the test just as a
        // missing one does. The other log lines may vary, and the expected one is searched for
        // anywhere in the output.
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^shown: "))), shown);
        QVERIFY2(run.out.contains(outLine), qPrintable(run.out));
        QCOMPARE(run.exitCode, exitCode);
    }

    void controlScript_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("errText");

        const QString installer = QStringLiteral("wizard-example");
        // The answer is registered before the click because the click raises the question. In the
        // other order, the message box would wait for a user who is not there.
        const QByteArray cancel("function Controller() {\n"
            "    installer.setMessageBoxAutomaticAnswer(\"cancelInstallation\", QMessageBox.Yes);\n"
            "    gui.clickButton(buttons.CancelButton);\n"
            "}\n");
        QTest::newRow("cancel answered yes") << installer << cancel << 3 << QString();
        QTest::newRow("maintenance tool, cancel answered yes")
            << QStringLiteral("installed/maintenancetool") << cancel << 3 << QString();
        // Closed by the callback that the wizard's start runs.
        const QByteArray rejectAtStart("function Controller() {}\n"
            "Controller.prototype.IntroductionPageCallback = function() {\n"
            "    gui.rejectWithoutPrompt();\n"
            "}\n");
        // The answer is set in the constructor, and the cancelling waits for the introduction
        // page. Rejecting without a prompt, as in the script above, needs no answer.
        const QByteArray cancelAtStart("function Controller() {\n"
            "    installer.setMessageBoxAutomaticAnswer(\"cancelInstallation\", QMessageBox.Yes);\n"
            "}\n"
            "Controller.prototype.IntroductionPageCallback = function() {\n"
            "    gui.cancelButtonClicked();\n"
            "}\n");
        QTest::newRow("introduction page rejects") << installer << rejectAtStart << 3 << QString();
        QTest::newRow("introduction page cancels") << installer << cancelAtStart << 3 << QString();
        QTest::newRow("maintenance tool, introduction page rejects")
            << QStringLiteral("installed/maintenancetool") << rejectAtStart << 3 << QString();
        // An error thrown by the constructor ends the run with 1 and not 3: the script failed, and
        // nobody cancelled. The message must reach standard error.
        QTest::newRow("throws while loading") << installer << QByteArray(
            "function Controller() {\n"
            "    throw new Error(\"The controller refuses to start.\");\n"
            "}\n") << 1 << QStringLiteral("The controller refuses to start.");
    }

    void controlScript()
    {
        QFETCH(QString, program);
        QFETCH(QByteArray, script);
        QFETCH(int, exitCode);
        QFETCH(QString, errText);

        // Each row writes its script over the previous one at the same path, so a row must not
        // rely on an earlier script.
        const QString path = m_dir.filePath(QStringLiteral("controller.qs"));
        QVERIFY(KarvoTest::writeFile(path, script));
        const ProgramRun run = runProgram(m_dir.filePath(program), { QStringLiteral("--script"), path });
        QVERIFY(run.finished);
        if (!errText.isEmpty())
            QVERIFY2(run.err.contains(errText), qPrintable(run.err));
        QCOMPARE(run.exitCode, exitCode);
    }

    // Each row names one variable and a value that leads nowhere: an X display, a Wayland
    // compositor and a Qt platform plugin.
    void displayThatCannotStart_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");

        // A display number that no server holds.
        int number = 9000;
        // An X server for display N keeps a socket at /tmp/.X11-unix/XN and a lock at
        // /tmp/.XN-lock, so either file means that the number is taken. If 9000 is in use, 9001 is
        // tried next.
        while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))
               || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) {
            ++number;
        }
        QTest::newRow("display without a server") << "DISPLAY" << QStringLiteral(":%1").arg(number);
        // The process id keeps the name apart from that of another test run on the same machine.
        QTest::newRow("Wayland display without a compositor") << "WAYLAND_DISPLAY"
            << QStringLiteral("tolvane-no-compositor-%1").arg(QCoreApplication::applicationPid());
        QTest::newRow("platform that does not exist") << "QT_QPA_PLATFORM" << "nonesuch";
    }

    // The graphical interface cannot start: the run ends as it does
    // without a display, with its message and exit code 1, not by a signal.
    void displayThatCannotStart()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // All three are removed first, so that the row's variable alone decides. A platform or a
        // working display inherited from the test's environment would otherwise let the interface
        // start.
        for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
            environment.remove(QLatin1String(name));
        environment.insert(variable, value);
        const ProgramRun run = runProgram(m_dir.filePath(QStringLiteral("wizard-example")), {}, 60000, environment);
        QVERIFY(run.finished);
        // Qt aborts the process when it finds no usable platform plugin, which would show here as
        // a crash. A normal exit means that the program dealt with the missing display itself.
        QVERIFY2(run.exitStatus == QProcess::NormalExit, qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("Cannot start the graphical interface: no display is available.")),
            qPrintable(run.err));
        QCOMPARE(run.exitCode, 1);
    }

    void displayThatNeverAnswers_data()
    {
        QTest::addColumn<int>("signalNumber");

        // The abbreviation comes without its prefix, so SIGTERM gives "TERM" and the row is named
        // "SIGTERM". The test builds the expected message in the same way.
        for (const int signalNumber : { SIGTERM, SIGINT, SIGHUP })
            QTest::addRow("SIG%s", sigabbrev_np(signalNumber)) << signalNumber;
    }

    // A display server that takes the connection and never answers keeps
    // the toolkit waiting before the run's event loop exists: a signal then
    // ends the run at once as canceled, with nothing left behind.
    void displayThatNeverAnswers()
    {
        QFETCH(int, signalNumber);

        // Display N listens on TCP port 6000 + N.
        QTcpServer server;
        int number = 100;
        // Tries display 100 on port 6100 first and goes up to display 400 on port 6400, so that a
        // port in use does not fail the test. If none is free, the next check reports the server's
        // error.
        while (!server.listen(QHostAddress::LocalHost, quint16(6000 + number)) && number < 400)
            ++number;
        QVERIFY2(server.isListening(), qPrintable(server.errorString()));
        // Serves as the program's folder for temporary files. It starts empty, so whatever is in
        // it after the signal was left by the run.
        const QTemporaryDir temporary;
        QVERIFY(temporary.isValid());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : { "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY" })
            environment.remove(QLatin1String(name));
        // The host in front of the number makes the client connect over TCP to the server above,
        // and not through a local socket.
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral("127.0.0.1:%1").arg(number));
        environment.insert(QStringLiteral("TMPDIR"), temporary.path());
        QProcess run;
        run.setProcessEnvironment(environment);
        startAsFromShell(&run, m_dir.filePath(QStringLiteral("wizard-example")), {});
        // A check that fails leaves the method at once, so the guard ends a program that would
        // otherwise hang on the silent display. It is declared after the process and therefore
        // runs before the process object is destroyed.
        const auto killed = qScopeGuard([&run] {
            run.kill();
            run.waitForFinished();
        });
        QVERIFY2(server.waitForNewConnection(60000), qPrintable(run.readAllStandardError()));
        // The connection has to stay open until the end of the test: closing it would tell the
        // client that the display is gone, and it would stop waiting. The pointer is destroyed
        // before the server, which owns the socket as its parent, so the socket is deleted once.
        const std::unique_ptr<QTcpSocket> connection(server.nextPendingConnection());
        // Gives the program time to get from connecting to waiting for the answer. That it still
        // runs afterwards shows that the signal is what ends it.
        QTest::qWait(200);
        QCOMPARE(run.state(), QProcess::Running);
        QCOMPARE(::kill(pid_t(run.processId()), signalNumber), 0);
        QVERIFY2(run.waitForFinished(10000), "The run did not end within ten seconds of the signal.");

        const QString err = QString::fromLocal8Bit(run.readAllStandardError());
        // A signal that was not handled would end the process without a normal exit. Code 3 is the
        // one that a cancelled wizard gives in controlScript.
        QVERIFY2(run.exitStatus() == QProcess::NormalExit, qPrintable(err));
        QVERIFY2(run.exitCode() == 3, qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("Received SIG%1, canceling.").arg(QLatin1String(
            sigabbrev_np(signalNumber)))), qPrintable(err));
        // Hidden entries are listed too, as a leftover file whose name starts with a dot would
        // otherwise be missed.
        QCOMPARE(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

private:
    QTemporaryDir m_dir;
    QString m_home;
};

KARVO_TEST(tst_GraphicalRun)

#include "tst_graphicalrun.moc"
