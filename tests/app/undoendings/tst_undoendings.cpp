#include "../exampleinstaller.h"
#include "fixturefiles.h"
#include "pseudoterminal.h"
#include "sourcerepository.h"
#include "testregistry.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cerrno>
#include <csignal>

namespace {

constexpr int RunWait = 120000;

// The example's package folders, from this program's own source folder.
const QString scPackages = QStringLiteral(TOLVANE_TEST_SOURCE_DIR "/../../../example/packages");
const QString scUndoing = QStringLiteral("org.tolvane.undoing");

// A program on perform and one on undo, each noting itself in the marker
// beside the target, the undo's for as long as TOLVANE_TEST_UNDO_SLEEP
// says; then a copy of the component's file named after its version.
const QByteArray scUndoingScript =
    "function Component() {}\n"
    "Component.prototype.createOperations = function() {\n"
    "    component.createOperations();\n"
    "    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\", \"echo performed >> \\\"$0\\\"\",\n"
    "        \"@TargetDir@.marker\", \"UNDOEXECUTE\", \"/bin/sh\", \"-c\",\n"
    "        \"echo undoing >> \\\"$0\\\"; sleep \\\"${TOLVANE_TEST_UNDO_SLEEP:-0}\\\"; echo undone >> \\\"$0\\\"\",\n"
    "        \"@TargetDir@.marker\");\n"
    "    component.addOperation(\"Copy\", \"@TargetDir@/org.tolvane.undoing.txt\",\n"
    "        \"@TargetDir@/copied-\" + component.value(\"Version\") + \".txt\");\n"
    "}\n";

// Starts the program as a shell starts it, with the environment's
// additions and no input; what it prints goes to one channel.
void startRun(QProcess *process, const QString &program, const QStringList &arguments,
              const QProcessEnvironment &additions = QProcessEnvironment())
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(additions);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    startAsFromShell(process, program, arguments);
    process->closeWriteChannel();
}

// Runs the program to its end; its exit code, what it printed added to output.
int finishRun(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    startRun(&process, program, arguments);
    return finishProgram(&process, output, RunWait);
}

// The last-update date that the record of the root's installed components
// gives the undoing component, as it is written; empty for none.
QString lastUpdateDate(const QString &root)
{
    static const QRegularExpression date(QStringLiteral("<Name>%1</Name>.*?<LastUpdateDate(?:/>|>([^<]*)<)")
        .arg(QRegularExpression::escape(scUndoing)), QRegularExpression::DotMatchesEverythingOption);
    return date.match(QString::fromUtf8(KarvoTest::readFile(root + QStringLiteral("/components.xml")))).captured(1);
}

