/*
 * Runs the example product's installer, installed tool and offline builds as real processes and
 * checks their exit codes, printed text and the files they leave. initTestCase builds one
 * installer, installs it and writes changed repositories, which later tests share below m_dir; the
 * folder "installed" must therefore stay at version 1.0.0, and tests that install something use
 * roots of their own. In the cancel tests a stalled download, a script or a console question holds
 * the run at a known point before the signal is sent. Exit code 3 means canceled, 1 failed.
 */
#include "../exampleinstaller.h"
#include "fixturefiles.h"
#include "httptestserver.h"
#include "pseudoterminal.h"
#include "sourcerepository.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <common/binaryfileutils.h>
#include <common/resourcecollectionmanager.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QResource>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <cstring>

namespace {

// In milliseconds, for whole runs and for reaching a held point. The console tests wait just 20000
// for the end after a cancel, so that a run still sitting at a question fails there.
constexpr int RunWait = 120000;

// The example's package folders, from this program's own source folder.
const QString scPackages = QStringLiteral(TOLVANE_TEST_SOURCE_DIR "/../../../example/packages");

// sigabbrev_np gives the name without its prefix: SIGTERM yields "TERM" and this "SIGTERM", the
// form expected in "Received SIGTERM, canceling". It returns null for a number that is no signal,
// such as the 0 in some rows, so those rows are handled apart before this is called.
QString signalName(int signalNumber)
{
    return QLatin1String("SIG") + QLatin1String(sigabbrev_np(signalNumber));
}

// Serves each file below the folder at the prefix followed by its path in
// the folder, as it is.
bool serveFolder(KarvoTest::HttpTestServer &server, const QString &folder, const QByteArray &prefix)
{
    return KarvoTest::serveFolder(server, folder, prefix, [](const QByteArray &, auto &) {});
}

// A route whose answer stops after its first bytes and never ends.
void stall(KarvoTest::HttpTestServer &server, const QString &folder, const QByteArray &prefix,
           const QString &file)
{
    // Call this after serveFolder: both set a route for the same path, and the stalled one has to
    // replace the plain one. The body is the file's real content, so the run receives a true
    // beginning and then waits; the file must be longer than the ten bytes let through, or there
    // is nothing to hold back.
    KarvoTest::HttpTestServer::Route stalled;
    stalled.body = KarvoTest::readFile(folder + QLatin1Char('/') + file);
    stalled.stallAfter = 10;
    stalled.stallCount = 100;
    server.setRoute(prefix + '/' + file.toUtf8(), stalled);
}

// A warning line without a text.
bool hasEmptyWarning(const QString &output)
{
    // Matches "Warning:" and "[12] Warning: " but not "[12] Warning: text". MultilineOption lets ^
    // and $ match at every line, not just at the ends of the whole output, and \s* also takes
    // trailing blanks or a carriage return.
    static const QRegularExpression empty(QStringLiteral("^(\\[\\d+\\] )?Warning:\\s*$"),
        QRegularExpression::MultilineOption);
    return empty.match(output).hasMatch();
}

// Starts the program as a shell starts it, with the environment's
// additions; what it prints goes to one channel.
void startRun(QProcess *process, const QString &program, const QStringList &arguments,
              const QProcessEnvironment &additions = QProcessEnvironment())
{
    // The environment is read at each start, so the run gets the HOME that initTestCase set. The
    // additions go in last and win over a variable of the same name.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(additions);
    process->setProcessEnvironment(environment);
    // Both channels arrive through readAll(), so the checks on the text cover errors and warnings
    // as well as normal output. The mode has to be set before the start.
    process->setProcessChannelMode(QProcess::MergedChannels);
    startAsFromShell(process, program, arguments);
    // With its input closed, a run that asks something meets the end of input instead of waiting
    // for an answer. The licence rows of failedOfflineBuild rely on this.
    process->closeWriteChannel();
}

// Waits until held() is true while the run goes on; what the run printed
// so far is added to output.
template<typename Held>
bool waitUntilHeld(QProcess *process, Held held, QString *output)
{
    // qWaitFor processes events between its tries, which lets the state of the process change. The
    // wait also stops when the run ends, so a run that fails early does not use up the whole time;
    // held() and the state are then tested again, because such an end must give false. Its output
    // is still collected, and callers show it as the failure message.
    const bool reached = QTest::qWaitFor([&] {
        return held() || process->state() == QProcess::NotRunning;
    }, RunWait) && held() && process->state() == QProcess::Running;
    *output += QString::fromLocal8Bit(process->readAll());
    return reached;
}

// Where no one listens.
const QString scUnreachable = QStringLiteral("http://127.0.0.1:1/none");

// What a run says when it takes nothing found for an answer.
const QStringList scNothingFound{ QStringLiteral("No components available"), QStringLiteral("No updates available"),
    QStringLiteral("There are currently no updates available"), QStringLiteral("No matching packages found") };

// What the output says of the texts, one per line.
QString saidOf(const QString &output, const QStringList &texts)
{
    // An empty result means that none of the texts occurs. Callers test for that and print the
    // result otherwise, so a failure names the texts that should not be there. The search is for
    // exact substrings, upper and lower case included.
    QStringList said;
    for (const QString &text : texts) {
        if (output.contains(text))
            said.append(text);
    }
    return said.join(QLatin1Char('\n'));
}

// The files of the installer's embedded configuration folder.
QStringList embeddedConfigFiles(const QString &installer)
{
    // Reads the list out of the finished program instead of the folder it was built from: the
    // metadata resource is taken from the binary, registered as a Qt resource and listed as a
    // folder.
    QFile file(installer);
    // An error comes back as the single entry of the list, so the caller's comparison fails and
    // shows the reason.
    if (!file.open(QIODevice::ReadOnly))
        return { file.errorString() };
    Karvo::ResourceCollectionManager manager;
    Karvo::BinaryContent::readBinaryContent(&file, nullptr, &manager, nullptr,
        Karvo::BinaryContent::BinaryContentCookie);
    // value(0) gives a null pointer when the collection is missing or empty, which the next test
    // catches; indexing with [0] would not allow that.
    const QSharedPointer<Karvo::Resource> metadata = manager.collectionByName(Karvo::MetaResourcesName)
        .resources().value(0);
    if (!metadata || !metadata->open())
        return { QStringLiteral("no metadata") };
    // registerResource keeps pointing at this memory and makes no copy, so rcc has to live until
    // the data is unregistered below.
    const QByteArray rcc = metadata->readAll();
    const auto *data = reinterpret_cast<const uchar *>(rcc.constData());
    // A root of its own keeps the embedded files apart from resources the test program may have
    // itself: the folder becomes ":/embedded/installer-config".
    const QString root = QStringLiteral("/embedded");
    QResource::registerResource(data, root);
    // QDir sorts by name, ignoring case, unless told otherwise. The expected list in
    // offlineBuildOfConfigurationFiles is written in that order.
    const QStringList files = QDir(QLatin1Char(':') + root + QStringLiteral("/installer-config"))
        .entryList(QDir::Files);
    // Has to come before the return, which frees rcc. The names in files are strings of their own
    // and stay valid. The function can then be called again with the same root, as the test does
    // for the second installer.
    QResource::unregisterResource(data, root);
    return files;
}

} // namespace

