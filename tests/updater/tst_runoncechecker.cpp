/*
 * Checks how a program finds out that it is already running, by lock file and by process list,
 * together with the name comparison of ProcessnameEquals. The lock file test puts two
 * RunOnceChecker objects into one process, while the process list test starts real lockholder
 * processes through Holders. Holders::start returns true once every process has reported its lock,
 * so isRunning looks at a settled list, and the destructor lets the processes end.
 */
#include "ordinaryuser.h"
#include "testregistry.h"

#include <updater/processinfo.h>
#include <updater/processnameequals.h>
#include <updater/runoncechecker.h>

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Processes are listed by their executable's canonical path.
const QString lockHolder = QFileInfo(QStringLiteral(TOLVANE_BINARY_DIR "/tests/updater/lockholder/lockholder"))
    .canonicalFilePath();

// Starts lockholder processes that hold their own lock files until released,
// run by the command when one is given.
class Holders
{
public:
    // Starts the processes one after the other and waits for each to print "locked". One that
    // stays silent for 30 seconds or prints something else makes this return false; those already
    // started remain in m_processes, so the destructor ends them in that case too.
    bool start(int count, const QTemporaryDir &dir, const QString &program = lockHolder,
               const QStringList &command = QStringList())
    {
        for (int i = 0; i < count; ++i) {
            m_processes.push_back(std::make_unique<QProcess>());
            QProcess &process = *m_processes.back();
            // With a command, all.first() is the command's own program and the lockholder becomes
            // one of its arguments; without one it is the lockholder itself. The files are
            // holder0.lock, holder1.lock and so on, so no holder competes for another's lock.
            const QStringList all = command + QStringList { program, QStringLiteral("hold"),
                dir.filePath(QStringLiteral("holder%1.lock").arg(i)) };
            process.start(all.first(), all.mid(1));
            if (!process.waitForReadyRead(30000) || process.readLine() != "locked\n")
                return false;
        }
        return true;
    }
    ~Holders()
    {
        // A newline on standard input releases a holder. Waiting for its exit keeps it out of the
        // process list that the next row looks at.
        for (const auto &process : m_processes) {
            process->write("\n");
            process->waitForFinished(30000);
        }
    }

private:
    // Held by pointer because a QProcess can be neither copied nor moved.
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace

class TstRunOnceChecker : public QObject
{
    Q_OBJECT

private slots:
    void processnameEquals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("process");
        QTest::addColumn<bool>("equal");

        // A name with a directory is compared with the whole path, a bare name with the file name
        // or the base name.
        QTest::newRow("full path") << QStringLiteral("/Apps/Tool") << QStringLiteral("/Apps/Tool") << true;
        QTest::newRow("other directory") << QStringLiteral("/Apps/Tool") << QStringLiteral("/opt/Tool") << false;
        QTest::newRow("file name") << QStringLiteral("Tool") << QStringLiteral("/opt/x/Tool") << true;
        // The base name ends at the dot, so "Tool.bin" gives "Tool". "Toolbox" in the last row has
        // no dot and stays whole, which is why a common prefix is not enough.
        QTest::newRow("base name") << QStringLiteral("Tool") << QStringLiteral("/opt/x/Tool.bin") << true;
        QTest::newRow("letter case") << QStringLiteral("tool") << QStringLiteral("/opt/x/Tool") << false;
        QTest::newRow("letter case, base name") << QStringLiteral("tool") << QStringLiteral("/opt/x/Tool.bin")
                                                << false;
        QTest::newRow("prefix only") << QStringLiteral("Tool") << QStringLiteral("/opt/x/Toolbox") << false;
    }

    void processnameEquals()
    {
        QFETCH(QString, name);
        QFETCH(QString, process);
        QFETCH(bool, equal);

        QCOMPARE(ProcessnameEquals(name)({ 42, process }), equal);
    }

    void lockfileCondition()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tool1234865.lock"));
        {
            RunOnceChecker first(path);
            // Asking is what takes the lock: the answer false means that this checker holds it
            // from now on, and the file is there as a result.
            QVERIFY(!first.isRunning(RunOnceChecker::ConditionFlag::Lockfile, QString()));
            QVERIFY(QFileInfo::exists(path));

            RunOnceChecker second(path);
            // This has to be set up before the call that warns, and the test fails if the warning
            // does not come. The path is escaped because its dots would otherwise match any
            // character.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                "^Cannot obtain the lock for \"%1\": Resource temporarily unavailable\\.\n")
                .arg(QRegularExpression::escape(path))));
            // Both checkers live in the same process, so the lock has to belong to the checker and
            // not to the process.
            QVERIFY(second.isRunning(RunOnceChecker::ConditionFlag::Lockfile, QString()));
        }
        // Leaving the block has destroyed both checkers, and the lock file must go with its
        // holder.
        QVERIFY(!QFileInfo::exists(path));
    }

    void processListCondition_data()
    {
        QTest::addColumn<int>("others");
        QTest::addColumn<bool>("otherUser");
        QTest::addColumn<bool>("running");

        QTest::newRow("alone") << 0 << false << false;
        QTest::newRow("one other") << 1 << false << false;
        QTest::newRow("two others") << 2 << false << true;
        QTest::newRow("two others of another user") << 2 << true << false;
    }

    // The caller counts itself: a program is running twice when two processes
    // of the name are found. Here the caller is not one of them. Only the
    // caller's user's processes count.
    void processListCondition()
    {
        QFETCH(int, others);
        QFETCH(bool, otherUser);
        QFETCH(bool, running);

        QTemporaryDir dir;
        QString program = lockHolder;
        QStringList command;
        // The permissions below are hexadecimal, not octal: Qt keeps one digit each for owner,
        // user, group and others, and 7 stands for read, write and execute.
        if (otherUser) {
            QString reason;
            command = KarvoTest::ordinaryUserCommand(&reason);
            if (command.isEmpty())
                QSKIP(qPrintable(reason));
            // Where that user can run it and write its lock files.
            QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777)));
            // The copy's path goes both to the holders and to the checker, so the two sides talk
            // about the same name.
            program = dir.filePath(QStringLiteral("lockholder"));
            QVERIFY(QFile::copy(lockHolder, program));
        }
        // Declared after dir and therefore destroyed before it: the processes end while their
        // directory still exists.
        Holders holders;
        QVERIFY(holders.start(others, dir, program, command));

        RunOnceChecker checker(dir.filePath(QStringLiteral("unused.lock")));
        QCOMPARE(checker.isRunning(RunOnceChecker::ConditionFlag::ProcessList, program), running);
        // The test program finds itself once in the list, and one is below the two that count as
        // running.
        QCOMPARE(checker.isRunning(RunOnceChecker::ConditionFlag::ProcessList,
                                   QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()),
                 false);
    }

    // With both conditions only the process list counts and no lock is taken.
    void bothConditions()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tool1234865.lock"));
        RunOnceChecker checker(path);
        QVERIFY(!checker.isRunning(RunOnceChecker::ConditionFlag::Lockfile
                                   | RunOnceChecker::ConditionFlag::ProcessList,
                                   QCoreApplication::applicationFilePath()));
        QVERIFY(!QFileInfo::exists(path));
        // With no condition set there is nothing to check, and the answer is false.
        QVERIFY(!checker.isRunning(RunOnceChecker::Conditions(), QString()));
    }
};

KARVO_TEST(TstRunOnceChecker)
#include "tst_runoncechecker.moc"