QStringList lines(const QString &file)
{
    return QString::fromUtf8(KarvoTest::readFile(file)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Every entry below the folder but the log of its runs.
QMap<QString, QByteArray> stateBelow(const QString &folder)
{
    QMap<QString, QByteArray> entries = entriesBelow(folder);
    entries.remove(QStringLiteral("/InstallationLog.txt"));
    return entries;
}

} // namespace

// Maintenance runs of a product whose component runs a program on undo and
// copies a file: an undo program outlasts a cancel and its terminal's
// signals, an undo that fails fails the run and stays for the next one, a
// tool that cannot be written leaves the installation as it was, and a
// declined run is a cancel.
class tst_UndoEndings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_home = qEnvironmentVariable("HOME");
        qputenv("HOME", path(QStringLiteral("home")).toLocal8Bit());

        const QString packages = path(QStringLiteral("packages-1"));
        QVERIFY(copyContents(scPackages, packages));
        QVERIFY(KarvoTest::writeSourcePackage(packages, scUndoing,
            "<Default>true</Default><Script>undoing.qs</Script>",
            { { QStringLiteral("undoing.qs"), scUndoingScript } }));
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("product"), exampleConfig(), packages));

        const QString newer = path(QStringLiteral("packages-2"));
        QVERIFY(copyContents(packages, newer));
        const QString packageXml = newer + QLatin1Char('/') + scUndoing + QStringLiteral("/meta/package.xml");
        QVERIFY(KarvoTest::writeFile(packageXml, KarvoTest::readFile(packageXml).replace(
            "<Version>1.0</Version>", "<Version>2.0</Version>")));
        try {
            KarvoTest::generateRepository(newer, path(QStringLiteral("repository-2")));
        } catch (const Karvo::Error &error) {
            QFAIL(qPrintable(error.message()));
        }
    }

    void cleanupTestCase()
    {
        qputenv("HOME", m_home.toLocal8Bit());
    }

    void undoProgramAtSignal_data() { addUndoingCommands(); }

    // A signal while a component's undo program runs lets it run to its
    // end: the cancel takes effect once the component is gone whole, and
    // no later run undoes it again.
    void undoProgramAtSignal()
    {
        QFETCH(QStringList, command);

        const QString root = installed();
        QVERIFY(!root.isEmpty());
        const QString marker = root + QStringLiteral(".marker");
        QProcessEnvironment slowUndo;
        slowUndo.insert(QStringLiteral("TOLVANE_TEST_UNDO_SLEEP"), QStringLiteral("2"));
        QProcess run;
        startRun(&run, tool(root), newerRepository() + QStringList{ QStringLiteral("--confirm-command") }
            + command, slowUndo);
        const auto killed = qScopeGuard([&run] {
            run.kill();
            run.waitForFinished();
        });
        QString text;
        QVERIFY(QTest::qWaitFor([&] {
            text += QString::fromLocal8Bit(run.readAll());
            return lines(marker).contains(QStringLiteral("undoing")) || run.state() == QProcess::NotRunning;
        }, RunWait));
        QVERIFY2(run.state() == QProcess::Running, qPrintable(text));
        QCOMPARE(::kill(pid_t(run.processId()), SIGTERM), 0);
        const int exitCode = finishProgram(&run, &text, RunWait);

        QVERIFY2(exitCode == 3, qPrintable(QStringLiteral("exit code %1: %2").arg(exitCode).arg(text.right(3000))));
        QVERIFY2(text.contains(QStringLiteral("Received SIGTERM, canceling.")), qPrintable(text.right(3000)));
        checkUndoneWhole(root);
    }

    void undoProgramAtTerminalSignal_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("hangUp"); // else Ctrl+C

        for (const QStringList &command : undoingCommands()) {
            QTest::addRow("%s, Ctrl+C", qPrintable(command.first())) << command << false;
            QTest::addRow("%s, hang-up", qPrintable(command.first())) << command << true;
        }
    }

    // The terminal's Ctrl+C or hang-up, which signals the run's whole
    // process group, reaches the run and never its undo program: that runs
    // to its end, and the run ends as canceled after it.
    void undoProgramAtTerminalSignal()
    {
        QFETCH(QStringList, command);
        QFETCH(bool, hangUp);

        const QString root = installed();
        QVERIFY(!root.isEmpty());
        const QString marker = root + QStringLiteral(".marker");
        KarvoTest::PseudoTerminal terminal;
        qputenv("TOLVANE_TEST_UNDO_SLEEP", "2");
        const bool started = terminal.start(tool(root), newerRepository()
            + QStringList{ QStringLiteral("--confirm-command") } + command);
        qunsetenv("TOLVANE_TEST_UNDO_SLEEP");
        QVERIFY(started);
        QVERIFY2(QTest::qWaitFor([&] {
            return lines(marker).contains(QStringLiteral("undoing")) || terminal.waitForFinished(0);
        }, RunWait), terminal.output().right(3000).constData());
        QVERIFY2(hangUp ? terminal.hangUp() : terminal.sendInterrupt(), terminal.output().right(3000).constData());
        QVERIFY2(terminal.waitForFinished(RunWait), terminal.output().right(3000).constData());

        QVERIFY2(terminal.exitCode() == 3, qPrintable(QStringLiteral("exit code %1, signal %2: %3")
            .arg(terminal.exitCode()).arg(terminal.exitSignal()).arg(QString::fromLocal8Bit(terminal.output().right(3000)))));
        checkUndoneWhole(root);
    }

    void ignoredUndoFailure_data() { addUndoingCommands(); }

    // An undo that fails and is ignored fails the run, which does all else
    // it can: the operation stays stored with its component, and once the
    // file can go, the next removal undoes it.
    void ignoredUndoFailure()
    {
        QFETCH(QStringList, command);

        const QString root = installed();
        QVERIFY(!root.isEmpty());
        const QString copied = root + QStringLiteral("/copied-1.0.txt");
        QVERIFY(QFileInfo::exists(copied));
        QString reason;
        const QStringList locked = lockedRun(copied, &reason);
        const auto unlock = qScopeGuard([&copied] { setImmutable(copied, false); });
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));

        QString text;
        const QStringList arguments = newerRepository() + QStringList{ QStringLiteral("--auto-answer"),
            QStringLiteral("installationErrorWithIgnore=Ignore"), QStringLiteral("--confirm-command") } + command;
        const int exitCode = locked.isEmpty() ? finishRun(tool(root), arguments, &text)
                                              : finishRun(locked.first(), locked.mid(1) + QStringList{ tool(root) }
                                                              + arguments, &text);
        QVERIFY2(exitCode == 1, qPrintable(QStringLiteral("exit code %1: %2").arg(exitCode).arg(text.right(3000))));
        const QString said = QStringLiteral("1 operation(s) could not be undone and stay stored for the next "
            "removal, the first of them \"Copy\": Cannot delete file \"%1\": ").arg(copied);
        QVERIFY2(text.contains(said), qPrintable(text.right(3000)));
        QVERIFY2(!text.contains(QStringLiteral("successfully")) && !text.contains(QStringLiteral("Update finished!")),
            qPrintable(text.right(3000)));
        QVERIFY(QFileInfo::exists(copied));
        QVERIFY(KarvoTest::readFile(root + QStringLiteral("/commandtool.dat")).contains("copied-1.0.txt"));
        QVERIFY(KarvoTest::readFile(root + QStringLiteral("/components.xml")).contains(scUndoing.toUtf8()));
        // Kept by the failed undo, the record is no earlier update of the
        // version installed: later versions are offered by their dates.
        QCOMPARE(lastUpdateDate(root), QString());

        setImmutable(copied, false);
        const bool purge = command.first() == QLatin1String("purge");
        text.clear();
        QVERIFY2(finishRun(tool(root), QStringList{ QStringLiteral("--confirm-command") } + (purge ? command
            : QStringList{ QStringLiteral("remove"), scUndoing }), &text) == 0, qPrintable(text.right(3000)));
        QVERIFY(!QFileInfo::exists(copied));
        if (purge) {
            QVERIFY2(!QFileInfo::exists(root), qPrintable(entriesOf(root).join(QLatin1Char(' '))));
            return;
        }
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/copied-2.0.txt")));
        QVERIFY(!KarvoTest::readFile(root + QStringLiteral("/commandtool.dat")).contains("copied-"));
        QVERIFY(!KarvoTest::readFile(root + QStringLiteral("/components.xml")).contains(scUndoing.toUtf8()));
    }

    void unwritableToolFile_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("folder"); // made in the file's place

        for (const char *file : { "commandtool.ini", "network.xml" }) {
            for (const QStringList &command : undoingCommands()) {
                QTest::addRow("%s, %s a folder", qPrintable(command.first()), file) << command
                    << QString::fromLatin1(file);
            }
        }
    }

    // A maintenance run that could not store what it did fails before it
    // changes anything, saying which file is in the way.
    void unwritableToolFile()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, folder);

        const QString root = installed();
        QVERIFY(!root.isEmpty());
        const QString inTheWay = root + QLatin1Char('/') + folder;
        QVERIFY(QFile::remove(inTheWay));
        QVERIFY(QDir().mkpath(inTheWay));
        const QMap<QString, QByteArray> before = stateBelow(root);
        const QStringList marked = lines(root + QStringLiteral(".marker"));

        QString text;
        const int exitCode = finishRun(tool(root), newerRepository() + QStringList{ QStringLiteral("--confirm-command") }
            + command, &text);
        QVERIFY2(exitCode == 1, qPrintable(QStringLiteral("exit code %1: %2").arg(exitCode).arg(text.right(3000))));
        QVERIFY2(text.contains(QStringLiteral("Cannot write the maintenance tool: \"%1\" is not a regular file.")
            .arg(inTheWay)), qPrintable(text.right(3000)));
        QVERIFY2(!text.contains(QStringLiteral("Update finished!")), qPrintable(text.right(3000)));
        QCOMPARE(stateBelow(root), before);
        QCOMPARE(lines(root + QStringLiteral(".marker")), marked);
    }

    void immutableFolder_data() { addUndoingCommands(); }

    // A maintenance run that could not write its record or the tool, the
    // installation's folder being immutable, fails before it changes
    // anything: no undo runs, no file goes. The error names the file it
    // could not write and the folder, never a temporary name's template.
    void immutableFolder()
    {
        QFETCH(QStringList, command);

        const QString root = installed();
        QVERIFY(!root.isEmpty());
        const QMap<QString, QByteArray> before = stateBelow(root);
        const QStringList marked = lines(root + QStringLiteral(".marker"));
        const auto unlock = qScopeGuard([&root] { setImmutable(root, false); });
        if (!setImmutable(root, true))
            QSKIP("The file system here has no immutable flag.");

        QString text;
        const int exitCode = finishRun(tool(root), newerRepository() + QStringList{ QStringLiteral("--confirm-command") }
            + command, &text);
        setImmutable(root, false);
        QVERIFY2(exitCode == 1, qPrintable(QStringLiteral("exit code %1: %2").arg(exitCode).arg(text.right(3000))));
        QVERIFY2(text.contains(QStringLiteral("Cannot open file \"%1/commandtool.dat\" for writing: Cannot create a "
            "file in \"%1\": %2").arg(root, qt_error_string(EPERM))), qPrintable(text.right(3000)));
        QVERIFY2(!text.contains(QLatin1String("XXXXXX")), qPrintable(text.right(3000)));
        QCOMPARE(stateBelow(root), before);
        QCOMPARE(lines(root + QStringLiteral(".marker")), marked);
    }

    void declinedRun_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QByteArray>("answer"); // none: the end of the input

        QTest::newRow("purge, answered No") << QStringList{ QStringLiteral("purge") } << QByteArray("No");
        QTest::newRow("purge, end of input") << QStringList{ QStringLiteral("purge") } << QByteArray();
        QTest::newRow("remove, answered No") << QStringList{ QStringLiteral("remove"), scUndoing }
                                             << QByteArray("No");
        QTest::newRow("update, answered No") << QStringList{ QStringLiteral("update"), scUndoing }
                                             << QByteArray("No");
    }

    // A run its user declines on the console ends as canceled, whatever the
    // command, and changes nothing.
    void declinedRun()
    {
        QFETCH(QStringList, command);
        QFETCH(QByteArray, answer);

        if (m_declined.isEmpty())
            m_declined = installed();
        QVERIFY(!m_declined.isEmpty());
        const QMap<QString, QByteArray> before = stateBelow(m_declined);

        KarvoTest::PseudoTerminal terminal;
        QVERIFY(terminal.start(tool(m_declined), newerRepository() + command));
        QVERIFY2(terminal.waitForOutput("Yes|No", RunWait), terminal.output().constData());
        QVERIFY(answer.isEmpty() ? terminal.sendEndOfInput() : terminal.write(answer + '\n'));
        QVERIFY2(terminal.waitForFinished(RunWait), terminal.output().constData());
        QVERIFY2(terminal.exitCode() == 3, terminal.output().right(3000).constData());
        QCOMPARE(stateBelow(m_declined), before);
        QCOMPARE(lines(m_declined + QStringLiteral(".marker")), QStringList(QStringLiteral("performed")));
    }