// Checks for updates and offline builds of the example product: a cancel
// ends them as canceled whenever it comes, a failure says why in words, and
// an offline build that makes nothing leaves nothing.
class tst_CommandEndings : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests and makes what they share: the installer "product", the
    // installation in "installed", and the repositories "repository-2" and "repository-licensed".
    // A failure here keeps the tests from running, since Qt Test skips them when initTestCase
    // fails.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The old value has to be read before the next line replaces it; cleanupTestCase puts it
        // back. Programs started from here on inherit a home folder inside m_dir and so do not
        // work in the user's own.
        m_home = qEnvironmentVariable("HOME");
        qputenv("HOME", path(QStringLiteral("home")).toLocal8Bit());
        // Comes before the installation, which runs this installer, and before most tests, which
        // start it again or use the tool it installs.
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("product"), exampleConfig(), scPackages));
        const ProgramRun install = installExample(path(QStringLiteral("product")), installed());
        QVERIFY2(install.exitCode == 0, qPrintable(output(install)));

        // Version 2.0.0 of the application, whose script holds the
        // comparison of versions while the test asks it to.
        QCOMPARE(writeVariant(QStringLiteral("2"), "<Version>2.0.0</Version>",
            { { QStringLiteral("org.tolvane.example/meta/installscript.qs"),
                "function Component() {\n"
                "    var held = installer.environmentVariable(\"TOLVANE_TEST_HELD\");\n"
                "    if (held != \"\") {\n"
                "        installer.execute(\"/bin/sh\", [\"-c\", \"touch \\\"$0\\\"; \"\n"
                "            + \"while [ ! -e \\\"$1\\\" ]; do sleep 0.05; done\", held,\n"
                "            installer.environmentVariable(\"TOLVANE_TEST_RESUME\")]);\n"
                "    }\n"
                "}\n" } }), QString());
        // The application under a licence.
        QCOMPARE(writeVariant(QStringLiteral("licensed"), "<Version>1.0.0</Version><Licenses><License "
            "name=\"Terms\" file=\"terms.txt\"/></Licenses>", { { QStringLiteral("org.tolvane.example/meta/terms.txt"),
            "The terms.\n" } }),
            QString());
    }

    // The environment belongs to the whole process, so without this a later part of the same
    // program would keep a HOME in a folder that goes away with m_dir.
    void cleanupTestCase()
    {
        qputenv("HOME", m_home.toLocal8Bit());
    }

    // heldAt selects the moment: empty for a run that is left alone, a path below the repository
    // for a download that stalls, or "comparison" for the script that waits. A path is told from
    // "comparison" by its dot, so a new moment that is not a file must have a name without one.
    void canceledCheck_data()
    {
        QTest::addColumn<QString>("heldAt");
        QTest::addColumn<int>("signalNumber");

        // The counterpart of the other rows: it shows that this repository does lead to a listed
        // update, so the missing list after a cancel means something. Its signal number is not
        // used.
        QTest::newRow("not canceled") << QString() << 0;
        QTest::newRow("catalogue download, SIGINT") << QStringLiteral("Updates.xml") << int(SIGINT);
        QTest::newRow("catalogue download, SIGTERM") << QStringLiteral("Updates.xml") << int(SIGTERM);
        QTest::newRow("metadata download, SIGHUP") << QStringLiteral("org.tolvane.example/2.0.0meta.7z")
                                                   << int(SIGHUP);
        QTest::newRow("comparison, SIGINT") << QStringLiteral("comparison") << int(SIGINT);
        QTest::newRow("comparison, SIGTERM") << QStringLiteral("comparison") << int(SIGTERM);
    }

    // A check for updates held at each of its moments and then signaled
    // ends as canceled, exit code 3, every time, without a list; left alone
    // it lists the update.
    void canceledCheck()
    {
        QFETCH(QString, heldAt);
        QFETCH(int, signalNumber);

        const QString repository = path(QStringLiteral("repository-2"));
        // The server and the scratch folder are declared before the process, so the process is
        // destroyed first and does not outlive what it uses, even when a check returns early.
        KarvoTest::HttpTestServer server;
        QVERIFY(serveFolder(server, repository, "/repo"));
        // The X's are replaced by random letters, so each row gets a new folder, and the files
        // "held" and "resume" of one row cannot be taken for those of another.
        const QTemporaryDir scratch(path(QStringLiteral("check-XXXXXX")));
        const QString held = scratch.filePath(QStringLiteral("held"));
        QProcessEnvironment additions;
        // With these variables the script of version 2.0.0 creates the file "held" and loops until
        // "resume" exists. In the other rows they are not added, the script reads an empty value
        // and does nothing.
        if (heldAt == QLatin1String("comparison")) {
            additions.insert(QStringLiteral("TOLVANE_TEST_HELD"), held);
            additions.insert(QStringLiteral("TOLVANE_TEST_RESUME"), scratch.filePath(QStringLiteral("resume")));
        } else if (!heldAt.isEmpty()) {
            stall(server, repository, "/repo", heldAt);
        }

        // A cache of its own for each row: with a shared one the metadata might be there already,
        // and the download to be held might not be requested.
        const QString cache = scratch.filePath(QStringLiteral("cache"));
        QProcess run;
        startRun(&run, installed() + QStringLiteral("/commandtool"), { QStringLiteral("--cache-path"),
            cache, QStringLiteral("--set-temp-repository"), server.url(QStringLiteral("/repo")),
            QStringLiteral("check-updates") }, additions);
        // A script's program that the cancel did not end goes on here.
        const auto resume = qScopeGuard([&scratch] {
            // Runs when the test function is left, also through a failing check. The guard is
            // declared after the process and so acts before the process is destroyed: a shell
            // still looping in the script finds the file and ends.
            KarvoTest::writeFile(scratch.filePath(QStringLiteral("resume")));
        });
        QString text;
        if (!heldAt.isEmpty()) {
            // True for "Updates.xml" and "org.tolvane.example/2.0.0meta.7z", where the request at
            // the server shows that the moment is reached; false for "comparison", where the file
            // made by the script's shell shows it.
            const bool served = heldAt.contains(QLatin1Char('.'));
            QVERIFY2(waitUntilHeld(&run, [&] {
                return served ? server.hasRequested("/repo/" + heldAt.toUtf8()) : QFileInfo::exists(held);
            }, &text), qPrintable(text));
            // With a positive process id kill() reaches that one process and not its children, so
            // the script's shell gets no signal from the test. The result 0 shows that the process
            // still existed.
            QCOMPARE(::kill(pid_t(run.processId()), signalNumber), 0);
            // The cancel ends the run by itself, a script's program too.
            QVERIFY2(QTest::qWaitFor([&] {
                // Reading on each try gathers the output so far, so a wait that fails can show it.
                // The resume file does not exist yet, so a shell in the script's loop has not been
                // let go by the test.
                text += QString::fromLocal8Bit(run.readAll());
                return run.state() == QProcess::NotRunning;
            }, RunWait), qPrintable(text));
        }
        // The row without a hold does its waiting here. In the others the run has ended already,
        // and this gives the exit code and adds what is left of the output.
        const int exitCode = finishProgram(&run, &text, RunWait);

        // The beginning of the element is enough; whatever further attributes follow do not matter
        // to the test.
        const bool updateListed = text.contains(QStringLiteral("<update name=\"Example application\" "
                                                               "version=\"2.0.0\""));
        if (heldAt.isEmpty()) {
            QVERIFY2(exitCode == 0 && updateListed, qPrintable(text));
        } else {
            QVERIFY2(exitCode == 3, qPrintable(QStringLiteral("exit code %1: %2").arg(exitCode).arg(text)));
            QVERIFY2(text.contains(QStringLiteral("Received %1, canceling").arg(signalName(signalNumber))),
                qPrintable(text));
            QVERIFY2(!updateListed, qPrintable(text));
        }
        QVERIFY2(!hasEmptyWarning(text), qPrintable(text));
        // Checked in every row: a run ended by the default action of a signal would get no chance
        // to remove its lock, while one that cancels in order does.
        QVERIFY(!QFileInfo::exists(cache + QStringLiteral("/cache.lock")));
    }

    // tool "offline" makes the test install from an offline installer first; with another value
    // the shared installation is used. said is searched as a substring and may stop before the end
    // of the message, as in the first row, which leaves out the network error's own reason.
    void failedCheckSaysWhy_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");

        // Nothing is expected to listen on port 1 of the local machine, so the connection is
        // refused at once and the row needs no timeout and no outside network.
        QTest::newRow("unreachable repository") << QStringLiteral("online") << QStringList{
            QStringLiteral("--set-temp-repository"), QStringLiteral("http://127.0.0.1:1/none") }
            << QStringLiteral("Cannot retrieve remote tree http://127.0.0.1:1/none: Network error while "
                              "downloading 'http://127.0.0.1:1/none/Updates.xml");
        // No repository is given on the command line, and an installation from an offline
        // installer has no source of its own, so the check has nowhere to look.
        QTest::newRow("tool installed offline") << QStringLiteral("offline") << QStringList()
            << QStringLiteral("Cannot retrieve remote tree: No package sources set for this application.");
    }

    // A check for updates that cannot reach a repository says why, once, and
    // no warning goes without its text.
    void failedCheckSaysWhy()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);

        QString root = installed();
        // The offline installation goes into a folder of its own, since the shared one knows a
        // repository and would not give this error. createOfflineInstaller builds
        // "product-offline" just once.
        if (tool == QLatin1String("offline")) {
            root = path(QStringLiteral("installed-offline"));
            QVERIFY(createOfflineInstaller(path(QStringLiteral("offline"))));
            const ProgramRun install = runProgram(path(QStringLiteral("offline/product-offline")), {
                QStringLiteral("--root"), root, QStringLiteral("--accept-licenses"),
                QStringLiteral("--confirm-command"), QStringLiteral("install"), QStringLiteral("org.tolvane.example") },
                RunWait);
            QVERIFY2(install.exitCode == 0, qPrintable(output(install)));
        }

        const ProgramRun run = runProgram(root + QStringLiteral("/commandtool"),
            arguments + QStringList{ QStringLiteral("check-updates") }, RunWait);
        // finished is tested along with the code, so that a run that was stopped or hung is not
        // taken for one that failed in order.
        QVERIFY2(run.finished && run.exitCode == 1, qPrintable(output(run)));
        // Exactly one occurrence: none would leave the user without a reason, and two would mean
        // that the same error is reported at two levels.
        QVERIFY2(output(run).count(said) == 1, qPrintable(output(run)));
        QVERIFY2(!hasEmptyWarning(output(run)), qPrintable(output(run)));
    }

    // The loops give six rows, two kinds of second question by three ways to cancel, with names
    // such as "line, SIGTERM" and "box, hang-up". The three rows after them move the script to
    // later moments of the run.
    void questionAfterCancel_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("signalNumber"); // SIGINT comes from the keyboard; 0: the terminal closes
        // The script runs once the selection is calculated, just before the
        // run asks for its confirmation, or starts with it given.
        QTest::addColumn<bool>("postLoad");
        QTest::addColumn<bool>("confirmed");

        for (const QString &second : { QStringLiteral("line"), QStringLiteral("box") }) {
            for (const int signalNumber : { SIGINT, SIGTERM, 0 }) {
                // addRow formats the name right away, so the temporary strings behind qPrintable
                // live long enough. The test for 0 comes first because signalName has no name for
                // it.
                QTest::addRow("%s, %s", qPrintable(second),
                    signalNumber == 0 ? "hang-up" : qPrintable(signalName(signalNumber)))
                    << second << signalNumber << false << false;
            }
        }
        QTest::newRow("box, before the confirmation, SIGINT") << QStringLiteral("box") << int(SIGINT) << true << false;
        QTest::newRow("line, before the confirmation, SIGTERM") << QStringLiteral("line") << int(SIGTERM)
                                                                << true << false;
        // With the confirmation given on the command line, no later question of the run itself
        // could stop it, so the cancel at the script's question has to be kept in mind until the
        // installation would begin.
        QTest::newRow("line, before the run, SIGINT") << QStringLiteral("line") << int(SIGINT) << true << true;
    }

    // A component's script asks a question on the console and then another.
    // A cancel at the first answers the second, and the run's confirmation,
    // as canceled at once, without showing them: the run ends canceled
    // within seconds, with no target and nothing left in the temporary
    // folder.
    void questionAfterCancel()
    {
        QFETCH(QString, second);
        QFETCH(int, signalNumber);
        QFETCH(bool, postLoad);
        QFETCH(bool, confirmed);

        const QString variant = postLoad ? QStringLiteral("questions-late") : QStringLiteral("questions");
        // Rows with the same postLoad value share one repository, written by the first of them.
        // This works because the script picks its second question at run time from
        // TOLVANE_TEST_SECOND.
        if (!QFileInfo::exists(path(QStringLiteral("repository-") + variant))) {
            // The late variant brings its own Script element, and writeVariant then drops the
            // example's. The early one keeps the example's element, which names the same file, and
            // just replaces what is in that file.
            QCOMPARE(writeVariant(variant, postLoad ? "<Version>1.0.0</Version><Script postLoad=\"true\">installscript.qs</Script>"
                                                    : "<Version>1.0.0</Version>",
                { { QStringLiteral("org.tolvane.example/meta/installscript.qs"),
                    "function Component() {\n"
                    "    installer.readConsoleLine(\"question one\");\n"
                    "    if (installer.environmentVariable(\"TOLVANE_TEST_SECOND\") == \"box\") {\n"
                    "        QMessageBox.question(\"question.two\", \"Question\", \"question two\",\n"
                    "            QMessageBox.Yes | QMessageBox.No);\n"
                    "    } else {\n"
                    "        installer.readConsoleLine(\"question two\");\n"
                    "    }\n"
                    "}\n" } }), QString());
        }
        const QTemporaryDir scratch(path(QStringLiteral("questions-XXXXXX")));
        // A temporary folder for this run alone, empty at the start, so the check at the end can
        // ask for an empty folder. It has to exist before the run is given its path.
        const QString temporary = scratch.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(temporary));
        const QString root = scratch.filePath(QStringLiteral("root"));
        // These are arguments for /usr/bin/env, which takes the leading NAME=value words into the
        // environment and then becomes the program that follows. It replaces itself and starts no
        // child, so a signal to the started process reaches the installer.
        QStringList arguments{ QStringLiteral("TMPDIR=") + temporary, QStringLiteral("TOLVANE_TEST_SECOND=") + second,
            path(QStringLiteral("product")), QStringLiteral("--cache-path"), scratch.filePath(QStringLiteral("cache")),
            QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(path(QStringLiteral("repository-") + variant)).toString(),
            QStringLiteral("--root"), root, QStringLiteral("--accept-licenses") };
        if (confirmed)
            arguments.append(QStringLiteral("--confirm-command"));
        KarvoTest::PseudoTerminal terminal;
        // The command goes last, after the options, whether or not the confirmation was added.
        QVERIFY(terminal.start(QStringLiteral("/usr/bin/env"), arguments + QStringList{ QStringLiteral("install") }));
        // The question on the terminal shows that the script is running and waiting; a cancel sent
        // earlier would test another moment.
        QVERIFY2(terminal.waitForOutput("question one", RunWait), terminal.output().constData());
        // Three ways to cancel: 0 closes the terminal, SIGINT is typed on it as a user would, and
        // another signal is sent to the process.
        if (signalNumber == 0)
            QVERIFY(terminal.hangUp());
        else
            QVERIFY(signalNumber == SIGINT ? terminal.sendInterrupt() : terminal.sendSignal(signalNumber));
        // The short limit is part of the test: a run that shows the second question or asks for
        // its confirmation waits for input that does not come and fails here.
        QVERIFY2(terminal.waitForFinished(20000), terminal.output().constData());

        const QString text = QString::fromLocal8Bit(terminal.output());
        QVERIFY2(terminal.exitCode() == 3, qPrintable(text));
        // After a hang-up there is no terminal left to print on, so the text is not tested and the
        // exit code and the folders have to show the cancel.
        if (signalNumber != 0) {
            QVERIFY2(text.contains(QStringLiteral("Received %1, canceling").arg(signalName(signalNumber))),
                qPrintable(text));
            // Starts at the first question, which the wait above has found, so indexOf cannot give
            // -1. Just what comes after it tells whether something was asked after the cancel.
            const QString afterFirst = text.mid(text.indexOf(QStringLiteral("question one")));
            for (const QString &unasked : { QStringLiteral("question two"), QStringLiteral("Do you want to continue?") })
                QVERIFY2(!afterFirst.contains(unasked), qPrintable(afterFirst));
            QVERIFY2(saidOf(text, scNothingFound).isEmpty(), qPrintable(text));
        }
        // The target was never created by the test, so its absence shows that the run wrote
        // nothing there, not even a log.
        QVERIFY(!QFileInfo::exists(root));
        QCOMPARE(entriesOf(temporary), QStringList());
    }

    // The first nine rows have the unreachable repository alone, the others have the example's
    // beside it. Just one row expects success, and it uses the installer with a root of its own; a
    // successful install or update by the tool would change the installation that other tests
    // share.
    void unreachableRepository_data()
    {
        QTest::addColumn<QString>("program"); // the installer, or the installed tool
        QTest::addColumn<bool>("withReachable"); // the example's repository is there too
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("exitCode");

        const QString install = QStringLiteral("install");
        const QString application = QStringLiteral("org.tolvane.example");
        const QString extra = QStringLiteral("org.tolvane.extra");
        const QString installer = QStringLiteral("installer");
        const QString tool = QStringLiteral("tool");
        QTest::newRow("installer, default install") << installer << false << QStringList{ install } << 1;
        QTest::newRow("installer, install of a name") << installer << false << QStringList{ install, application }
                                                      << 1;
        QTest::newRow("installer, create-offline") << installer << false
            << QStringList{ QStringLiteral("create-offline"), application } << 1;
        QTest::newRow("installer, search") << installer << false << QStringList{ QStringLiteral("search") } << 1;
        QTest::newRow("tool, install of a name") << tool << false << QStringList{ install, extra } << 1;
        QTest::newRow("tool, update") << tool << false << QStringList{ QStringLiteral("update") } << 1;
        QTest::newRow("tool, update of a name") << tool << false
                                                << QStringList{ QStringLiteral("update"), application } << 1;
        QTest::newRow("tool, check-updates") << tool << false << QStringList{ QStringLiteral("check-updates") } << 1;
        QTest::newRow("tool, search") << tool << false << QStringList{ QStringLiteral("search") } << 1;

        // What the other repository offers is found; what it does not may be
        // in the one that could not be read.
        QTest::newRow("installer, install of a name offered elsewhere") << installer << true
            << QStringList{ install, application } << 0;
        QTest::newRow("installer, install of a name offered nowhere") << installer << true
            << QStringList{ install, extra } << 1;
        QTest::newRow("tool, install of a name offered nowhere") << tool << true << QStringList{ install, extra } << 1;
        QTest::newRow("tool, search of what is nowhere") << tool << true
            << QStringList{ QStringLiteral("search"), extra } << 1;
        QTest::newRow("tool, update with none elsewhere") << tool << true << QStringList{ QStringLiteral("update") }
                                                          << 1;
        QTest::newRow("tool, check-updates with none elsewhere") << tool << true
            << QStringList{ QStringLiteral("check-updates") } << 1;
    }

    // A repository that no one answers for leaves unknown what it offers:
    // a command that finds nothing of what it asked for fails and names the
    // repository, never says that nothing is there, and changes nothing.
    // What another repository offers is still installed.
    void unreachableRepository()
    {
        QFETCH(QString, program);
        QFETCH(bool, withReachable);
        QFETCH(QStringList, command);
        QFETCH(int, exitCode);

        // Makes a folder name out of the row's name, with each run of blanks and commas turned
        // into one hyphen: "installer, create-offline" becomes "installer-create-offline" and the
        // root "unreachable-installer-create-offline". Rows thus never share a target, and the
        // check that it is missing holds for each alone.
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(
            QStringLiteral("[ ,]+")), QStringLiteral("-"));
        const QString root = path(QStringLiteral("unreachable-") + name);
        QString repositories = scUnreachable;
        // The option takes several repositories separated by commas; here the reachable one comes
        // first and the refused one after it.
        if (withReachable)
            repositories = QUrl::fromLocalFile(scRepository).toString() + QLatin1Char(',') + scUnreachable;
        // The first entry is the program and the rest are its first arguments. For the tool there
        // is no rest, and mid(1) gives an empty list.
        const QStringList line = commandLine(program, root);
        // Taken before the run, to compare the files and their contents afterwards.
        const QMap<QString, QByteArray> before = installedEntries();
        const ProgramRun run = runProgram(line.first(), line.mid(1) + QStringList{ QStringLiteral("--set-temp-repository"),
            repositories, QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command") } + command, RunWait);
        const QString text = output(run);

        QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(text));
        // Asked for in the successful row too: the install goes on with the other repository, but
        // the run still has to say which one it could not read and why.
        QVERIFY2(text.contains(scUnreachable) && text.contains(QStringLiteral("Connection refused")), qPrintable(text));
        QVERIFY2(saidOf(text, scNothingFound).isEmpty(), qPrintable(text));
        QVERIFY2(!hasEmptyWarning(text), qPrintable(text));
        // The checks below are for runs that must change nothing, so the successful row ends here.
        if (exitCode == 0) {
            QVERIFY(QFileInfo::exists(root + QStringLiteral("/commandtool")));
            return;
        }
        // A failed installer must not leave a target folder, and a failed tool must leave the
        // existing installation as it was. For the tool root is a folder that was never given to
        // it, so the installation is compared instead.
        if (program == QLatin1String("installer"))
            QVERIFY2(!QFileInfo::exists(root), qPrintable(entriesOf(root).join(QLatin1Char(' '))));
        else
            QCOMPARE(installedEntries(), before);
    }

    // Covers commands that handle an empty answer from a repository in different ways; the two
    // signals are tried on one of them, and the others use the keyboard.
    void canceledAtUserName_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("signalNumber"); // SIGINT comes from the keyboard

        const QString tool = QStringLiteral("tool");
        for (const int signalNumber : { SIGINT, SIGTERM }) {
            QTest::addRow("tool, update, %s", qPrintable(signalName(signalNumber))) << tool
                << QStringList{ QStringLiteral("update") } << signalNumber;
        }
        QTest::newRow("tool, update of a name, SIGINT") << tool
            << QStringList{ QStringLiteral("update"), QStringLiteral("org.tolvane.example") } << int(SIGINT);
        QTest::newRow("tool, check-updates, SIGINT") << tool << QStringList{ QStringLiteral("check-updates") }
                                                     << int(SIGINT);
        QTest::newRow("installer, default install, SIGINT") << QStringLiteral("installer")
            << QStringList{ QStringLiteral("install") } << int(SIGINT);
    }

    // A repository asks for credentials and the user cancels at the user
    // name: the run says that it was canceled and nothing more, no failed
    // authentication, no empty result, and ends canceled.
    void canceledAtUserName()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, command);
        QFETCH(int, signalNumber);

        KarvoTest::HttpTestServer server;
        // The status 401 makes the run ask for a user name. The test cancels at that question and
        // does not send these credentials.
        KarvoTest::HttpTestServer::Route locked;
        locked.status = 401;
        locked.user = "user";
        locked.password = "s3cretpass";
        server.setRoute("/locked/Updates.xml", locked);

        const QTemporaryDir scratch(path(QStringLiteral("locked-XXXXXX")));
        const QString temporary = scratch.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(temporary));
        const QString root = scratch.filePath(QStringLiteral("root"));
        const QMap<QString, QByteArray> before = installedEntries();
        KarvoTest::PseudoTerminal terminal;
        // As in questionAfterCancel, env sets TMPDIR and then becomes the program. commandLine
        // comes first, then the options common to the installer and the tool, then the command.
        QVERIFY(terminal.start(QStringLiteral("/usr/bin/env"), QStringList{ QStringLiteral("TMPDIR=") + temporary }
            + commandLine(program, root) + QStringList{ QStringLiteral("--cache-path"),
            scratch.filePath(QStringLiteral("cache")), QStringLiteral("--set-temp-repository"),
            server.url(QStringLiteral("/locked")), QStringLiteral("--accept-licenses"),
            QStringLiteral("--confirm-command") } + command));
        // The prompt shows that the request was refused and the run is waiting for input, the
        // moment this test is about.
        QVERIFY2(terminal.waitForOutput("Username: ", RunWait), terminal.output().constData());
        QVERIFY(signalNumber == SIGINT ? terminal.sendInterrupt() : terminal.sendSignal(signalNumber));
        QVERIFY2(terminal.waitForFinished(20000), terminal.output().constData());

        const QString text = QString::fromLocal8Bit(terminal.output());
        QVERIFY2(terminal.exitCode() == 3, qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Received %1, canceling").arg(signalName(signalNumber))),
            qPrintable(text));
        // The cancel ends the download without an answer, which the program could mistake for
        // wrong credentials, a general failure or an empty repository. None of the texts for these
        // may appear.
        const QString said = saidOf(text, scNothingFound + QStringList{ QStringLiteral("Authentication failed"),
            QStringLiteral("There was a problem") });
        QVERIFY2(said.isEmpty(), qPrintable(said + QStringLiteral("\n---\n") + text));
        // Tells something for the installer row, which was given this root; the tool rows are
        // judged by the next check on the shared installation.
        QVERIFY(!QFileInfo::exists(root));
        QCOMPARE(installedEntries(), before);
        QCOMPARE(entriesOf(temporary), QStringList());
    }

    // heldAt is the path of the file below the repository, used both to stall it and to see that
    // it was requested. The version in the metadata's name has to match that of the repository
    // "repository-licensed", 1.0.0.
    void canceledFetch_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("heldAt"); // the file whose download stalls
        QTest::addColumn<int>("signalNumber");

        const QString catalogue = QStringLiteral("Updates.xml");
        const QString meta = QStringLiteral("org.tolvane.example/1.0.0meta.7z");
        const QString installer = QStringLiteral("installer");
        const QString install = QStringLiteral("install");
        const QString application = QStringLiteral("org.tolvane.example");
        QTest::newRow("installer, default install, catalogue, SIGINT") << installer << QStringList{ install }
                                                                        << catalogue << int(SIGINT);
        QTest::newRow("installer, default install, meta data, SIGTERM") << installer << QStringList{ install }
                                                                        << meta << int(SIGTERM);
        QTest::newRow("installer, install of a name, meta data, SIGINT") << installer
            << QStringList{ install, application } << meta << int(SIGINT);
        QTest::newRow("installer, create-offline, catalogue, SIGTERM") << installer
            << QStringList{ QStringLiteral("create-offline"), application } << catalogue << int(SIGTERM);
        QTest::newRow("tool, install of a name, catalogue, SIGHUP") << QStringLiteral("tool")
            << QStringList{ install, QStringLiteral("org.tolvane.extra") } << catalogue << int(SIGHUP);
        QTest::newRow("tool, update, catalogue, SIGTERM") << QStringLiteral("tool")
            << QStringList{ QStringLiteral("update") } << catalogue << int(SIGTERM);
    }

    // A signal while the meta data downloads cancels the command: it says
    // that it was canceled and nothing more, and ends canceled, leaving
    // nothing.
    void canceledFetch()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, command);
        QFETCH(QString, heldAt);
        QFETCH(int, signalNumber);

        // The application's meta data holds its licence.
        const QString repository = path(QStringLiteral("repository-licensed"));
        KarvoTest::HttpTestServer server;
        QVERIFY(serveFolder(server, repository, "/repo"));
        // After serveFolder, so that this one file stalls and the rest is served. With the
        // catalogue held the run knows no packages yet; with the metadata held it has read the
        // catalogue and knows them.
        stall(server, repository, "/repo", heldAt);
        const QTemporaryDir scratch(path(QStringLiteral("fetch-XXXXXX")));
        const QString root = scratch.filePath(QStringLiteral("root"));
        const QStringList line = commandLine(program, root);
        const QMap<QString, QByteArray> before = installedEntries();

        QProcess run;
        startRun(&run, line.first(), line.mid(1) + QStringList{ QStringLiteral("--cache-path"),
            scratch.filePath(QStringLiteral("cache")), QStringLiteral("--set-temp-repository"),
            server.url(QStringLiteral("/repo")), QStringLiteral("--accept-licenses"),
            QStringLiteral("--confirm-command") } + command);
        QString text;
        // The request is seen when the download has begun, and the stalled route keeps it from
        // ending, so the signal comes in the middle of it.
        QVERIFY2(waitUntilHeld(&run, [&] { return server.hasRequested("/repo/" + heldAt.toUtf8()); }, &text),
            qPrintable(text));
        QCOMPARE(::kill(pid_t(run.processId()), signalNumber), 0);
        // Waits for the end and adds the rest of the output to what was read at the hold, so the
        // checks below see the whole text.
        const int code = finishProgram(&run, &text, RunWait);

        QVERIFY2(code == 3, qPrintable(QStringLiteral("exit code %1: %2").arg(code).arg(text)));
        QVERIFY2(text.contains(QStringLiteral("Received %1, canceling").arg(signalName(signalNumber))),
            qPrintable(text));
        // The stopped download leaves the run without packages, just as an empty repository would;
        // the texts for that and for a failure must both be missing.
        const QString said = saidOf(text, scNothingFound + QStringList{ QStringLiteral("There was a problem") });
        QVERIFY2(said.isEmpty(), qPrintable(said + QStringLiteral("\n---\n") + text));
        QVERIFY2(!hasEmptyWarning(text), qPrintable(text));
        QVERIFY(!QFileInfo::exists(root));
        QCOMPARE(installedEntries(), before);
    }

    // Five ways to stop, each with a missing and with an existing output folder, ten rows in all.
    // The value of failure decides in the test which part of the setup is changed. The canceled
    // rows end with 3, the others with 1.
    void failedOfflineBuild_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("existing"); // the output folder, with a file and a folder in it
        QTest::addColumn<int>("exitCode");

        for (const bool existing : { false, true }) {
            const char *folder = existing ? "existing folder" : "missing folder";
            QTest::addRow("catalogue unreachable, %s", folder) << QStringLiteral("catalogue") << existing << 1;
            QTest::addRow("archive unreachable, %s", folder) << QStringLiteral("archive") << existing << 1;
            QTest::addRow("canceled, %s", folder) << QStringLiteral("canceled") << existing << 3;
            QTest::addRow("output cannot be written, %s", folder) << QStringLiteral("unwritable") << existing << 1;
            // No one at a console to accept the licence.
            QTest::addRow("licence refused, %s", folder) << QStringLiteral("licence") << existing << 1;
        }
    }

    // An offline build that fails or is canceled, wherever it stops, leaves
    // its output folder as it was: a missing one missing, an existing one
    // with exactly its entries, no log in it.
    void failedOfflineBuild()
    {
        QFETCH(QString, failure);
        QFETCH(bool, existing);
        QFETCH(int, exitCode);

        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(
            QStringLiteral("[ ,]+")), QStringLiteral("-"));
        QString folder = path(QStringLiteral("failed-") + name);
        // The empty folder is there as well as the file, because cleaning up that removes empty
        // folders would otherwise go unnoticed.
        if (existing) {
            QVERIFY(KarvoTest::writeFile(folder + QStringLiteral("/notes.txt"), "the user's notes"));
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/empty")));
        }
        // Two obstacles, since a folder that exists and one that does not cannot be blocked in the
        // same way.
        if (failure == QLatin1String("unwritable")) {
            if (existing) {
                // A folder where the offline installer would go.
                QVERIFY(QDir().mkpath(folder + QStringLiteral("/product-offline")));
            } else {
                // Below a file, where no folder can be made.
                QVERIFY(KarvoTest::writeFile(folder + QStringLiteral("-file")));
                // From here on folder is the path that cannot be made, such as
                // "failed-output-cannot-be-written-missing-folder-file/output", and the build, the
                // snapshot and the checks use it.
                folder += QStringLiteral("-file/output");
            }
        }
        // Taken after the setup, so the folder put in the installer's way belongs to the entries
        // that must still be there at the end.
        const QMap<QString, QByteArray> before = entriesBelow(folder);

        KarvoTest::HttpTestServer server;
        QVERIFY(serveFolder(server, scRepository, "/repo"));
        const QString archive = QStringLiteral("org.tolvane.example/1.0.0bin.7z");
        // Both changes replace the route of the application's archive and so have to follow
        // serveFolder. The catalogue and the metadata are still served, so the build gets as far
        // as downloading the archive before it stops.
        if (failure == QLatin1String("archive")) {
            KarvoTest::HttpTestServer::Route missing;
            missing.status = 404;
            server.setRoute("/repo/" + archive.toUtf8(), missing);
        } else if (failure == QLatin1String("canceled")) {
            stall(server, scRepository, "/repo", archive);
        }
        QString repository = server.url(QStringLiteral("/repo"));
        // These two leave the server unused: the first names an address where the connection is
        // refused, the second a repository on disk whose application has a licence.
        if (failure == QLatin1String("catalogue"))
            repository = QStringLiteral("http://127.0.0.1:1/none");
        else if (failure == QLatin1String("licence"))
            repository = QUrl::fromLocalFile(path(QStringLiteral("repository-licensed"))).toString();

        QStringList arguments = offlineBuildArguments(repository, folder);
        // Without this option the licence becomes a question, and startRun has closed the run's
        // input.
        if (failure == QLatin1String("licence"))
            arguments.removeAll(QStringLiteral("--accept-licenses"));
        QProcess run;
        startRun(&run, path(QStringLiteral("product")), arguments);
        QString text;
        // Just the canceled rows have a held download to wait for; the others run on to their own
        // failure.
        if (failure == QLatin1String("canceled")) {
            QVERIFY2(waitUntilHeld(&run, [&] { return server.hasRequested("/repo/" + archive.toUtf8()); },
                &text), qPrintable(text));
            QCOMPARE(::kill(pid_t(run.processId()), SIGINT), 0);
        }
        const int code = finishProgram(&run, &text, RunWait);

        QVERIFY2(code == exitCode, qPrintable(QStringLiteral("exit code %1: %2").arg(code).arg(text)));
        QVERIFY2(!hasEmptyWarning(text), qPrintable(text));
        // Looks for a log that the run tried to write after its folder was removed or could not be
        // made.
        QVERIFY2(!text.contains(QStringLiteral("Cannot write the installation log")), qPrintable(text));
        // Both checks are needed: the entries of a missing folder and of one left behind empty
        // could look alike, and the existence alone would not show a changed file.
        QCOMPARE(QFileInfo::exists(folder), existing);
        QCOMPARE(entriesBelow(folder), before);
    }

    // The local repository of an offline install, its repository server
    // gone: the installation installs from it what it left out, and says
    // nothing of checksums.
    void localRepositoryInstalls()
    {
        // Adds a second package to the example's: its description, its script and one data file,
        // "plugin.txt", which shows at the installation's root whether the package is installed.
        QCOMPARE(writeVariant(QStringLiteral("plugin"), "<Version>1.0.0</Version>", {
            { QStringLiteral("plugin/meta/package.xml"), "<Package><DisplayName>Plugin</DisplayName><Description>"
              "A plugin.</Description><Version>1.0.0</Version><ReleaseDate>2026-01-01</ReleaseDate>"
              "<Script>plugin.qs</Script></Package>\n" },
            { QStringLiteral("plugin/meta/plugin.qs"), "function Component() {}\n" },
            { QStringLiteral("plugin/data/plugin.txt"), "the plugin\n" } }), QString());
        const QString folder = path(QStringLiteral("offline-plugin"));
        {
            // The server lives in this block alone and is gone before the offline installer runs,
            // so nothing later can be fetched from it.
            KarvoTest::HttpTestServer server;
            QVERIFY(serveFolder(server, path(QStringLiteral("repository-plugin")), "/repo"));
            // The argument list ends with the command and its first package, so a name appended
            // here is a second package for the offline installer to hold.
            const ProgramRun build = runProgram(path(QStringLiteral("product")), offlineBuildArguments(
                server.url(QStringLiteral("/repo")), folder) << QStringLiteral("plugin"), RunWait);
            // Shows the last 3000 characters, where the reason of a failure stands, and not the
            // whole output of a long build.
            QVERIFY2(build.exitCode == 0, qPrintable(output(build).right(3000)));
        }
        const QString root = path(QStringLiteral("installed-local-repository"));
        // Installs one of the two packages held and keeps a local repository with the
        // installation. The check that "plugin.txt" is missing makes sure that the next run has
        // something left to install.
        const ProgramRun install = runProgram(folder + QStringLiteral("/product-offline"), {
            QStringLiteral("--root"), root, QStringLiteral("--accept-licenses"),
            QStringLiteral("--create-local-repository"), QStringLiteral("--confirm-command"),
            QStringLiteral("install"), QStringLiteral("org.tolvane.example") }, RunWait);
        QVERIFY2(install.exitCode == 0, qPrintable(output(install)));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/plugin.txt")));

        // No repository is given here, so the package has to come from the one the installation
        // carries.
        const ProgramRun added = runProgram(root + QStringLiteral("/commandtool"), { QStringLiteral("--accept-licenses"),
            QStringLiteral("--confirm-command"), QStringLiteral("install"), QStringLiteral("plugin") }, RunWait);
        QVERIFY2(added.exitCode == 0, qPrintable(output(added)));
        QVERIFY2(QFileInfo::exists(root + QStringLiteral("/plugin.txt")), qPrintable(output(added)));
        QVERIFY2(!output(added).contains(QStringLiteral("Warning")), qPrintable(output(added)));
        // A doubled slash after the folder's name would show that a path was joined to an address
        // that ended with a slash already.
        QVERIFY2(!output(added).contains(QStringLiteral("repository//")), qPrintable(output(added)));
    }

    // A second offline build into the folder of the first one asks nothing
    // of an installation's target: both installers are there.
    void secondOfflineBuild()
    {
        const QString folder = path(QStringLiteral("offline-twice"));
        const QString repository = QUrl::fromLocalFile(scRepository).toString();
        for (const QString &name : { QStringLiteral("first"), QStringLiteral("second") }) {
            QStringList arguments = offlineBuildArguments(repository, folder);
            // Changes the value after "--offline-installer-name", so the second build does not
            // meet a file of its own name in the shared folder.
            arguments.replace(arguments.indexOf(QStringLiteral("product-offline")), name);
            // Takes out the option that stands just before its value; this must happen while the
            // value is still there to be found. The value is at index 7, so index 6,
            // "--auto-answer", is removed, and the next line removes the value. A question about
            // the existing folder would then have no answer prepared.
            arguments.removeAt(arguments.indexOf(QStringLiteral("OverwriteTargetDirectory=Yes")) - 1);
            arguments.removeAll(QStringLiteral("OverwriteTargetDirectory=Yes"));
            const ProgramRun build = runProgram(path(QStringLiteral("product")), arguments, RunWait);
            QVERIFY2(build.exitCode == 0, qPrintable(name + QLatin1Char(' ') + output(build)));
            QVERIFY2(!output(build).contains(QStringLiteral("Warning")), qPrintable(output(build)));
        }
        // The expected order ignores case, with "InstallationLog.txt" between "first" and
        // "second". Both builds share the one log.
        QCOMPARE(entriesOf(folder), (QStringList{ QStringLiteral("first"), QStringLiteral("InstallationLog.txt"),
                                                  QStringLiteral("second") }));
        // Starts the first installer after the second build, to show that the later one left it
        // usable.
        const ProgramRun list = runProgram(folder + QStringLiteral("/first"), { QStringLiteral("search") }, RunWait);
        QVERIFY2(list.exitCode == 0, qPrintable(output(list)));
    }

    // The manual proxy recorded in an installation's network.xml carries
    // its checks and updates, from a repository that only it reaches, and
    // the file keeps that choice.
    void manualProxyOfNetworkFile()
    {
        // An installation of its own, because the test updates it to 2.0.0 and the shared one has
        // to stay at 1.0.0.
        const QString root = path(QStringLiteral("installed-proxy"));
        const ProgramRun install = installExample(path(QStringLiteral("product")), root);
        QVERIFY2(install.exitCode == 0, qPrintable(output(install)));
        // A server takes the part of the proxy. The repository's address names port 1, where
        // nothing answers, so a request for /repo that arrives here was sent by way of the proxy
        // settings.
        KarvoTest::HttpTestServer proxy;
        QVERIFY(serveFolder(proxy, path(QStringLiteral("repository-2")), "/repo"));
        const QString networkFile = root + QStringLiteral("/network.xml");
        // Kept in a variable because the same bytes are written to the file now and looked for in
        // it after the runs.
        const QByteArray manual = "<ProxyType>2</ProxyType>";
        // Written before the tool's first run, which has to read its proxy from here. The port is
        // the one the server got when it started and differs between test runs.
        QVERIFY(KarvoTest::writeFile(networkFile, "<?xml version=\"1.0\"?>\n<Network>\n    " + manual
            + "\n    <Http>\n        <Host>127.0.0.1</Host>\n        <Port>" + QByteArray::number(proxy.port())
            + "</Port>\n    </Http>\n</Network>\n"));
        // No one answers there but the proxy.
        const QStringList repository{ QStringLiteral("--set-temp-repository"), QStringLiteral("http://127.0.0.1:1/repo") };

        const ProgramRun check = runProgram(root + QStringLiteral("/commandtool"),
            repository + QStringList{ QStringLiteral("check-updates") }, RunWait);
        QVERIFY2(check.exitCode == 0, qPrintable(output(check)));
        QVERIFY2(proxy.hasRequested("/repo/Updates.xml"), qPrintable(output(check)));
        const ProgramRun update = runProgram(root + QStringLiteral("/commandtool"), repository
            + QStringList{ QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
                           QStringLiteral("update") }, RunWait);
        QVERIFY2(update.exitCode == 0, qPrintable(output(update)));
        // The archive, and not just the catalogue, must come through the proxy, which shows that
        // the downloads of an update use it too.
        QVERIFY(proxy.hasRequested("/repo/org.tolvane.example/2.0.0bin.7z"));
        // Read again after both runs: the tool may write its settings back, and neither the kind
        // of proxy nor its host may be lost.
        QVERIFY2(KarvoTest::readFile(networkFile).contains(manual), KarvoTest::readFile(networkFile).constData());
        QVERIFY2(KarvoTest::readFile(networkFile).contains("<Host>127.0.0.1</Host>"),
            KarvoTest::readFile(networkFile).constData());
    }

    // Paths are relative to m_dir. In both rows the stray file lies one level above the program's
    // folder: "installer.dat" above "installed", and "download/installer.dat" above
    // "download/bin".
    void strayInstallerData_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("stray");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("listed");

        QTest::newRow("beside the installation") << QStringLiteral("installed/commandtool")
            << QStringLiteral("installer.dat") << QStringList{ QStringLiteral("list") }
            << QStringLiteral("<package name=\"org.tolvane.example\"");
        QTest::newRow("beside the installer's folder") << QStringLiteral("download/bin/setup")
            << QStringLiteral("download/installer.dat") << QStringList{ QStringLiteral("--set-temp-repository"),
                QUrl::fromLocalFile(scRepository).toString(), QStringLiteral("search") }
            << QStringLiteral("<package name=\"org.tolvane.example\"");
    }

    // A file named installer.dat that is not in the "Resources" folder
    // beside the program's folder is not the program's data: the program
    // runs on its own.
    void strayInstallerData()
    {
        QFETCH(QString, program);
        QFETCH(QString, stray);
        QFETCH(QStringList, arguments);
        QFETCH(QString, listed);

        // The installed tool exists already; for the other row the installer is copied to its own
        // folder, so that a stray file can lie above it without lying beside other programs of the
        // test.
        if (!QFileInfo::exists(path(program))) {
            QVERIFY(QDir().mkpath(QFileInfo(path(program)).path()));
            QVERIFY(QFile::copy(path(QStringLiteral("product")), path(program)));
        }
        QVERIFY(KarvoTest::writeFile(path(stray), "x\n"));
        // Removes the file when the function is left, also after a failed check. One of the stray
        // files lies directly in m_dir, above the shared installation, and would otherwise be
        // there for later tests.
        const auto removeStray = qScopeGuard([&] { QFile::remove(path(stray)); });
        const ProgramRun run = runProgram(path(program), arguments, RunWait);
        QVERIFY2(run.exitCode == 0, qPrintable(output(run)));
        QVERIFY2(output(run).contains(listed), qPrintable(output(run)));
    }

    // An installer whose configuration names one file twice, product images
    // and an application icon builds, and so does its offline installer:
    // each file once, the icon with its companion.
    void offlineBuildOfConfigurationFiles()
    {
        // Ends with a slash, so the relative names below can be appended directly. The files have
        // to exist before the installer is built from a configuration that names them.
        const QString config = path(QStringLiteral("config-imaged/"));
        for (const QString &file : { QStringLiteral("logo.png"), QStringLiteral("img/page.png"),
                                     QStringLiteral("icons/setup.png"), QStringLiteral("icons/setup@2x.png") }) {
            QVERIFY(KarvoTest::writeFile(config + file, file.toUtf8()));
        }
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("imaged"), exampleConfig(QStringLiteral(
            "<Logo>logo.png</Logo><Watermark>logo.png</Watermark><ProductImages><ProductImage><Image>img/page.png"
            "</Image></ProductImage></ProductImages><InstallerApplicationIcon>icons/setup</InstallerApplicationIcon>")),
            scPackages));
        const QStringList files{ QStringLiteral("config.xml"), QStringLiteral("icons_setup.png"),
                                 QStringLiteral("icons_setup@2x.png"), QStringLiteral("img_page_png"),
                                 QStringLiteral("logo_png") };
        QCOMPARE(embeddedConfigFiles(path(QStringLiteral("imaged"))), files);

        // The second half repeats the check one step on: the offline installer is made by the
        // installer just built, not from the configuration folder, and has to carry the same
        // files.
        const QString folder = path(QStringLiteral("offline-imaged"));
        const ProgramRun build = runProgram(path(QStringLiteral("imaged")), offlineBuildArguments(
            QUrl::fromLocalFile(path(QStringLiteral("repository-imaged"))).toString(), folder), RunWait);
        QVERIFY2(build.exitCode == 0, qPrintable(output(build).right(3000)));
        QCOMPARE(embeddedConfigFiles(folder + QStringLiteral("/product-offline")), files);
    }

