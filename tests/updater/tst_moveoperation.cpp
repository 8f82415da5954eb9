/*
 * Exercises MoveOperation: backup() puts an existing destination aside, performOperation() moves
 * the source over it, and undoOperation() moves the file back and restores what was there. The
 * value "backupOfExistingDestination" ties these steps together, so backup() has to run before the
 * move if an old destination is to come back. The backup file lasts only as long as the object
 * that made it, while the value also goes into the saved form. Tests with a rebuilt operation
 * therefore show what a later run can still undo. Others cover files of another user, which stay
 * untouched, and a source that cannot be removed.
 */
#include "fixturefiles.h"
#include "lockeddirectory.h"
#include "operationfixture.h"
#include "ordinaryuser.h"
#include "testregistry.h"

#include <updater/moveoperation.h>

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using KarvoTest::backupsOf;
using KarvoTest::readFile;
using KarvoTest::writeFile;
using ZvUpdater::MoveOperation;
using ZvUpdater::UpdateOperation;

// The value is present only if backup() found a file at the destination, so hasValue() tells
// whether there was something to put aside.
static const QString backupKey = QStringLiteral("backupOfExistingDestination");

class tst_MoveOperation : public QObject
{
    Q_OBJECT

private slots:
    void move_data()
    {
        QTest::addColumn<bool>("destinationExists");
        QTest::addColumn<QStringList>("extraArguments");

        QTest::newRow("to a new file") << false << QStringList();
        QTest::newRow("over a file") << true << QStringList();
        // UNDOOPERATION is passed as a third argument after the two paths and turns the undo into
        // a step that changes nothing.
        QTest::newRow("kept on undo") << true << QStringList{ QStringLiteral("UNDOOPERATION") };
    }

    void move()
    {
        QFETCH(bool, destinationExists);
        QFETCH(QStringList, extraArguments);

        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        const QString destination = dir.filePath(QStringLiteral("destination"));
        QVERIFY(writeFile(source, "moved"));
        if (destinationExists)
            QVERIFY(writeFile(destination, "old"));

        MoveOperation operation(nullptr);
        operation.setArguments(QStringList{ source, destination } + extraArguments);
        operation.backup();
        QCOMPARE(operation.hasValue(backupKey), destinationExists);
        // The backup lies beside the destination, where backupsOf() looks for it: one file if the
        // destination existed, none otherwise.
        QCOMPARE(backupsOf(destination).size(), destinationExists ? 1 : 0);

        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QVERIFY(!QFile::exists(source));
        QCOMPARE(readFile(destination), QByteArray("moved"));
        // The key is written to the saved form as well, so an operation read back later still
        // knows that a file was replaced.
        QCOMPARE(operation.toXml().toString().contains(backupKey), destinationExists);

        QVERIFY2(operation.undoOperation(), qPrintable(operation.errorString()));
        // Success is expected here too, but the moved file stays at the destination and the source
        // does not come back.
        if (extraArguments.contains(QStringLiteral("UNDOOPERATION"))) {
            QVERIFY(!QFile::exists(source));
            QCOMPARE(readFile(destination), QByteArray("moved"));
        } else {
            QCOMPARE(readFile(source), QByteArray("moved"));
            QCOMPARE(QFile::exists(destination), destinationExists);
            if (destinationExists)
                QCOMPARE(readFile(destination), QByteArray("old"));
            // Restoring uses up the backup, so none may remain beside the destination after the
            // undo.
            QVERIFY(backupsOf(destination).isEmpty());
        }
    }

    // The backup goes with the object that made it: an operation read back
    // later moves the file back and has nothing more to restore.
    void undoFromSavedForm()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        const QString destination = dir.filePath(QStringLiteral("destination"));
        QVERIFY(writeFile(source, "moved"));
        QVERIFY(writeFile(destination, "old"));

        // The text is declared outside the block because it has to outlast the operation, whose
        // end removes the backup file.
        QString saved;
        {
            MoveOperation operation(nullptr);
            operation.setArguments({ source, destination });
            operation.backup();
            QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
            saved = operation.toXml().toString();
        }
        QVERIFY(backupsOf(destination).isEmpty());

