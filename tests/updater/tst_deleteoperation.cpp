/*
 * Runs DeleteOperation against real entries in temporary directories and checks the disk, the
 * error code and the message along the way. The usual path is setArguments(), backup(),
 * performOperation() and undoOperation(), in that order on one object. The live object records its
 * backup under backupKey but leaves that out of its XML, so an operation rebuilt from XML has
 * nothing to restore from. Failures come from a missing file, missing arguments, a locked
 * directory and a folder at the path.
 */
#include "fixturefiles.h"
#include "lockeddirectory.h"
#include "operationfixture.h"
#include "testregistry.h"

#include <updater/deleteoperation.h>

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using KarvoTest::backupsOf;
using KarvoTest::readFile;
using KarvoTest::writeFile;
using ZvUpdater::DeleteOperation;
using ZvUpdater::UpdateOperation;

// Must match the key the operation itself uses: the checks that the key is absent would pass with
// any wrong name, and only the hasValue() check in deleteFile() would notice.
static const QString backupKey = QStringLiteral("backupOfExistingFile");
static const char contentBytes[] = "\x00\xff\r\ncontent";
// The length is given because the content starts with a NUL, at which a plain C string would end.
// Subtracting 1 drops the terminator: 12 bytes in the array, 11 in the content.
static const QByteArray content(contentBytes, sizeof(contentBytes) - 1);

class tst_DeleteOperation : public QObject
{
    Q_OBJECT

private slots:
    void deleteFile_data()
    {
        QTest::addColumn<QStringList>("extraArguments");
        QTest::newRow("restored on undo") << QStringList();
        QTest::newRow("kept deleted on undo") << QStringList{ QStringLiteral("UNDOOPERATION") };
    }

    void deleteFile()
    {
        QFETCH(QStringList, extraArguments);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(file, content));

