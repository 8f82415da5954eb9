#include "fixturefiles.h"
#include "operationfixture.h"
#include "testregistry.h"

#include <updater/copyoperation.h>

#include <QTemporaryDir>
#include <QTest>

using KarvoTest::backupsOf;
using KarvoTest::readFile;
using KarvoTest::writeFile;
using ZvUpdater::CopyOperation;
using ZvUpdater::UpdateOperation;

static const QString backupKey = QStringLiteral("backupOfExistingDestination");

class tst_CopyOperation : public QObject
{
    Q_OBJECT

private slots:
    void copy_data()
    {
        QTest::addColumn<bool>("intoDirectory");
        QTest::addColumn<bool>("destinationExists");
        QTest::addColumn<QStringList>("extraArguments");

        const QStringList none;
        QTest::newRow("to a new file") << false << false << none;
        QTest::newRow("over a file") << false << true << none;
        QTest::newRow("into a directory") << true << false << none;
        QTest::newRow("over a file in a directory") << true << true << none;
        QTest::newRow("unused third argument") << false << true << QStringList{ QStringLiteral("x") };
        QTest::newRow("kept on undo") << false << true << QStringList{ QStringLiteral("UNDOOPERATION"), QString() };
    }

    void copy()
    {
        QFETCH(bool, intoDirectory);
        QFETCH(bool, destinationExists);
        QFETCH(QStringList, extraArguments);

        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source/file.txt"));
        QVERIFY(writeFile(source, "new"));
        const QString target = dir.filePath(intoDirectory ? QStringLiteral("target") : QStringLiteral("target/copy.txt"));
        const QString destination = intoDirectory ? target + QStringLiteral("/file.txt") : target;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("target"))));
        if (destinationExists)
            QVERIFY(writeFile(destination, "old"));

        const bool undoSkipped = extraArguments.contains(QStringLiteral("UNDOOPERATION"));
        CopyOperation operation(nullptr);
        operation.setArguments(QStringList{ source, target } + extraArguments);
        QCOMPARE(operation.destinationPath(), destination);

        operation.backup();
        QCOMPARE(operation.error(), int(UpdateOperation::NoError));
        QCOMPARE(operation.hasValue(backupKey), destinationExists);
        QCOMPARE(backupsOf(destination).size(), destinationExists ? 1 : 0);
        if (destinationExists)
            QCOMPARE(readFile(operation.value(backupKey).toString()), QByteArray("old"));

        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(readFile(destination), QByteArray("new"));

        const QString saved = operation.toXml().toString();
        QVERIFY(!saved.contains(backupKey));
        QCOMPARE(operation.hasValue(backupKey), destinationExists);

        QVERIFY2(operation.undoOperation(), qPrintable(operation.errorString()));
        if (undoSkipped)
            QCOMPARE(readFile(destination), QByteArray("new"));
        else if (destinationExists)
            QCOMPARE(readFile(destination), QByteArray("old"));
        else
            QVERIFY(!QFile::exists(destination));
        QCOMPARE(QFile::exists(source), true);
    }

    void undoFromSavedForm()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("file.txt"));
        const QString destination = dir.filePath(QStringLiteral("copy.txt"));
        QVERIFY(writeFile(source, "new"));
        QVERIFY(writeFile(destination, "old"));

        {
            CopyOperation operation(nullptr);
            operation.setArguments({ source, destination });
            operation.backup();
            QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));

            const auto later = KarvoTest::rebuilt(operation);
            QVERIFY(later);
            QCOMPARE(later->arguments(), operation.arguments());
            QVERIFY(!later->hasValue(backupKey));
            QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
            QVERIFY(!QFile::exists(destination));
            QCOMPARE(backupsOf(destination).size(), 1);
        }
        // The object that made the backup discards it.
        QVERIFY(backupsOf(destination).isEmpty());
    }

    void errors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");

        const QString source = QStringLiteral("%1/missing");
        const QString destination = QStringLiteral("%1/destination");
        QTest::newRow("missing source") << QStringList{ source, destination } << int(UpdateOperation::OperationFailed)
                                        << QStringLiteral("Cannot copy a non-existent file: %1/missing");
        QTest::newRow("one argument") << QStringList{ source } << int(UpdateOperation::InvalidArguments)
            << QStringLiteral("Invalid arguments in Copy: 1 arguments given, 2 to 4 arguments expected in the form: "
                              "<source filename> <destination filename> [UNDOOPERATION, \"\"].");
        QTest::newRow("five arguments")
            << QStringList{ source, destination, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }
            << int(UpdateOperation::InvalidArguments)
            << QStringLiteral("Invalid arguments in Copy: 5 arguments given, 2 to 4 arguments expected in the form: "
                              "<source filename> <destination filename> [UNDOOPERATION, \"\"].");
    }

    void errors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, error);
        QFETCH(QString, errorString);

        QTemporaryDir dir;
        const QString destination = dir.filePath(QStringLiteral("destination"));
        QVERIFY(writeFile(destination, "old"));
        arguments.replaceInStrings(QStringLiteral("%1"), dir.path());

        CopyOperation operation(nullptr);
        operation.setArguments(arguments);
        operation.backup();
        if (arguments.size() > 1)
            QVERIFY(!QFile::exists(destination));
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), error);
        QCOMPARE(operation.errorString(), errorString.replace(QStringLiteral("%1"), dir.path()));

        QVERIFY(operation.undoOperation());
        QCOMPARE(readFile(destination), QByteArray("old"));
    }
};

KARVO_TEST(tst_CopyOperation)
#include "tst_copyoperation.moc"