        MoveOperation later(nullptr);
        QVERIFY(later.fromXml(saved));
        // The value survives the round trip although the file it names is already gone, which is
        // what leads to the warning below.
        QVERIFY(later.hasValue(backupKey));
        // ignoreMessage() does more than hide the warning: the test fails if no message matches
        // the pattern.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot restore the earlier")));
        QVERIFY2(later.undoOperation(), qPrintable(later.errorString()));
        QCOMPARE(readFile(source), QByteArray("moved"));
        // The old content is lost with the backup, so the destination is empty after the undo
        // instead of holding "old" again.
        QVERIFY(!QFile::exists(destination));
    }

    // A source folder that went meanwhile (another component's undo takes a
    // folder it shares once it is empty) comes back for the file.
    void undoIntoMissingFolder()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("tpl/source"));
        const QString destination = dir.filePath(QStringLiteral("destination"));
        QVERIFY(writeFile(source, "moved"));

        // Declared outside the block, so that the rebuilt operation outlives the one that did the
        // move.
        std::unique_ptr<UpdateOperation> later;
        {
            MoveOperation operation(nullptr);
            operation.setArguments({ source, destination });
            operation.backup();
            QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
            later = KarvoTest::rebuilt(operation);
        }
        // The run that moved it is over: nothing of it is left in the folder.
        QVERIFY(QDir().rmdir(dir.filePath(QStringLiteral("tpl"))));
        // The undo has to create "tpl" again before it can put the file back; without that the
        // move would fail on a missing folder.
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        QCOMPARE(readFile(source), QByteArray("moved"));
        QVERIFY(!QFileInfo::exists(destination));
    }

    // The undo moves back only the installation's own file: another user's
    // file put in its place since stays where it is, and nothing is moved
    // back.
    void undoLeavesReplacedFile()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("app/src2.txt"));
        const QString destination = dir.filePath(QStringLiteral("pub/box/moved.txt"));
        QVERIFY(writeFile(source, "moved"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("pub/box"))));

        MoveOperation operation(nullptr);
        operation.setArguments({ source, destination });
        operation.backup();
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        // Rebuilt before the file is replaced, so that whatever the saved form holds about the
        // destination describes the file that was moved.
        const auto later = KarvoTest::rebuilt(operation);
        QVERIFY(QFile::remove(destination));
        // The earlier file was removed first, so this is a new file under the same name, not new
        // content in the old one.
        QVERIFY(writeFile(destination, "another user's"));
        QString reason;
        // Handing a file to another user normally takes root; without that right the test is
        // skipped, as the owner is the point of it.
        if (!KarvoTest::giveToOrdinaryUser(destination, &reason))
            QSKIP(qPrintable(reason));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has changed since")));
        // A replaced file makes the undo warn and carry on, not fail: it returns true although
        // nothing was moved back.
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        QVERIFY(!QFileInfo::exists(source));
        QCOMPARE(readFile(destination), QByteArray("another user's"));
    }

    // Another user's file in an open folder is never moved out of it: the
    // step fails naming it, and neither it nor its undo, in the run or a
    // later one, changes the file or its second name.
    void leavesAnotherUsersSource_data()
    {
        // With false the same object undoes its own failed step; with true the rebuilt one does so
        // after the first object has been destroyed.
        QTest::addColumn<bool>("later");
        QTest::newRow("rolled back") << false;
        QTest::newRow("undone later") << true;
    }

    void leavesAnotherUsersSource()
    {
        QFETCH(bool, later);

        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("pub/theirs.txt"));
        const QString secondName = dir.filePath(QStringLiteral("pub/second.txt"));
        const QString destination = dir.filePath(QStringLiteral("app/moved.txt"));
        QVERIFY(writeFile(source, "another user's"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("app"))));
        QString reason;
        if (!KarvoTest::giveToOrdinaryUser(source, &reason))
            QSKIP(qPrintable(reason));
        QCOMPARE(::chmod(QFile::encodeName(source).constData(), 0640), 0);
        // The second name and the mode 0640 are there for the checks at the end: a file moved away
        // and copied back would have a new inode, a single name and perhaps other rights.
        QCOMPARE(::link(QFile::encodeName(source).constData(), QFile::encodeName(secondName).constData()), 0);
        // lstat() describes the entry itself without following a link, so a link left in the
        // file's place would not pass for the file.
        struct stat before {};
        QCOMPARE(::lstat(QFile::encodeName(source).constData(), &before), 0);

        std::unique_ptr<UpdateOperation> rebuilt;
        {
            MoveOperation operation(nullptr);
            operation.setArguments({ source, destination });
            operation.backup();
            QVERIFY(!operation.performOperation());
            QCOMPARE(operation.errorString(),
                     QStringLiteral("Cannot change \"%1\": it belongs to another user.").arg(source));
            // The operation is rebuilt even though its step failed, so the undo also has to cope
            // with a saved form of a move that never took place.
            rebuilt = KarvoTest::rebuilt(operation);
            QVERIFY(rebuilt);
            if (!later)
                QVERIFY2(operation.undoOperation(), qPrintable(operation.errorString()));
        }
        if (later)
            QVERIFY2(rebuilt->undoOperation(), qPrintable(rebuilt->errorString()));

        struct stat after {};
        QCOMPARE(::lstat(QFile::encodeName(source).constData(), &after), 0);
        // The same inode with two names shows that the file was never replaced, not even by a copy
        // with equal content.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_nlink, nlink_t(2));
        QCOMPARE(after.st_uid, uid_t(65534));
        QCOMPARE(after.st_gid, gid_t(65534));
        // The mask drops the file type from st_mode and keeps the permission bits together with
        // the set-id and sticky bits.
        QCOMPARE(after.st_mode & 07777, mode_t(0640));
        QCOMPARE(readFile(source), QByteArray("another user's"));
        QVERIFY(!QFileInfo::exists(destination));
        // Hidden entries are listed too, so a leftover backup or temporary file would show up.
        // QDir sorts by name by default, which puts "second.txt" before "theirs.txt".
        QCOMPARE(QDir(dir.filePath(QStringLiteral("pub"))).entryList(QDir::AllEntries | QDir::Hidden
            | QDir::NoDotAndDotDot), QStringList({ QStringLiteral("second.txt"), QStringLiteral("theirs.txt") }));
    }

    // "%1" stands for the temporary directory in the arguments and in the expected texts; errors()
    // fills it in, as the path is not known before the test runs.
    void errors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");

        // A missing source shows up as a failed copy, because the content is copied before the
        // source is removed.
        QTest::newRow("missing source") << QStringList{ QStringLiteral("%1/missing"), QStringLiteral("%1/destination") }
            << int(UpdateOperation::OperationFailed)
            << QStringLiteral("Cannot copy file \"%1/missing\" to \"%1/destination\": No such file or directory");
        QTest::newRow("one argument") << QStringList{ QStringLiteral("%1/missing") }
            << int(UpdateOperation::InvalidArguments)
            << QStringLiteral("Invalid arguments in Move: 1 arguments given, 2 to 4 arguments expected in the form: "
                              "<complete source file name> <complete destination file name> [UNDOOPERATION, \"\"].");
    }

    void errors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, error);
        QFETCH(QString, errorString);

        QTemporaryDir dir;
        arguments.replaceInStrings(QStringLiteral("%1"), dir.path());
        MoveOperation operation(nullptr);
        operation.setArguments(arguments);
        // Neither row calls backup() first, so both errors have to come from performOperation()
        // itself.
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), error);
        QCOMPARE(operation.errorString(), errorString.replace(QStringLiteral("%1"), dir.path()));
    }

    void sourceCannotBeRemoved()
    {
        // On the build's disk: a temporary file system may not lock for root.
        QTemporaryDir dir(QStringLiteral(TOLVANE_BINARY_DIR "/locked-XXXXXX"));
        // Only the folder of the source is locked. The destination lies outside it, so the copy
        // can succeed and the removal of the source is what fails.
        const QString locked = dir.filePath(QStringLiteral("locked"));
        const QString source = locked + QStringLiteral("/source");
        QVERIFY(writeFile(source, "moved"));

        MoveOperation operation(nullptr);
        // There is no file at the destination, so the test goes without backup().
        operation.setArguments({ source, dir.filePath(QStringLiteral("destination")) });
        {
            const KarvoTest::LockedDirectory lock(locked);
            if (!lock.isLocked())
                QSKIP(qPrintable(lock.failure()));
            QVERIFY(!operation.performOperation());
        }
        // The checks come after the block, when the folder is no longer held locked; the error and
        // its text stay with the operation.
        QCOMPARE(operation.error(), int(UpdateOperation::OperationFailed));
        // Only the beginning of the message is compared, up to the path of the source, which
        // leaves the reason that follows open.
        QVERIFY2(operation.errorString().startsWith(QStringLiteral("Renaming file \"%1\"").arg(source)),
                 qPrintable(operation.errorString()));
    }
};

KARVO_TEST(tst_MoveOperation)
#include "tst_moveoperation.moc"
