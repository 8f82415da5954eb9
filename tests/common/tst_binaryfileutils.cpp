/*
 * Tests the functions that write and read numbers, ranges, byte arrays and strings in binary
 * files, and the blocking read, copy and open functions beneath them. Encodings are checked
 * against fixed bytes as well as by reading back, so a mistake made alike in writing and reading
 * still shows. Failures are caught with errorOf, whose result is empty when nothing was thrown.
 */
#include "binaryfixture.h"
#include "fixturefiles.h"
#include "testregistry.h"

#include <common/binaryfileutils.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Karvo;
using KarvoTest::errorOf;
using KarvoTest::patternBytes;
using KarvoTest::readFile;
using KarvoTest::writeFixture;

namespace {

using Writer = std::function<void(QFileDevice *)>;

// Runs the writer on a new file and returns the bytes that reached it. The file is closed first,
// as buffered data might otherwise be missing. If it cannot be opened the result is empty, which
// no row of encodings_data expects.
QByteArray bytesWrittenBy(const Writer &writer)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("out")));
    if (!file.open(QIODevice::WriteOnly))
        return QByteArray();
    writer(&file);
    file.close();
    return readFile(file.fileName());
}

} // namespace

class TstBinaryFileUtils : public QObject
{
    Q_OBJECT

private slots:
    void encodings_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("int64") << bytesWrittenBy([](QFileDevice *out) { appendInt64(out, 0x0102030405060708); })
            << QByteArray::fromHex("0807060504030201");
        QTest::newRow("negative int64") << bytesWrittenBy([](QFileDevice *out) { appendInt64(out, -2); })
            << QByteArray::fromHex("feffffffffffffff");
        // The end is not stored: 100 to 300 becomes the start 100 (0x64) and the length 200
        // (0xc8).
        QTest::newRow("range as start and length") << bytesWrittenBy([](QFileDevice *out) {
            appendInt64Range(out, Range<qint64>::fromStartAndEnd(100, 300));
        }) << QByteArray::fromHex("6400000000000000" "c800000000000000");
        QTest::newRow("byte array") << bytesWrittenBy([](QFileDevice *out) { appendByteArray(out, "ab"); })
            << QByteArray::fromHex("0200000000000000" "6162");
        QTest::newRow("empty byte array") << bytesWrittenBy([](QFileDevice *out) { appendByteArray(out, {}); })
            << QByteArray::fromHex("0000000000000000");
        // The length counts bytes, not characters: 2 for the first character and 3 for the second
        // make 5.
        QTest::newRow("string as UTF-8") << bytesWrittenBy([](QFileDevice *out) {
            appendString(out, QStringLiteral("ä€"));
        }) << QByteArray::fromHex("0500000000000000" "c3a4e282ac");
    }

    void encodings()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, expected);
        QCOMPARE(written.toHex(), expected.toHex());
    }

    void readBack()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("data")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        appendInt64(&file, -2);
        appendInt64Range(&file, Range<qint64>::fromStartAndLength(100, 200));
        // The explicit length keeps the leading NUL, where a plain C string would end.
        appendByteArray(&file, QByteArray("\0x", 2));
        appendString(&file, QStringLiteral("ä€"));
        QVERIFY(file.seek(0));

        QCOMPARE(retrieveInt64(&file), qint64(-2));
        QCOMPARE(retrieveInt64Range(&file), Range<qint64>::fromStartAndEnd(100, 300));
        QCOMPARE(retrieveByteArray(&file), QByteArray("\0x", 2));
        QCOMPARE(retrieveString(&file), QStringLiteral("ä€"));
        // At the end nothing is read: a count is 0, a byte array empty.
        QCOMPARE(retrieveInt64(&file), qint64(0));
        QCOMPARE(retrieveByteArray(&file), QByteArray());
    }

    void blockingRead_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("result");
        QTest::addColumn<QString>("error");

        QTest::newRow("whole file") << qint64(0) << qint64(10) << qint64(10) << QString();
        QTest::newRow("nothing asked") << qint64(2) << qint64(0) << qint64(0) << QString();
        // At the end of the file a read returns 0 without an error. Only a read that got some
        // bytes, but fewer than asked for, fails: from 7, 3 of the 5 bytes are there.
        QTest::newRow("at the end") << qint64(10) << qint64(4) << qint64(0) << QString();
        QTest::newRow("past the data") << qint64(7) << qint64(5) << qint64(0)
            << QStringLiteral("Read failed after 3 bytes: ");
    }

    void blockingRead()
    {
        QFETCH(qint64, position);
        QFETCH(qint64, size);
        QFETCH(qint64, result);
        QFETCH(QString, error);

        QTemporaryDir dir;
        QFile file(writeFixture(dir.filePath(QStringLiteral("data")), "0123456789"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.seek(position));
        // Filled with a character that the data does not hold, so that bytes written past the
        // result would show. It has at least one byte, even when nothing is asked for.
        QByteArray buffer(qMax<qint64>(size, 1), '#');
        qint64 read = 0;
        // Qualified, because the test method of the same name hides the function.
        const QString message = errorOf([&] { read = Karvo::blockingRead(&file, buffer.data(), size); });
        // Only the start is compared, as the text after the colon is not part of the row. Any
        // message starts with an empty string, so rows without an error need the second check.
        QVERIFY2(message.startsWith(error) && message.isEmpty() == error.isEmpty(), qPrintable(message));
        if (error.isEmpty()) {
            QCOMPARE(read, result);
            const QByteArray expected = QByteArray("0123456789").mid(position, result);
            QCOMPARE(buffer.left(result), expected);
            QVERIFY2(buffer.mid(result).count('#') == buffer.size() - result, "untouched");
        }
    }

    void blockingCopy_data()
    {
        QTest::addColumn<qint64>("available");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("error");

        // 9999 bytes are two chunks of 4096 and a rest of 1807, with one byte of the source left
        // over.
        QTest::newRow("several chunks") << qint64(10000) << qint64(9999) << QString();
        QTest::newRow("one chunk exactly") << qint64(4096) << qint64(4096) << QString();
        QTest::newRow("nothing") << qint64(0) << qint64(0) << QString();
        // The first chunk of 4096 bytes is copied; the next one finds only 5000 - 4096 = 904 bytes
        // where 1904 are still wanted. Unlike a plain read, a copy also fails when the source is
        // already at its end.
        QTest::newRow("source ends early") << qint64(5000) << qint64(6000)
            << QStringLiteral("Copy failed: Read failed after 904 bytes: ");
        QTest::newRow("source at its end") << qint64(0) << qint64(10)
            << QStringLiteral("Copy failed: Read failed after 0 bytes: ");
    }

    void blockingCopy()
    {
        QFETCH(qint64, available);
        QFETCH(qint64, size);
        QFETCH(QString, error);

        QTemporaryDir dir;
        const QByteArray data = patternBytes(available, 3);
        QFile in(writeFixture(dir.filePath(QStringLiteral("in")), data));
        QFile out(dir.filePath(QStringLiteral("out")));
        QVERIFY(in.open(QIODevice::ReadOnly));
        QVERIFY(out.open(QIODevice::WriteOnly));

        const QString message = errorOf([&] { appendData(&out, &in, size); });
        out.close();
        QVERIFY2(message.startsWith(error) && message.isEmpty() == error.isEmpty(), qPrintable(message));
        // After an error the output must still be a prefix of the source, so it is compared at the
        // length it has: 4096 bytes for the source that ends early.
        const QByteArray copied = readFile(out.fileName());
        // Only bytes that were read reach the output: whole chunks.
        QCOMPARE(copied, data.left(error.isEmpty() ? size : copied.size()));
        QVERIFY(copied.size() % 4096 == 0 || error.isEmpty());
    }

    void damagedLengths_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("error");

        // The length field takes bytes 0 to 8 and "abcd" follows, hence position 8 and 4 bytes
        // left in the messages.
        QTest::newRow("negative") << qint64(-1)
            << QStringLiteral("Invalid length -1 at position 8: 4 bytes are left in the file.");
        QTest::newRow("longer than the file") << qint64(5)
            << QStringLiteral("Invalid length 5 at position 8: 4 bytes are left in the file.");
        // Adding this length to the position would overflow, so it has to be compared with the
        // bytes that are left.
        QTest::newRow("huge") << std::numeric_limits<qint64>::max()
            << QStringLiteral("Invalid length 9223372036854775807 at position 8: 4 bytes are left in the file.");
        QTest::newRow("exactly the rest") << qint64(4) << QString();
    }

    void damagedLengths()
    {
        QFETCH(qint64, length);
        QFETCH(QString, error);

        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("data")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        appendInt64(&file, length);
        file.write("abcd");
        QVERIFY(file.seek(0));
        QCOMPARE(errorOf([&] { retrieveByteArray(&file); }), error);
    }

    void openErrors_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("error");

        QTest::newRow("read") << 0 << QStringLiteral("Cannot open file \"%1\" for reading: No such file or directory");
        QTest::newRow("write") << 1 << QStringLiteral("Cannot open file \"%1\" for writing: No such file or directory");
        QTest::newRow("append") << 2 << QStringLiteral("Cannot open file \"%1\" for writing: No such file or directory");
    }

    void openErrors()
    {
        QFETCH(int, mode);
        QFETCH(QString, error);

        QTemporaryDir dir;
        // The directory "missing" does not exist, so opening for writing or appending cannot
        // create the file either.
        const QString path = dir.filePath(QStringLiteral("missing/file"));
        QFile file(path);
        // The column "mode" is an index into this array, so its order must match the rows.
        const std::function<void(QFileDevice *)> open[] = { openForRead, openForWrite, openForAppend };
        QCOMPARE(errorOf([&] { open[mode](&file); }), error.arg(QDir::toNativeSeparators(path)));
    }

    void appendKeepsContent()
    {
        QTemporaryDir dir;
        QFile file(writeFixture(dir.filePath(QStringLiteral("data")), "head"));
        openForAppend(&file);
        blockingWrite(&file, QByteArray("tail"));
        file.close();
        QCOMPARE(readFile(file.fileName()), QByteArray("headtail"));
        // Opening for writing empties the file even though nothing is written afterwards.
        openForWrite(&file);
        file.close();
        QCOMPARE(readFile(file.fileName()), QByteArray());
    }
};

KARVO_TEST(TstBinaryFileUtils)
#include "tst_binaryfileutils.moc"