private:
    // Builds the path and creates nothing; a test that needs the folder has to make it.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString installed() const { return path(QStringLiteral("installed")); }

    // The program a row names with its first arguments: the installer, into
    // root when it installs, or the installed tool.
    QStringList commandLine(const QString &program, const QString &root) const
    {
        // The name of the offline installer is given with each command, but it matters just to
        // create-offline, which would write "product-offline" into root.
        if (program == QLatin1String("installer")) {
            return { path(QStringLiteral("product")), QStringLiteral("--root"), root,
                     QStringLiteral("--offline-installer-name"), QStringLiteral("product-offline") };
        }
        // The tool works on the installation it lies in, so root is left out.
        return { installed() + QStringLiteral("/commandtool") };
    }

    // The installation's entries but its log, which every run of the tool
    // writes.
    QMap<QString, QByteArray> installedEntries() const
    {
        // The keys are paths from the folder on, beginning with a slash, so the name to remove
        // needs one too. The values are compared as well, which shows a changed file and not just
        // a missing or added one.
        QMap<QString, QByteArray> entries = entriesBelow(installed());
        entries.remove(QStringLiteral("/InstallationLog.txt"));
        return entries;
    }

    // Writes the repository "repository-<name>" of the example's packages,
    // copied to "packages-<name>", where the application's version element
    // is replaced by version and the further files lie at their paths below
    // the packages' folder. The error, empty when it is written.
    QString writeVariant(const QString &name, const QByteArray &version,
                         const QMap<QString, QByteArray> &files) const
    {
        // The packages are copied first and changed in the copy, so the example's own folder stays
        // as it is for the other variants and tests.
        const QString packages = path(QStringLiteral("packages-") + name);
        const QString meta = packages + QStringLiteral("/org.tolvane.example/meta/");
        if (!copyContents(scPackages, packages))
            return QStringLiteral("Cannot write ") + packages;
        // A variant that names a script of its own replaces the example's.
        QByteArray description = KarvoTest::readFile(meta + QStringLiteral("package.xml"));
        // Done before the new text goes in, so that just the example's element is removed. With
        // both left in, the description would name two scripts.
        if (version.contains("<Script"))
            description.replace("<Script>installscript.qs</Script>", QByteArray());
        // version may hold further elements after the version itself, such as Licenses or Script,
        // since it goes in as plain text. The example's description has to contain
        // "<Version>1.0.0</Version>" exactly so: replace() changes nothing and reports nothing
        // when the text is not found.
        if (!KarvoTest::writeFile(meta + QStringLiteral("package.xml"),
                description.replace("<Version>1.0.0</Version>", version))) {
            return QStringLiteral("Cannot write ") + packages;
        }
        // After the copy, so a file with the path of a copied one, such as the application's
        // installscript.qs, takes its place, and one with a new path adds to the packages, as
        // "plugin/meta/package.xml" does.
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (!KarvoTest::writeFile(packages + QLatin1Char('/') + it.key(), it.value()))
                return QStringLiteral("Cannot write ") + packages + QLatin1Char('/') + it.key();
        }
        // Comes last, because the repository is made from the packages as they are now. The error
        // is turned into its text, so the caller's comparison with an empty string prints it.
        try {
            KarvoTest::generateRepository(packages, path(QStringLiteral("repository-") + name));
        } catch (const Karvo::Error &error) {
            return error.message();
        }
        return QString();
    }

    // The order matters to the callers: the command and its package stand last, so that further
    // packages can be appended, and "--auto-answer" stands directly before its value, which
    // secondOfflineBuild uses to remove both. The folder given as root is where "product-offline"
    // and the log are written, and the prepared answer lets a build go into a folder that exists
    // already.
    static QStringList offlineBuildArguments(const QString &repository, const QString &folder)
    {
        return { QStringLiteral("--set-temp-repository"), repository, QStringLiteral("--root"), folder,
            QStringLiteral("--offline-installer-name"), QStringLiteral("product-offline"),
            QStringLiteral("--auto-answer"), QStringLiteral("OverwriteTargetDirectory=Yes"),
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"), QStringLiteral("create-offline"),
            QStringLiteral("org.tolvane.example") };
    }

    // The offline installer of the example's application, once; beside it
    // its log, and nothing else.
    bool createOfflineInstaller(const QString &folder) const
    {
        // An installer that is there already is taken as it is, without a new build or another
        // look at the folder.
        if (QFileInfo::exists(folder + QStringLiteral("/product-offline")))
            return true;
        const ProgramRun run = runProgram(path(QStringLiteral("product")), offlineBuildArguments(
            QUrl::fromLocalFile(scRepository).toString(), folder), RunWait);
        // The whole list is compared, so a temporary file or folder left beside the installer and
        // its log also counts as a failure.
        if (run.exitCode != 0 || entriesOf(folder) != QStringList{ QStringLiteral("InstallationLog.txt"),
                                                                   QStringLiteral("product-offline") }) {
            // The caller gets just true or false, so the output and the entries found are printed
            // here.
            qWarning().noquote() << output(run) << entriesOf(folder);
            return false;
        }
        return true;
    }

    // Holds everything the tests make and is removed together with the test object. The scratch
    // folders of single rows lie inside it and go away earlier, at the end of their row.
    QTemporaryDir m_dir;
    // The value of HOME from before initTestCase, kept for cleanupTestCase.
    QString m_home;
};

// The class has Q_OBJECT and is defined in a .cpp file, so the code that moc makes for it has to
// be included after the class, as the last line does; without it the program does not link.
KARVO_TEST(tst_CommandEndings)

#include "tst_commandendings.moc"