private:
    // The commands that undo the component's operations.
    static QList<QStringList> undoingCommands()
    {
        return { { QStringLiteral("purge") }, { QStringLiteral("remove"), scUndoing },
                 { QStringLiteral("update"), scUndoing } };
    }

    // One row each.
    static void addUndoingCommands()
    {
        QTest::addColumn<QStringList>("command");

        for (const QStringList &command : undoingCommands())
            QTest::newRow(qPrintable(command.first())) << command;
    }

    // After a run canceled while the component's undo program ran: the
    // program ran to its end and the component went whole; a purge then
    // ends the installation without undoing it again.
    void checkUndoneWhole(const QString &root) const
    {
        const QString marker = root + QStringLiteral(".marker");
        QCOMPARE(lines(marker), (QStringList{ QStringLiteral("performed"), QStringLiteral("undoing"),
                                              QStringLiteral("undone") }));
        QVERIFY(!KarvoTest::readFile(root + QStringLiteral("/components.xml")).contains(scUndoing.toUtf8()));
        const QByteArray stored = KarvoTest::readFile(root + QStringLiteral("/commandtool.dat"));
        QVERIFY(!stored.isEmpty());
        QVERIFY(!stored.contains("UNDOEXECUTE") && !stored.contains("copied-"));
        for (const QString &file : { QStringLiteral("/org.tolvane.undoing.txt"), QStringLiteral("/copied-1.0.txt"),
                 QStringLiteral("/copied-2.0.txt") }) {
            QVERIFY2(!QFileInfo::exists(root + file), qPrintable(file));
        }

        QString purged;
        QVERIFY2(finishRun(tool(root), { QStringLiteral("--confirm-command"), QStringLiteral("purge") }, &purged) == 0,
            qPrintable(purged.right(3000)));
        QVERIFY(!QFileInfo::exists(root));
        QCOMPARE(lines(marker).count(QStringLiteral("undoing")), 1);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    static QString tool(const QString &root) { return root + QStringLiteral("/commandtool"); }

    QStringList newerRepository() const
    {
        return { QStringLiteral("--set-temp-repository"),
                 QUrl::fromLocalFile(path(QStringLiteral("repository-2"))).toString() };
    }

    // A fresh installation of the product, in a folder named after the
    // running test row; empty when the installation failed.
    QString installed() const
    {
        const QString root = path(QStringLiteral("%1-%2").arg(QLatin1String(QTest::currentTestFunction()),
            QLatin1String(QTest::currentDataTag())).replace(QLatin1Char(' '), QLatin1Char('-'))
            .remove(QLatin1Char(',')));
        const ProgramRun run = runProgram(path(QStringLiteral("product")), { QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(path(QStringLiteral("repository-product"))).toString(), QStringLiteral("--root"), root,
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"), QStringLiteral("install") },
            RunWait);
        if (run.exitCode != 0 || !QFileInfo::exists(root + QStringLiteral("/copied-1.0.txt"))) {
            qWarning().noquote() << output(run);
            return QString();
        }
        return root;
    }

    // Whether the file's immutable flag could be set as asked; a file that
    // is gone is no error here.
    static bool setImmutable(const QString &file, bool immutable)
    {
        if (!immutable && !QFileInfo::exists(file))
            return true;
        return runProgram(QStringLiteral("chattr"), { QLatin1String(immutable ? "+i" : "-i"), file }).exitCode == 0;
    }

    // The command before the program and its arguments that runs it with the
    // file not deletable: none when the file was made immutable, else a
    // mount namespace of the run's own in which the file is a mount point.
    // The reason when neither can be had.
    static QStringList lockedRun(const QString &file, QString *reason)
    {
        if (setImmutable(file, true))
            return {};
        const QStringList command{ QStringLiteral("unshare"), QStringLiteral("--mount"),
            QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("mount --bind \"$0\" \"$0\" && exec \"$@\""), file };
        const ProgramRun probe = runProgram(command.first(), command.mid(1) + QStringList{ QStringLiteral("true") });
        if (probe.exitCode != 0)
            *reason = QStringLiteral("A file cannot be made undeletable here: ") + output(probe);
        return command;
    }

    QTemporaryDir m_dir;
    QString m_home;
    QString m_declined;
};

KARVO_TEST(tst_UndoEndings)

#include "tst_undoendings.moc"
