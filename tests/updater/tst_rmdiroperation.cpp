/*
 * Exercises RmdirOperation on real directories below a QTemporaryDir: the removal, the failures it
 * reports, and the undo. The tests give the operation a path, perform it, and compare its recorded
 * value, its error and the state on disk. Undo runs either on the same object or on one that
 * KarvoTest::rebuilt makes from it, which plays the part of a later run, so what undo needs has to
 * survive that rebuilding.
 */
#include "fixturefiles.h"
#include "operationfixture.h"
#include "ordinaryuser.h"
#include "testregistry.h"

#include <updater/rmdiroperation.h>

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using ZvUpdater::RmdirOperation;
using ZvUpdater::UpdateOperation;

class tst_RmdirOperation : public QObject
{
    Q_OBJECT

private slots:
    void rmdir_data()
    {
        // Qt Test runs rmdir() once for each row below. An empty errorString means that the
        // removal must succeed; otherwise %1 in it becomes the path.
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QStringList>("extraArguments");
        QTest::addColumn<QString>("errorString");

        QTest::newRow("empty directory") << QString() << true << QStringList() << QString();
        // With this extra argument the directory is still removed, but undo must not bring it
        // back.
        QTest::newRow("kept removed on undo") << QString() << true << QStringList{ QStringLiteral("UNDOOPERATION") }
                                             << QString();
        QTest::newRow("directory with a file") << QStringLiteral("file") << true << QStringList()
            << QStringLiteral("Cannot remove directory \"%1\": Directory not empty");
        QTest::newRow("missing directory") << QString() << false << QStringList()
            << QStringLiteral("Cannot remove directory \"%1\": The directory does not exist.");
    }

    void rmdir()
    {
        QFETCH(QString, content);
        QFETCH(bool, exists);
        QFETCH(QStringList, extraArguments);
        QFETCH(QString, errorString);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("dir"));
        if (exists)
            QVERIFY(QDir().mkpath(path));
        if (!content.isEmpty())
            QVERIFY(KarvoTest::writeFile(path + QLatin1Char('/') + content));

        RmdirOperation operation(nullptr);
        QCOMPARE(operation.value(QStringLiteral("removed")), QVariant(false));
        operation.setArguments(QStringList{ path } + extraArguments);
        operation.backup();
        QCOMPARE(operation.performOperation(), errorString.isEmpty());
        // In a successful row the text is empty and stays so after the replacement, so the
        // operation must then have left no error text.
        QCOMPARE(operation.errorString(), errorString.replace(QStringLiteral("%1"), path));
        // A file inside makes this false, and the next two checks then want the value false and
        // the directory still on disk.
        const bool removed = exists && content.isEmpty();
        QCOMPARE(operation.value(QStringLiteral("removed")).toBool(), removed);
        QCOMPARE(QFileInfo::exists(path), exists && !removed);

        const auto later = KarvoTest::rebuilt(operation);
        QVERIFY(later);
        // Undo has to succeed after a failed removal too, where there is nothing to put back.
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        // The directory is there at the end in two rows: the empty one was recreated, the one with
        // a file was never removed. For a missing directory undo must not create what the
        // operation did not take away.
        QCOMPARE(QFileInfo(path).isDir(), exists && extraArguments.isEmpty());
    }

    // An open folder of root's, of another user's group, comes back with its
    // owner, group and mode, in the run that removed it and in a later one.
    void recreateAsItWas_data()
    {
        QTest::addColumn<bool>("later");
        QTest::newRow("rolled back") << false;
        QTest::newRow("undone later") << true;
    }

    void recreateAsItWas()
    {
        QFETCH(bool, later);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pub"));
        QVERIFY(QDir().mkpath(path));
        if (::geteuid() != 0)
            QSKIP("Only root may give a folder to another group.");
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 0, 65534), 0);
        // The mode that mkpath gives passes through the umask, that of chmod does not. An undo
        // that relied on creation alone would, under umask 022, turn 0777 into 0755 and fail the
        // last comparison.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 01777), 0);

        RmdirOperation operation(nullptr);
        operation.setArguments({ path });
        // There is no backup() call in this test, so performOperation itself has to note owner,
        // group and mode before the directory goes.
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QVERIFY(!QFileInfo::exists(path));
        const auto rebuilt = KarvoTest::rebuilt(operation);
        QVERIFY(rebuilt);
        // A plain pointer that owns nothing: rebuilt keeps its object alive until the test ends.
        UpdateOperation *undone = later ? rebuilt.get() : &operation;
        QVERIFY2(undone->undoOperation(), qPrintable(undone->errorString()));

        struct stat status {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);
        QVERIFY(S_ISDIR(status.st_mode));
        QCOMPARE(status.st_uid, uid_t(0));
        QCOMPARE(status.st_gid, gid_t(65534));
        // The mask drops the file type bits, which S_ISDIR has already checked, and keeps the
        // permissions with the set-id and sticky bits.
        QCOMPARE(status.st_mode & 07777, mode_t(01777));
    }

    void recreateWithoutParent()
    {
        QTemporaryDir dir;
        const QString parent = dir.filePath(QStringLiteral("parent"));
        const QString path = parent + QStringLiteral("/last");
        QVERIFY(QDir().mkpath(path));

        RmdirOperation operation(nullptr);
        operation.setArguments({ path });
        QVERIFY(operation.performOperation());
        // Undo recreates one level. With the parent gone it must fail rather than create the
        // parent, and its text names just the last path component, whereas the removal errors in
        // rmdir() give the full path.
        QVERIFY(QDir().rmdir(parent));
        QVERIFY(!operation.undoOperation());
        QCOMPARE(operation.error(), int(UpdateOperation::OperationFailed));
        QCOMPARE(operation.errorString(), QStringLiteral("Cannot recreate directory \"last\": No such file or directory"));
    }

    void noArgument()
    {
        RmdirOperation operation(nullptr);
        // Without setArguments the count is 0, below the minimum of 1, and performOperation is the
        // call that reports it.
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(UpdateOperation::InvalidArguments));
        QCOMPARE(operation.errorString(), QStringLiteral("Invalid arguments in Rmdir: 0 arguments given, 1 to 3 "
                                                         "arguments expected in the form: <file to remove> "
                                                         "[UNDOOPERATION, \"\"]."));
    }
};

KARVO_TEST(tst_RmdirOperation)
#include "tst_rmdiroperation.moc"
