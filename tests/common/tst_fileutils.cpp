/*
 * Tests the formatting of sizes for display and the setting of default file permissions, the
 * latter on files in a temporary folder and on a path with no file behind it.
 */
#include "testregistry.h"

#include <common/fileutils.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TstFileUtils : public QObject
{
    Q_OBJECT

private slots:
    void humanReadableSize_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");

        QTest::newRow("zero") << qint64(0) << QStringLiteral("0.00 bytes");
        // The unit changes at 1024 and not before, so 1023 is still given in bytes.
        QTest::newRow("below a KB") << qint64(1023) << QStringLiteral("1023.00 bytes");
        QTest::newRow("one KB") << qint64(1024) << QStringLiteral("1.00 KB");
        QTest::newRow("fraction") << qint64(1536) << QStringLiteral("1.50 KB");
        // The sign is dropped and only the magnitude is shown.
        QTest::newRow("negative") << qint64(-2048) << QStringLiteral("2.00 KB");
        QTest::newRow("one MB") << qint64(1048576) << QStringLiteral("1.00 MB");
        QTest::newRow("one GB") << (qint64(1) << 30) << QStringLiteral("1.00 GB");
        // The largest value is 2^63 - 1. Divided by 2^60 it is just below 8, which rounds to 8.00.
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << QStringLiteral("8.00 EB");
    }

    void humanReadableSize()
    {
        QFETCH(qint64, size);
        QFETCH(QString, text);
        QCOMPARE(Karvo::humanReadableSize(size), text);
    }

    void setDefaultFilePermissions_data()
    {
        QTest::addColumn<int>("initial");
        QTest::addColumn<int>("requested");

        QTest::newRow("plain from executable") << int(Karvo::ExecutableFile) << int(Karvo::PlainFile);
        QTest::newRow("executable from plain") << int(Karvo::PlainFile) << int(Karvo::ExecutableFile);
        QTest::newRow("already plain") << int(Karvo::PlainFile) << int(Karvo::PlainFile);
    }

    void setDefaultFilePermissions()
    {
        QFETCH(int, initial);
        QFETCH(int, requested);

        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("f")));
        // Opening for writing and closing at once creates the empty file whose permissions are
        // then changed.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::Permissions(initial)));

        QVERIFY(Karvo::setDefaultFilePermissions(file.fileName(),
            Karvo::DefaultFilePermissions(requested)));
        // A new QFile object asks the file system again, independent of the object that set the
        // initial permissions.
        QCOMPARE(int(QFile(file.fileName()).permissions()), requested);
    }

    void setDefaultFilePermissionsMissingFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("missing"));
        // Has to be set before the call. The test also fails if this exact warning does not come.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Target \"%1\" does not exists.").arg(path)));
        QVERIFY(!Karvo::setDefaultFilePermissions(path, Karvo::PlainFile));
    }
};

KARVO_TEST(TstFileUtils)
#include "tst_fileutils.moc"
