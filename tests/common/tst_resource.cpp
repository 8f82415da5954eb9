#include "binaryfixture.h"
#include "testregistry.h"

#include <common/resource.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Karvo;
using KarvoTest::errorOf;
using KarvoTest::patternBytes;
using KarvoTest::writeFixture;

namespace {

// The offset of this process's one open descriptor of path: the position of
// the file engine that reads it unbuffered; -1 when none is open.
qint64 descriptorOffset(const QString &path)
{
    const QString file = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(descriptors.filePath(name)) == file)
            return ::lseek(name.toInt(), 0, SEEK_CUR);
    }
    return -1;
}

} // namespace

class TstResource : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_data;
    QString m_path;

private slots:
    void initTestCase()
    {
        m_data = patternBytes(400, 1);
        m_path = writeFixture(m_dir.filePath(QStringLiteral("archive.tar.gz")), m_data);
    }

    void construction()
    {
        Resource whole(m_path);
        QCOMPARE(whole.name(), QByteArray("archive.tar.gz"));
        QCOMPARE(whole.size(), qint64(400));

        Resource named(m_path, QByteArray("other.7z"));
        QCOMPARE(named.name(), QByteArray("other.7z"));
        QCOMPARE(named.size(), qint64(400));

        Resource part(m_path, Range<qint64>::fromStartAndEnd(100, 300));
        QCOMPARE(part.name(), QByteArray("archive.tar.gz"));
        QCOMPARE(part.size(), qint64(200));
    }

    void readWithinRange_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("maxSize");
        QTest::addColumn<qint64>("fileOffset");
        QTest::addColumn<qint64>("length");

        QTest::newRow("from the start") << qint64(0) << qint64(1000) << qint64(100) << qint64(200);
        QTest::newRow("cut at the end of the range") << qint64(150) << qint64(100) << qint64(250) << qint64(50);
        QTest::newRow("inside") << qint64(10) << qint64(5) << qint64(110) << qint64(5);
        QTest::newRow("last byte") << qint64(199) << qint64(5) << qint64(299) << qint64(1);
        QTest::newRow("at the end") << qint64(200) << qint64(10) << qint64(0) << qint64(0);
        QTest::newRow("past the end") << qint64(250) << qint64(10) << qint64(0) << qint64(0);
    }

    void readWithinRange()
    {
        QFETCH(qint64, position);
        QFETCH(qint64, maxSize);
        QFETCH(qint64, fileOffset);
        QFETCH(qint64, length);

        Resource resource(m_path, Range<qint64>::fromStartAndEnd(100, 300));
        QVERIFY(resource.open());
        QVERIFY(resource.seek(position));
        const qint64 engineBefore = descriptorOffset(m_path);
        QVERIFY(engineBefore >= 0);
        QCOMPARE(resource.read(maxSize), m_data.mid(fileOffset, length));
        QCOMPARE(descriptorOffset(m_path), engineBefore);
        // The next read goes on where this one stopped.
        QVERIFY(resource.seek(0));
        QCOMPARE(resource.read(3), m_data.mid(100, 3));
        QCOMPARE(resource.read(3), m_data.mid(103, 3));
    }

    void openAndClose()
    {
        Resource resource(m_path);
        QVERIFY(resource.open());
        QVERIFY2(!resource.open(), "a second open is refused");
        QVERIFY(resource.isOpen());
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (Karvo::Resource): ReadOnly device");
        QCOMPARE(resource.write("x"), qint64(-1));
        resource.close();
        QVERIFY(!resource.isOpen());
        QVERIFY(resource.open());
        QCOMPARE(resource.readAll(), m_data);
    }

    void openMissingFile()
    {
        Resource resource(m_dir.filePath(QStringLiteral("missing.7z")));
        QVERIFY(!resource.open());
        QVERIFY(!resource.isOpen());
        QCOMPARE(resource.errorString(), QStringLiteral("No such file or directory"));
    }

    void copyData_data()
    {
        QTest::addColumn<qint64>("rangeEnd");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("error");

        QTest::newRow("whole range") << qint64(400) << true << QString();
        QTest::newRow("range beyond the file")
            << qint64(5000) << true << QStringLiteral("Read failed after 0 bytes: ");
        QTest::newRow("output not writable")
            << qint64(400) << false << QStringLiteral("Write failed after 0 bytes: ");
    }

    void copyData()
    {
        QFETCH(qint64, rangeEnd);
        QFETCH(bool, writable);
        QFETCH(QString, error);

        Resource resource(m_path, Range<qint64>::fromStartAndEnd(0, rangeEnd));
        QVERIFY(resource.open());
        QBuffer out;
        QVERIFY(out.open(writable ? QIODevice::WriteOnly : QIODevice::ReadOnly));
        if (!writable)
            QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
        const QString message = errorOf([&] { Resource::copyData(&resource, &out); });
        QVERIFY2(message.startsWith(error) && message.isEmpty() == error.isEmpty(),
            qPrintable(message));
        if (error.isEmpty())
            QCOMPARE(out.data(), m_data);
    }

    // Into a file the resource's bytes go at the file's position, and both
    // positions move on.
    void copyDataToFile_data()
    {
        QTest::addColumn<qint64>("rangeStart");
        QTest::addColumn<qint64>("rangeEnd");
        QTest::addColumn<QString>("error");

        QTest::newRow("whole range") << qint64(0) << qint64(400) << QString();
        QTest::newRow("inner range") << qint64(100) << qint64(300) << QString();
        QTest::newRow("range beyond the file") << qint64(100) << qint64(5000)
                                               << QStringLiteral("Read failed after 300 bytes: ");
    }

    void copyDataToFile()
    {
        QFETCH(qint64, rangeStart);
        QFETCH(qint64, rangeEnd);
        QFETCH(QString, error);

        Resource resource(m_path, Range<qint64>::fromStartAndEnd(rangeStart, rangeEnd));
        QVERIFY(resource.open());
        QFile out(m_dir.filePath(QStringLiteral("copy")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write("head"), qint64(4));
        const QString message = errorOf([&] { Resource::copyData(&resource, &out); });
        QVERIFY2(message.startsWith(error) && message.isEmpty() == error.isEmpty(), qPrintable(message));
        if (!error.isEmpty())
            return;
        const qint64 length = rangeEnd - rangeStart;
        QCOMPARE(out.pos(), 4 + length);
        QCOMPARE(resource.pos(), length);
        QCOMPARE(out.write("tail"), qint64(4));
        out.close();
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), "head" + m_data.mid(rangeStart, length) + "tail");
    }
};

KARVO_TEST(TstResource)
#include "tst_resource.moc"