        {
            // The block ends the operation's life before the last check: no backup may be left
            // once the object is gone, whichever way the undo went.
            DeleteOperation operation(nullptr);
            operation.setArguments(QStringList{ file } + extraArguments);
            operation.backup();
            QCOMPARE(operation.error(), int(UpdateOperation::NoError));
            QCOMPARE(backupsOf(file).size(), 1);

            QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
            QVERIFY(!QFile::exists(file));
            QVERIFY(!operation.toXml().toString().contains(backupKey));
            QVERIFY(operation.hasValue(backupKey));

            QVERIFY2(operation.undoOperation(), qPrintable(operation.errorString()));
            if (extraArguments.isEmpty())
                QCOMPARE(readFile(file), content);
            else
                QVERIFY(!QFile::exists(file));
        }
        QVERIFY(backupsOf(file).isEmpty());
    }

    // An operation rebuilt from the saved form does not know of the backup. Its undo still has to
    // return true, with a warning, and the file stays deleted.
    void undoFromSavedForm()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(file, content));

        DeleteOperation operation(nullptr);
        operation.setArguments({ file });
        operation.backup();
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));

        const auto later = KarvoTest::rebuilt(operation);
        QVERIFY(later);
        QVERIFY(!later->hasValue(backupKey));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot restore .*no backup")));
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        QVERIFY(!QFile::exists(file));
    }

    void errors()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("missing"));
        DeleteOperation operation(nullptr);
        operation.setArguments({ file });
        operation.backup();
        QCOMPARE(operation.error(), int(UpdateOperation::OperationFailed));
        QCOMPARE(operation.errorString(),
                 QStringLiteral("Cannot create backup of file \"%1\": No such file or directory").arg(file));

        // No arguments were set and backup() was not called, so performOperation() has to check
        // the count itself: 0 is below the minimum of 1.
        DeleteOperation noArguments(nullptr);
        QVERIFY(!noArguments.performOperation());
        QCOMPARE(noArguments.error(), int(UpdateOperation::InvalidArguments));
        QCOMPARE(noArguments.errorString(), QStringLiteral("Invalid arguments in Delete: 0 arguments given, 1 to 3 "
                                                           "arguments expected in the form: <file to remove> "
                                                           "[UNDOOPERATION, \"\"]."));
    }

    // performOperation() runs here without a backup() before it, yet the error it reports is about
    // the backup: it tries to make the missing copy first and stops when the locked directory
    // refuses it.
    void fileCannotBeRemoved()
    {
        // On the build's disk: a temporary file system may not lock for root.
        QTemporaryDir dir(QStringLiteral(TOLVANE_BINARY_DIR "/locked-XXXXXX"));
        const QString locked = dir.filePath(QStringLiteral("locked"));
        const QString file = locked + QStringLiteral("/file");
        QVERIFY(writeFile(file, content));

        DeleteOperation operation(nullptr);
        operation.setArguments({ file });
        {
            const KarvoTest::LockedDirectory lock(locked);
            if (!lock.isLocked())
                QSKIP(qPrintable(lock.failure()));
            QVERIFY(!operation.performOperation());
        }
        QCOMPARE(operation.error(), int(UpdateOperation::OperationFailed));
        // Nothing is deleted that could not be kept first.
        QVERIFY2(operation.errorString().startsWith(QStringLiteral("Cannot create backup of file \"%1\"").arg(file)),
                 qPrintable(operation.errorString()));
        QCOMPARE(readFile(file), content);
    }

    // Whatever stands at the path comes back as what it was, a link with
    // its own text; a folder is refused before anything is removed.
    void entryKinds_data()
    {
        // Link texts are resolved from the folder that holds the link, so "v1" is the folder next
        // to it and "entry" is the link itself, which makes the loop. Rows that are not links
        // leave linkText empty, and entryKinds() then skips the readlink() check.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("linkText");

        QTest::newRow("link to a file") << "link" << QByteArray("v1/shipped.txt");
        QTest::newRow("link to a folder") << "link" << QByteArray("v1");
        QTest::newRow("dangling link") << "link" << QByteArray("v1/missing");
        QTest::newRow("link loop") << "link" << QByteArray("entry");
        QTest::newRow("absolute link") << "link" << QByteArray("/");
        QTest::newRow("fifo") << "fifo" << QByteArray();
        QTest::newRow("socket") << "socket" << QByteArray();
        QTest::newRow("device node") << "device" << QByteArray();
        QTest::newRow("folder") << "folder" << QByteArray();
    }

    void entryKinds()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, linkText);

        QTemporaryDir dir;
        const QString entry = dir.filePath(QStringLiteral("entry"));
        const QByteArray path = QFile::encodeName(entry);
        QVERIFY(writeFile(dir.filePath(QStringLiteral("v1/shipped.txt")), content));
        if (kind == QLatin1String("link")) {
            QVERIFY(::symlink(linkText.constData(), path.constData()) == 0);
        } else if (kind == QLatin1String("fifo")) {
            QVERIFY(::mkfifo(path.constData(), 0640) == 0);
        } else if (kind == QLatin1String("socket")) {
            QVERIFY(::mknod(path.constData(), S_IFSOCK | 0640, 0) == 0);
        } else if (kind == QLatin1String("device")) {
            if (::mknod(path.constData(), S_IFCHR | 0640, makedev(1, 3)) != 0)
                QSKIP("No device node can be made here.");
        } else {
            QVERIFY(writeFile(entry + QStringLiteral("/sub/s.txt"), content));
        }
        // lstat() looks at the entry itself. stat() would follow a link and fail on the dangling
        // one and on the loop.
        struct stat before {};
        QVERIFY(::lstat(path.constData(), &before) == 0);

        DeleteOperation operation(nullptr);
        operation.setArguments({ entry });
        operation.backup();
        // The refusal is already reported by backup(). Perform then returns false, and undo
        // returns true with the folder's content as it was and no backup made. The checks further
        // down need a removed entry, so this row ends here.
        if (kind == QLatin1String("folder")) {
            QCOMPARE(operation.errorString(), QStringLiteral("Cannot delete \"%1\": it is a directory.").arg(entry));
            QVERIFY(!operation.performOperation());
            QVERIFY(operation.undoOperation());
            QCOMPARE(readFile(entry + QStringLiteral("/sub/s.txt")), content);
            QVERIFY(backupsOf(entry).isEmpty());
            return;
        }
        QCOMPARE(operation.error(), int(UpdateOperation::NoError));
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        struct stat gone {};
        // QFile::exists() would not do here: it follows links and reports a dangling one as
        // missing even while it still stands.
        QVERIFY(::lstat(path.constData(), &gone) != 0);

        QVERIFY2(operation.undoOperation(), qPrintable(operation.errorString()));
        struct stat after {};
        QVERIFY(::lstat(path.constData(), &after) == 0);
        // st_mode carries the kind of entry as well as its permissions, so a link that came back
        // as a plain file fails here. Comparing with the earlier value keeps the umask out of it.
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_rdev, before.st_rdev);
        if (!linkText.isEmpty()) {
            QByteArray text(4096, Qt::Uninitialized);
            // readlink() adds no terminator, so the buffer is cut to the returned length before
            // the comparison.
            const ssize_t length = ::readlink(path.constData(), text.data(), size_t(text.size()));
            QCOMPARE(text.left(int(length)), linkText);
        }
        QCOMPARE(readFile(dir.filePath(QStringLiteral("v1/shipped.txt"))), content);
        QVERIFY(backupsOf(entry).isEmpty());
    }
};

KARVO_TEST(tst_DeleteOperation)
#include "tst_deleteoperation.moc"
