#include "fixturefiles.h"
#include "lockeddirectory.h"
#include "operationfixture.h"
#include "testregistry.h"

#include <updater/deleteoperation.h>

#include <QTemporaryDir>
#include <QTest>

using KarvoTest::backupsOf;
using KarvoTest::readFile;
using KarvoTest::writeFile;
using ZvUpdater::DeleteOperation;
using ZvUpdater::UpdateOperation;

static const QString backupKey = QStringLiteral("backupOfExistingFile");
static const char contentBytes[] = "\x00\xff\r\ncontent";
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

        DeleteOperation noArguments(nullptr);
        QVERIFY(!noArguments.performOperation());
        QCOMPARE(noArguments.error(), int(UpdateOperation::InvalidArguments));
        QCOMPARE(noArguments.errorString(), QStringLiteral("Invalid arguments in Delete: 0 arguments given, 1 to 3 "
                                                           "arguments expected in the form: <file to remove> "
                                                           "[UNDOOPERATION, \"\"]."));
    }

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
        QVERIFY2(operation.errorString().startsWith(QStringLiteral("Renaming file \"%1\"").arg(file)),
                 qPrintable(operation.errorString()));
    }
};

KARVO_TEST(tst_DeleteOperation)
#include "tst_deleteoperation.moc"
