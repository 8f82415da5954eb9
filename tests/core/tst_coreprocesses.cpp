/*
 * Runs real programs (/bin/sh, /bin/cat and copies of sleep) through PackageManagerCore to check
 * how it starts, finds, cancels and kills them. Most tests build a fresh core with the variables
 * they need, make one call, and compare the returned value, the captured log lines or a file the
 * child wrote. An embedded configuration is set up before the first test and dropped after the
 * last, because runProgram() takes its command line from there. Detached children are followed
 * through a file they rename into place, the others through their QProcess. The paths, shell
 * scripts and exit signals used make the tests depend on a Unix system.
 */
#include "embeddedconfig.h"
#include "fixturefiles.h"
#include "logcapture.h"
#include "sleepcopy.h"
#include "testcore.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using Karvo::PackageManagerCore;
using KarvoTest::EmbeddedConfig;
using KarvoTest::SleepCopy;

namespace {

// The captures are asked for this logging category alone. Several tests compare the whole list of
// its lines, so one more message logged there makes them fail.
const QString InstallLog = QStringLiteral("qvr.installer.installlog");

// A started copy of sleep that is stopped, if still running, at the end.
class Sleeper
{
public:
    // Returns false if the copy is unusable or the process does not start, so callers wrap it in
    // QVERIFY. The 60 seconds outlast every wait in these tests: a sleeper that ends early was
    // ended by something.
    bool start()
    {
        if (!m_copy.isValid())
            return false;
        m_process.start(m_copy.path(), { QStringLiteral("60") });
        return m_process.waitForStarted();
    }
    ~Sleeper()
    {
        // This also runs when a failed QVERIFY returns early from a test, so no sleeper is left
        // behind. On a process that has already ended, both calls do nothing.
        m_process.kill();
        m_process.waitForFinished();
    }

    const SleepCopy &copy() const { return m_copy; }
    QProcess &process() { return m_process; }

private:
    // Declared before the process, so it is destroyed after it: the executable's owner outlives
    // the program started from it.
    SleepCopy m_copy;
    QProcess m_process;
};

} // namespace

