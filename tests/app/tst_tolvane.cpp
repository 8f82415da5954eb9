/*
 * Runs the bare executable as a child process with many command lines and compares its two output
 * streams and its exit code with fixed expectations. Most tests are pairs: a _data function fills
 * a table, and the function of the same name fetches one row and runs it. Since error output is
 * compared line by line, the environment is prepared first so that no stray warning appears. Other
 * tests stamp a copy of the executable with a creation time, let it delete a leftover file, and
 * read the open-files limit of a process while it is running.
 */
#include "testregistry.h"
#include "tolvanerun.h"

#include <archive/libarchivearchive.h>
#include <common/creationtime.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// What a command line is expected to print on standard output. The table stores it as int, so the
// type needs no registration with Qt's meta-type system.
enum Output {
    NoOutput,
    HelpText,
    BuildLines
};

// A command or graphical run of the bare executable, which carries no
// installer data.
const QString scNoData = QStringLiteral("The installer data in \"%1\" is damaged: No marker found, stopped after "
    "1.00 MB.").arg(tolvaneBinary());
const QString scWrongServer = QStringLiteral("Wrong argument(s) for option --start-server");

// Splits at spaces without any quoting, so an argument that itself contains a space or is empty
// cannot be written this way. For example, "--start-server foo" gives two arguments, the option
// and its value.
QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The three lines every verbose or version output starts with.
void verifyBuildLines(const QStringList &lines)
{
    // A failed check leaves this helper but, by default, not the test that called it. Callers must
    // therefore check the number of lines themselves before they read a further one.
    QVERIFY2(lines.size() >= 3, qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(lines.at(0), QStringLiteral("QVR Version: 4.11.0, built with Qt %1.").arg(QLatin1String(QT_VERSION_STR)));
    // The day is two characters wide and padded with a space, as in "Jan  2 2026", hence the space
    // among the characters allowed in its first place.
    QVERIFY2(QRegularExpression(QStringLiteral("^Build date: [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}$"))
        .match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
    QVERIFY2(QRegularExpression(QStringLiteral("^Ozterra SHA1: [0-9a-f]{40}$"))
        .match(lines.at(2)).hasMatch(), qPrintable(lines.at(2)));
}

// Reads the soft open-files limit of a running process.
qint64 softOpenFilesLimit(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    // The file is missing when the process has already ended. The result -1 also stands for a
    // limit that is not a number, such as "unlimited", and cannot be mistaken for a real limit.
    if (!limits.open(QIODevice::ReadOnly))
        return -1;
    // The soft limit comes first in the line and the hard one after it: from "Max open files 1024
    // 4096 files" the pattern takes 1024. The multiline option lets the anchor match at the start
    // of a line inside the text.
    const QRegularExpression line(QStringLiteral("^Max open files\\s+(\\d+)"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(limits.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

// The tests work on the executable from outside, as a user would start it. Apart from the runtime
// directory they share no state, so a single test can be run by itself.
class tst_Tolvane : public QObject
{
    Q_OBJECT

private slots:
    // A graphical run warns about a missing runtime directory, as a desktop
    // session has one.
    void initTestCase()
    {
        // The directory is set before the first run, since child processes inherit the variable.
        // The warning would otherwise add a line to the error output and break the exact
        // comparisons below.
        QVERIFY(m_runtimeDir.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtimeDir.path()));
    }

    void commandLine_data()
    {
        // The flag asUser asks for a run without root rights, and needsRoot marks a row that makes
        // sense only with them. Both are false unless a row says otherwise.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("asUser");
        QTest::addColumn<bool>("needsRoot");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("output");
        QTest::addColumn<QStringList>("errLines");

        const QString proxyClash = QStringLiteral("The following options are mutually exclusive: system-proxy, no-proxy.");
        const QString misplaced = QStringLiteral("Found command but it is not given as the first positional argument. \"foo\" given.");
        const QString twoCommands = QStringLiteral("2 commands provided, only one can be used at a time.");
        // Streams the values in the order in which the columns were added, which Qt Test requires,
        // and lets the two rarely used flags stand last with a default.
        const auto row = [](const char *name, const QStringList &arguments, int exitCode, Output output,
                             const QStringList &errLines, bool asUser = false, bool needsRoot = false) {
            QTest::newRow(name) << arguments << asUser << needsRoot << exitCode << int(output) << errLines;
        };

        // Help wins over the clash in the exit code, 0 instead of 1, but the clash is still
        // reported on the error stream.
        row("help beside a clash", words("--help --system-proxy --no-proxy"), 0, HelpText, { proxyClash });
        row("clash", words("--system-proxy --no-proxy"), 1, HelpText, { proxyClash });
        // The message names the options in the order of their group, not in the order typed:
        // "--updater" was given first here and is reported last.
        row("clash in group order", words("--updater --start-updater"), 1, HelpText,
            { QStringLiteral("The following options are mutually exclusive: start-updater, updater.") });
        // Both pairs clash, yet a single message is expected, the one about the proxy options.
        row("two groups clash", words("--accept-messages --reject-messages --system-proxy --no-proxy"), 1,
            HelpText, { proxyClash });
        row("two commands", words("install list"), 1, HelpText, { twoCommands });
        // The short and the long spelling count as two commands, while the same spelling given
        // twice, in a row further down, counts as one and gets as far as the missing installer
        // data.
        row("short and long command", words("in install"), 1, HelpText, { twoCommands });
        row("misplaced command", words("foo install"), 1, HelpText, { misplaced });
        row("misplaced command replaces a clash", words("foo install --updater --start-updater"), 1,
            HelpText, { misplaced });
        row("one command twice", words("install install"), 1, NoOutput, { scNoData });
        row("checkupdates option", words("--checkupdates"), 1, NoOutput, { scNoData });
        // An unknown option is reported but does not stop the run, which goes on and fails for
        // want of installer data. That is why two error lines are expected and no help text.
        row("unknown option", words("--foo"), 1, NoOutput,
            { QStringLiteral("Unknown option: foo"), scNoData });
        row("graphical run", {}, 1, NoOutput, { scNoData });
        row("help-all", words("--help-all"), 1, NoOutput, { scNoData });
        row("verbose graphical run", words("-d"), 1, BuildLines, { scNoData });

        // The value consists of parts separated by commas: mode, socket and key. A production
        // server needs the three of them, so this row, which has two, is refused.
        row("server without key", words("--start-server PRODUCTION,sock"), 1, HelpText, { scWrongServer });
        row("server mode unknown", words("--start-server foo"), 1, HelpText, { scWrongServer });
        // Dropping the empty part leaves two of three, so the value is refused as if the socket
        // had not been written at all.
        row("server empty part dropped", words("--start-server PRODUCTION,,key"), 1, HelpText, { scWrongServer });
        row("server without value", words("--start-server"), 1, HelpText, { scWrongServer });
        row("server with the built-in key", words("--start-server PRODUCTION,sock,KarvoRemoteServerDefKey"),
            1, HelpText, { scWrongServer });
        row("debug server as root", words("--start-server DEBUG"), 1, HelpText, { scWrongServer }, false, true);
        // The mode is accepted in lower case. The arguments pass, so no help text is printed, and
        // the run fails later, when the server looks for the directory of its socket.
        row("debug server as user, no socket directory", words("--start-server debug,/nonexistent/dir/s"), 1,
            NoOutput, { QStringLiteral("qvr.server: Cannot open the socket directory \"/nonexistent/dir\": "
                "No such file or directory") }, true);
        // A socket name without a directory ends up in the temporary directory. The row expects
        // that directory to be shared, that is, to have a mode other than 0700; with a private one
        // the message would not appear.
        row("production server, shared socket directory", words("--start-server PRODUCTION,sock,key"), 1,
            NoOutput, { QStringLiteral("qvr.server: The socket directory \"%1\" does not have mode 0700.")
                .arg(QDir::tempPath()) });
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, asUser);
        QFETCH(bool, needsRoot);
        QFETCH(int, exitCode);
        QFETCH(int, output);
        QFETCH(QStringList, errLines);

        if (needsRoot && geteuid() != 0)
            QSKIP("The refusal of a root debug server needs a run as root.");
        ProgramRun run;
        // When the tests run as root, setpriv starts the executable under an unprivileged user and
        // group and drops the extra groups. When they already run as a normal user, the direct
        // start is enough.
        if (asUser && geteuid() == 0) {
            run = runProgram(QStringLiteral("setpriv"), QStringList { QStringLiteral("--reuid=65534"),
                QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), tolvaneBinary() } + arguments);
        } else {
            run = runTolvane(arguments);
        }
        QVERIFY(run.finished);
        // Compared as a whole list, so one line too many fails just as one missing. It comes
        // before the exit code because the text tells more about what went wrong.
        QCOMPARE(outputLines(run.err), errLines);
        QCOMPARE(run.exitCode, exitCode);
        switch (output) {
        case NoOutput:
            QCOMPARE(run.out, QString());
            break;
        case HelpText:
            QVERIFY2(run.out.startsWith(QStringLiteral("Usage: ")), qPrintable(run.out));
            QVERIFY(run.out.contains(QStringLiteral("\nOptions:\n")));
            break;
        case BuildLines:
            verifyBuildLines(outputLines(run.out));
            // The helper accepts further lines after the third; a graphical run must not print
            // any.
            QCOMPARE(outputLines(run.out).size(), 3);
            break;
        }
    }

    void noDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("errLines");

        // The refusal takes two lines: the reason, and a hint that commands work without a
        // display.
        const QStringList refused = {
            QStringLiteral("Cannot start the graphical interface: no display is available."),
            QStringLiteral("A command runs without a display, for example install, list or purge; "
                           "--help lists them all.") };
        QTest::newRow("graphical run") << QStringList() << refused;
        // Commands are matched with their case. "LIST" is not one, so the run counts as graphical
        // and is refused, unlike "list" two rows below.
        QTest::newRow("mistyped command") << words("LIST") << refused;
        // A shortened option is not completed to the long one: "--vers" is reported as unknown and
        // the run goes on as a graphical one.
        QTest::newRow("mistyped option") << words("--vers") << QStringList{ QStringLiteral("Unknown option: vers") }
            + refused;
        QTest::newRow("command") << words("list") << QStringList{ scNoData };
        QTest::newRow("platform given") << words("--platform offscreen") << QStringList{ scNoData };
    }

    // With no display to show the wizard on, a graphical run says so and
    // fails where the toolkit would abort; a command or a platform given
    // runs as before.
    void noDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, errLines);

        // The variables are removed by env for the child alone, and the test process keeps its
        // own. QT_QPA_PLATFORM has to go as well, because a value set for the tests would count as
        // a platform given.
        const ProgramRun run = runProgram(QStringLiteral("env"), QStringList{ QStringLiteral("-u"),
            QStringLiteral("DISPLAY"), QStringLiteral("-u"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("-u"),
            QStringLiteral("QT_QPA_PLATFORM"), tolvaneBinary() } + arguments);
        QVERIFY(run.finished);
        // An abort inside the toolkit would show up here as a crash, before the output is
        // compared.
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(outputLines(run.err), errLines);
        // The exit code is 1 in every row, also where the display is not the obstacle, because the
        // bare executable then fails for its missing data. The error lines are what tells the two
        // cases apart.
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QString());
    }

    void version_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("version") << words("--version");
        QTest::newRow("version and help") << words("--version --help");
        // Asking for the version takes precedence: unlike help, it leaves the clash unreported,
        // and the error stream stays empty.
        QTest::newRow("version beside a clash") << words("-v --system-proxy --no-proxy");
    }

    void version()
    {
        QFETCH(QStringList, arguments);
        const ProgramRun run = runTolvane(arguments);
        QVERIFY(run.finished);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
        const QStringList lines = outputLines(run.out);
        verifyBuildLines(lines);
        // This guards the access to the fourth line, since a failure inside verifyBuildLines does
        // not end this test.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(3), QStringLiteral("Libarchive version: ") + Karvo::LibArchiveArchive::libraryVersion());
        QVERIFY(lines.at(3).startsWith(QStringLiteral("Libarchive version: libarchive 3.")));
    }

    void creationTime()
    {
        // Works on a copy in memory, so the executable that the other tests run stays unchanged.
        QFile original(tolvaneBinary());
        QVERIFY(original.open(QIODevice::ReadOnly));
        QByteArray bytes = original.readAll();
        const QByteArray placeholder = Karvo::creationTimeField();
        QCOMPARE(placeholder.size(), Karvo::scCreationTimeFieldSize);
        // The field must occur exactly once; with a second occurrence the replacement below could
        // hit the wrong one.
        QCOMPARE(bytes.count(placeholder), 1);

        QByteArray stamp("2026-01-02 - 03:04:05");
        // The text is 21 characters long and is filled up with zero bytes to the size of the
        // field. Replacing the field by the same number of bytes keeps everything behind it at its
        // place in the executable.
        stamp.append(Karvo::scCreationTimeFieldSize - stamp.size(), '\0');
        bytes.replace(bytes.indexOf(placeholder), stamp.size(), stamp);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile copy(dir.filePath(QStringLiteral("offline-installer")));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        QCOMPARE(copy.write(bytes), qint64(bytes.size()));
        // Closed before the start for two reasons: buffered bytes must reach the disk, and Linux
        // refuses to execute a file that is still open for writing.
        copy.close();
        QVERIFY(copy.setPermissions(copy.permissions() | QFileDevice::ExeOwner));

        const ProgramRun run = runProgram(copy.fileName(), { QStringLiteral("--version") });
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        const QStringList lines = outputLines(run.out);
        // The four lines of a plain version output, followed by the creation time, which appears
        // once the field has been filled in.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.last(), QStringLiteral("Installer creation time: 2026-01-02 - 03:04:05"));
    }

    void leftoverCleanup_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("emptyValue");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("errLines");

        const QString only = QStringLiteral("cleanup-update-only");
        // An empty value gives a message on standard output but still exit code 0, and so does a
        // file that is already gone, without a message.
        QTest::newRow("empty value") << only << true << false << 0 << QStringList();
        QTest::newRow("missing file") << only << false << false << 0 << QStringList();
        QTest::newRow("leftover file") << only << false << true << 0 << QStringList();
        // This option removes the file and then continues with the normal run, which ends with
        // code 1 for want of installer data. The "only" variant stops after the removal.
        QTest::newRow("leftover file, then the run")
            << QStringLiteral("cleanup-update") << false << true << 1 << QStringList { scNoData };
    }

    void leftoverCleanup()
    {
        QFETCH(QString, option);
        QFETCH(bool, emptyValue);
        QFETCH(bool, fileExists);
        QFETCH(int, exitCode);
        QFETCH(QStringList, errLines);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = emptyValue ? QString() : dir.filePath(QStringLiteral("tolvane.old"));
        // Opening the file for writing creates it, and the end of the block closes it before the
        // executable is started.
        if (fileExists) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        const ProgramRun run = runTolvane({ QStringLiteral("--") + option, path });
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(outputLines(run.err), errLines);
        if (emptyValue)
            QCOMPARE(run.out, QStringLiteral("Invalid value for option %1\n").arg(option));
        else if (fileExists)
            QCOMPARE(run.out, QStringLiteral("Removed leftover file: %1 after update.\n").arg(path));
        else
            QCOMPARE(run.out, QString());
        // With an empty value there is no path to look at. In the other rows the file must be
        // gone, whether it was there before or not.
        QVERIFY(emptyValue || !QFile::exists(path));
    }

    void openFilesLimit_data()
    {
        QTest::addColumn<quint64>("hardLimit");
        QTest::addColumn<qint64>("softLimit");
        // The expected soft limit is the smaller of the hard limit and 10240: a hard limit of 4096
        // gives 4096, while 20000 and unlimited both give 10240.
        QTest::newRow("hard 4096") << quint64(4096) << qint64(4096);
        QTest::newRow("hard 20000") << quint64(20000) << qint64(10240);
        QTest::newRow("hard unlimited") << quint64(RLIM_INFINITY) << qint64(10240);
    }

    // The cleanup loop holds the process while its limits are read: a
    // directory is never removed as a file.
    void openFilesLimit()
    {
        QFETCH(quint64, hardLimit);
        QFETCH(qint64, softLimit);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The process starts with a soft limit of 1024, which is none of the expected values, so
        // reading an expected one shows that the executable raised it itself.
        const rlimit limit = { 1024, rlim_t(hardLimit) };
        QProcess process;
        // Runs in the child before the executable is loaded, so the limits apply to that process
        // alone. The exit code 77 reports that they could not be set; _exit leaves at once,
        // without the cleanup of the copied test process.
        process.setChildProcessModifier([limit] {
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(77);
        });
        process.start(tolvaneBinary(), { QStringLiteral("--cleanup-update-only"), dir.path() });
        QVERIFY(process.waitForStarted());

        qint64 soft = -1;
        QDeadlineTimer deadline(20000);
        // The limit is raised some time after the start, so it is read again every 20 milliseconds
        // until it matches, the process ends or 20 seconds have passed.
        while (soft != softLimit && process.state() == QProcess::Running && !deadline.hasExpired()) {
            soft = softOpenFilesLimit(process.processId());
            QTest::qWait(20);
        }
        // Noted before the kill, since afterwards the process is stopped in any case. The skip
        // below must apply only to a child that ended by itself with code 77.
        const bool running = process.state() == QProcess::Running;
        process.kill();
        process.waitForFinished();
        if (!running && process.exitCode() == 77)
            QSKIP("The hard open-files limit cannot be set that high here: raising it needs root, and "
                  "the kernel refuses an unlimited one.");
        QCOMPARE(soft, softLimit);
    }

private:
    // A member, so that the directory exists for as long as the test object and its runs.
    QTemporaryDir m_runtimeDir;
};

// The generated code is included below because the class with Q_OBJECT is declared in this source
// file and not in a header.
KARVO_TEST(tst_Tolvane)

#include "tst_tolvane.moc"