// QtTest runs the private slots as tests and finds the rows of a test by its name plus "_data", so
// the two must be renamed together. As the class is declared in a source file, the moc output has
// to be included at the end.
class tst_CoreProcesses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The two variables are left open here and filled by the core in runProgram(), so one
        // configuration serves both of its rows. With sh -c, the argument after the script becomes
        // $0, here the output path. The script writes to a ".part" file and renames it, so a file
        // seen under the final name is complete.
        m_config.reset(new EmbeddedConfig(KarvoTest::installerConfig(QStringLiteral(
            "<RunProgram>@RunShell@</RunProgram>\n"
            "<RunProgramArguments><Argument>-c</Argument>"
            "<Argument>pwd &gt; \"$0.part\" &amp;&amp; mv \"$0.part\" \"$0\"</Argument>"
            "<Argument>@RunOutput@</Argument></RunProgramArguments>\n"))));
        // A failure in initTestCase() makes QtTest skip the test functions, so none of them runs
        // without its configuration.
        QVERIFY2(m_config->isValid(), qPrintable(m_config->errorString()));
    }

    void cleanupTestCase()
    {
        m_config.reset();
    }

    void execute_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("stdIn");
        QTest::addColumn<QString>("stdInCodec");
        QTest::addColumn<QString>("stdOutCodec");
        // The program's output and its exit code, or an empty list when the call fails, as with a
        // missing program or an unknown codec.
        QTest::addColumn<QVariantList>("result");

        const QString sh = QStringLiteral("/bin/sh");
        const QString cat = QStringLiteral("/bin/cat");
        const QString latin1 = QStringLiteral("latin1");
        // Builds the arguments for sh -c. Further arguments can be appended; the first of them is
        // $0 inside the script.
        const auto script = [](const char *text) { return QStringList { QStringLiteral("-c"), QLatin1String(text) }; };

        QTest::newRow("output and exit code") << sh << script("printf abc; exit 3") << QString()
                                              << latin1 << latin1 << QVariantList { QStringLiteral("abc"), 3 };
        QTest::newRow("missing program") << QStringLiteral("/nonexistent/program") << QStringList()
                                         << QString() << latin1 << latin1 << QVariantList();
        QTest::newRow("input comes back") << cat << QStringList() << QStringLiteral("typed\nlines")
                                          << latin1 << latin1 << QVariantList { QStringLiteral("typed\nlines"), 0 };
        // cat ends only when its input is closed. If the core left the input open when there is
        // nothing to send, this row would hang instead of returning exit code 0.
        QTest::newRow("no input: closed at once") << cat << QStringList() << QString() << latin1 << latin1
                                                  << QVariantList { QString(), 0 };
        QTest::newRow("empty input") << cat << QStringList() << QStringLiteral("") << latin1 << latin1
                                     << QVariantList { QString(), 0 };
        // The shell's printf turns \351 into the single byte 0xE9, which is é in Latin-1. Alone it
        // is not valid UTF-8, so decoding it with another default would not give the expected
        // text.
        QTest::newRow("latin1 output by default") << sh << script("printf '\\351'") << QString()
                                                  << latin1 << latin1 << QVariantList { QStringLiteral("\u00e9"), 0 };
        // Encoded as UTF-8 the é travels as two bytes, C3 A9. If only one end used the named
        // codec, the text would come back changed.
        QTest::newRow("named codecs") << cat << QStringList() << QStringLiteral("\u00e9")
                                      << QStringLiteral("UTF-8") << QStringLiteral("UTF-8")
                                      << QVariantList { QStringLiteral("\u00e9"), 0 };
        QTest::newRow("unknown input codec") << cat << QStringList() << QStringLiteral("typed")
                                             << QStringLiteral("no-such-codec") << latin1 << QVariantList();
        // Covers replacement in the program, the arguments and the input at once: cat copies the
        // input "hello-", then printf adds $0, which is "hello", giving "hello-hello".
        QTest::newRow("variables replaced") << QStringLiteral("@Shell@")
                                            << script("cat; printf %s \"$0\"") + QStringList { QStringLiteral("@Word@") }
                                            << QStringLiteral("@Word@-") << latin1 << latin1
                                            << QVariantList { QStringLiteral("hello-hello"), 0 };
    }

    void execute()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, stdIn);
        QFETCH(QString, stdInCodec);
        QFETCH(QString, stdOutCodec);

        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
            { { QStringLiteral("Shell"), QStringLiteral("/bin/sh") },
              { QStringLiteral("Word"), QStringLiteral("hello") } });
        // QTEST compares the returned list with the row's "result" column, so that column is not
        // fetched above.
        QTEST(core->execute(program, arguments, stdIn, stdInCodec, stdOutCodec), "result");
    }

    // Scripts reach the shorter forms, which pass the defaults.
    void scriptForms()
    {
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {});
        QVariantList result;
        // The method is looked up at run time by its name and exactly these argument types.
        // Dropping the two-argument form, or making it no longer invokable, shows up here and not
        // when compiling. The é in the result also shows that output is read as Latin-1 by
        // default.
        QVERIFY(QMetaObject::invokeMethod(core.get(), "execute", Q_RETURN_ARG(QVariantList, result),
            Q_ARG(QString, QStringLiteral("/bin/sh")),
            Q_ARG(QStringList, QStringList({ QStringLiteral("-c"), QStringLiteral("printf '\\351'; exit 2") }))));
        QCOMPARE(result, QVariantList({ QStringLiteral("\u00e9"), 2 }));

        bool killed = false;
        QVERIFY(QMetaObject::invokeMethod(core.get(), "killProcess", Q_RETURN_ARG(bool, killed),
            Q_ARG(QString, QStringLiteral("/nonexistent/program"))));
        // Having nothing to kill counts as success.
        QVERIFY(killed);
    }

    // An unknown output codec gives an empty result, but only once the program has run: the file
    // is written after a pause of 0.2 seconds and is there as soon as execute() returns.
    void unknownOutputCodecAfterTheEnd()
    {
        QTemporaryDir dir;
        const QString done = dir.filePath(QStringLiteral("done"));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {});
        const QVariantList result = core->execute(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("sleep 0.2; printf x > \"$0\""), done },
            QString(), QStringLiteral("latin1"), QStringLiteral("no-such-codec"));
        QCOMPARE(result, QVariantList());
        QVERIFY(QFile::exists(done));
    }

    // Events are handled while the program runs; a cancel among them ends it.
    void executeCanceled()
    {
        const SleepCopy sleep;
        QVERIFY(sleep.isValid());
        auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {});
        // The timer fires only if events are handled inside execute(). A call that merely blocked
        // would return after the full 60 seconds and miss the limit below.
        QTimer::singleShot(300, core.get(), &PackageManagerCore::setCanceled);

        QElapsedTimer timer;
        timer.start();
        const QVariantList result = core->execute(sleep.path(), { QStringLiteral("60") });
        QCOMPARE(result, QVariantList());
        // Half of the sleep's 60 seconds: early enough to prove the cancel worked, late enough for
        // a slow machine.
        QVERIFY(timer.elapsed() < 30000);
        // The program must really be gone, not just no longer waited for.
        QVERIFY(!core->isProcessRunning(sleep.path()));
    }

    void killProcess_data()
    {
        QTest::addColumn<QString>("form");

        // PATH is the copy's path without its leading slash, NAME its file name.
        QTest::newRow("doubled slashes") << QStringLiteral("//PATH");
        QTest::newRow("dot components") << QStringLiteral("/./PATH/./");
        // The leading backslash also tells killProcess() to turn the slashes inside the path into
        // backslashes.
        QTest::newRow("backslashes") << QStringLiteral("\\PATH");
        QTest::newRow("variable") << QStringLiteral("@SleepDir@/NAME");
    }

    void killProcess()
    {
        QFETCH(QString, form);
        Sleeper sleeper;
        QVERIFY(sleeper.start());
        const SleepCopy &sleep = sleeper.copy();

        // The forms bring their own leading slash. For a copy at /tmp/d/s, PATH becomes "tmp/d/s",
        // so the first row asks for "//tmp/d/s" and the second for "/./tmp/d/s/./".
        QString path = sleep.path().mid(1);
        if (form.startsWith(QLatin1Char('\\')))
            path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        path = QString(form).replace(QLatin1String("PATH"), path).replace(QLatin1String("NAME"), sleep.fileName());

        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
            { { QStringLiteral("SleepDir"), QFileInfo(sleep.path()).path() } });
        // Read before the kill, because processId() returns 0 once the process has ended.
        const qint64 pid = sleeper.process().processId();
        KarvoTest::LogCapture capture;
        QVERIFY(core->killProcess(path, 5000));
        // The wait handled events: the end may have been seen already.
        QVERIFY(sleeper.process().state() == QProcess::NotRunning || sleeper.process().waitForFinished(5000));
        // On Unix QProcess reports a program ended by a signal as CrashExit, so the sleeper was
        // killed and did not finish by itself.
        QCOMPARE(sleeper.process().exitStatus(), QProcess::CrashExit);

        // Whatever form was passed in, the log shows the plain path, with variables replaced and
        // separators cleaned up.
        const QString quoted = QLatin1Char('"') + sleep.path() + QLatin1Char('"');
        QCOMPARE(capture.texts(QtDebugMsg, InstallLog), QStringList({
            QStringLiteral("try to kill process %1 (%2)").arg(quoted).arg(pid),
            quoted + QLatin1String(" killed!") }));
    }

    // Only a process whose executable is the path is looked at.
    void killProcessNoMatch_data()
    {
        QTest::addColumn<bool>("byFileName");
        QTest::newRow("unknown path") << false;
        QTest::newRow("bare file name") << true;
    }

    void killProcessNoMatch()
    {
        QFETCH(bool, byFileName);
        Sleeper sleeper;
        QVERIFY(sleeper.start());
        // isProcessRunning() accepts a bare file name, killProcess() does not: it needs the whole
        // path, so that a program of the same name elsewhere is spared.
        const QString path = byFileName ? sleeper.copy().fileName()
                                        : sleeper.copy().path() + QLatin1String(".other");

        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {});
        KarvoTest::LogCapture capture;
        // Returns true although nothing was killed; that the sleeper survived shows in its state
        // and in the empty log.
        QVERIFY(core->killProcess(path));
        QCOMPARE(capture.texts(QtDebugMsg, InstallLog), QStringList());
        QCOMPARE(sleeper.process().state(), QProcess::Running);
    }

    void isProcessRunning()
    {
        Sleeper sleeper;
        QVERIFY(sleeper.start());
        const SleepCopy &sleep = sleeper.copy();
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {});

        QVERIFY(core->isProcessRunning(sleep.path()));
        QVERIFY(core->isProcessRunning(sleep.fileName()));
        QVERIFY(core->isProcessRunning(sleep.baseName()));
        // Names are compared with regard to case.
        QVERIFY(!core->isProcessRunning(sleep.baseName().toUpper()));

        sleeper.process().kill();
        // Waiting collects the ended child, so it is no longer listed as a process when the next
        // line looks for it.
        QVERIFY(sleeper.process().waitForFinished());
        QVERIFY(!core->isProcessRunning(sleep.path()));
    }

    void engineIsProcessRunning_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("processName");
        QTest::addColumn<bool>("running");

        // A plain comparison would call two empty names equal. An empty name must match nothing,
        // not even a process without a name.
        QTest::newRow("empty name, nameless process") << QString() << QString() << false;
        QTest::newRow("empty name") << QString() << QStringLiteral("/opt/app/tool.bin") << false;
        QTest::newRow("path") << QStringLiteral("/opt/app/tool.bin") << QStringLiteral("/opt/app/tool.bin") << true;
        QTest::newRow("file name") << QStringLiteral("tool.bin") << QStringLiteral("/opt/app/tool.bin") << true;
        QTest::newRow("base name") << QStringLiteral("tool") << QStringLiteral("/opt/app/tool.bin") << true;
        QTest::newRow("other case") << QStringLiteral("Tool") << QStringLiteral("/opt/app/tool.bin") << false;
    }

    void engineIsProcessRunning()
    {
        QFETCH(QString, name);
        QFETCH(QString, processName);
        // The same matching rules on a made-up list, without starting anything. The process id
        // plays no part in the expected results.
        const QList<ZvUpdater::ProcessInfo> processes = { { 4242, processName } };
        QTEST(Karvo::PackageManagerCorePrivate::isProcessRunning(name, processes), "running");
        QVERIFY(!Karvo::PackageManagerCorePrivate::isProcessRunning(name, {}));
    }

    void executeDetached()
    {
        QTemporaryDir dir;
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
            { { QStringLiteral("Dir"), dir.path() } });
        // The script writes to a relative name and moves the file to an absolute one, so it
        // succeeds only if the variable is replaced in the working directory as well as in the
        // arguments.
        const QStringList arguments = { QStringLiteral("-c"),
            QStringLiteral("pwd > pwd.part && mv pwd.part \"$0\""), QStringLiteral("@Dir@/pwd") };

        KarvoTest::LogCapture capture;
        QVERIFY(core->executeDetached(QStringLiteral("/bin/sh"), arguments, QStringLiteral("@Dir@")));
        // A detached program is not waited for, so the file is polled for. It appears by a rename
        // and can be read at once.
        QTRY_VERIFY(QFile::exists(dir.filePath(QStringLiteral("pwd"))));
        QCOMPARE(KarvoTest::readFile(dir.filePath(QStringLiteral("pwd"))), dir.path().toLocal8Bit() + '\n');
        // One arg() call fills both "%1" places. The arguments are logged after replacement, with
        // quotes escaped as the debug stream does it.
        QCOMPARE(capture.texts(QtDebugMsg, InstallLog), QStringList(QStringLiteral(
            "run application as detached process: \"/bin/sh\" QList(\"-c\", "
            "\"pwd > pwd.part && mv pwd.part \\\"$0\\\"\", \"%1/pwd\") \"%1\"").arg(dir.path())));

        QVERIFY(!core->executeDetached(QStringLiteral("/nonexistent/program")));
    }

    void environmentVariable()
    {
        // The process id makes it unlikely that the variable is already set.
        const QByteArray name = "TOLVANE_CORE_TEST_" + QByteArray::number(QCoreApplication::applicationPid());
        // The bytes C3 A9 are é in UTF-8, so the comparison holds only where the environment is
        // decoded that way.
        qputenv(name.constData(), "caf\xc3\xa9");
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {});
        QCOMPARE(core->environmentVariable(QString::fromLatin1(name)), QStringLiteral("caf\u00e9"));
        qunsetenv(name.constData());
        QCOMPARE(core->environmentVariable(QString::fromLatin1(name)), QString());
        QCOMPARE(core->environmentVariable(QString()), QString());
    }

    // The configured program starts detached in the current directory; an
    // empty one starts nothing.
    void runProgram_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::newRow("configured") << true;
        QTest::newRow("emptied") << false;
    }

    void runProgram()
    {
        QFETCH(bool, configured);
        QTemporaryDir dir;
        const QString output = dir.filePath(QStringLiteral("pwd"));
        // These values fill the variables left open in the embedded configuration.
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
            { { QStringLiteral("RunShell"), QStringLiteral("/bin/sh") }, { QStringLiteral("RunOutput"), output } });
        // A value set on the core takes precedence over the configured program, and an empty one
        // means there is nothing to run.
        if (!configured)
            core->setValue(QStringLiteral("RunProgram"), QString());

        KarvoTest::LogCapture capture;
        core->runProgram();
        if (!configured) {
            QCOMPARE(capture.texts(QtDebugMsg, InstallLog), QStringList());
            // That something does not happen cannot be polled for, so the test gives a wrongly
            // started program 300 ms to leave its file.
            QTest::qWait(300);
            QVERIFY(!QFile::exists(output));
            return;
        }
        QCOMPARE(capture.texts(QtDebugMsg, InstallLog), QStringList(QStringLiteral(
            "starting \"/bin/sh\" QList(\"-c\", \"pwd > \\\"$0.part\\\" && mv \\\"$0.part\\\" \\\"$0\\\"\", \"%1\")")
            .arg(output)));
        QTRY_VERIFY(QFile::exists(output));
        // No working directory is configured, so the program reports the directory of the test
        // process itself.
        QCOMPARE(KarvoTest::readFile(output), QDir::currentPath().toLocal8Bit() + '\n');
    }

private:
    // Shared by the whole class, from initTestCase() to cleanupTestCase(); runProgram() relies on
    // it being there.
    std::unique_ptr<EmbeddedConfig> m_config;
};

KARVO_TEST(tst_CoreProcesses)
#include "tst_coreprocesses.moc"
