/*
 * Checks the byte layout of Karvo packets and how sendPacket and receivePacket cope with devices
 * that move data in pieces. A frame is a four-byte length in host byte order, followed by the
 * command name, a zero byte and the data; the length counts everything after itself. The sending
 * tests compare what reaches a QBuffer or a ChokingDevice, and the receiving tests feed hand-built
 * frames through a QBuffer or a SequentialDevice. An incomplete frame must stay readable after a
 * failed receive, because the next call starts again at its length.
 */
#include "testregistry.h"

#include <common/datastreamversion.h>
#include <remote/protocol.h>

#include <QBuffer>
#include <QDataStream>
#include <QTest>

#include <cstring>

namespace {

// A device that accepts at most a few bytes per write, or fails every write.
class ChokingDevice : public QIODevice
{
public:
    // A negative chunk makes every write fail; a positive one caps what a single write takes.
    explicit ChokingDevice(qint64 chunk)
        : m_chunk(chunk)
    {
        open(QIODevice::WriteOnly);
    }

    QByteArray written;
    int writes = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        // Counted before the failure check, so refused writes show up in the total too.
        ++writes;
        if (m_chunk < 0)
            return -1;
        const qint64 accepted = qMin(size, m_chunk);
        written.append(data, accepted);
        return accepted;
    }

private:
    const qint64 m_chunk;
};

// A sequential device that hands out the bytes appended to it, as a socket
// does.
class SequentialDevice : public QIODevice
{
public:
    SequentialDevice() { open(QIODevice::ReadOnly); }

    void append(const QByteArray &bytes) { m_bytes += bytes; }
    bool isSequential() const override { return true; }
    // The base class adds the bytes held in QIODevice's own buffer, such as those read ahead or
    // put back; without them the count would be too low.
    qint64 bytesAvailable() const override { return m_bytes.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // With nothing stored this yields 0 rather than -1, which means no data for now, so bytes
        // appended later can still be read.
        const qint64 count = qMin(maxSize, qint64(m_bytes.size()));
        std::memcpy(data, m_bytes.constData(), size_t(count));
        m_bytes.remove(0, count);
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
};

// Copies the integer as it lies in memory, so 7 becomes 07 00 00 00 on a little-endian host.
QByteArray lengthBytes(qint32 length)
{
    return QByteArray(reinterpret_cast<const char *>(&length), sizeof(length));
}

} // namespace

class tst_Protocol : public QObject
{
    Q_OBJECT

private slots:
    void goldenAuthorize()
    {
        QByteArray data;
        QDataStream stream(&data, QIODevice::WriteOnly);
        stream.setVersion(Karvo::DataStreamVersion);
        stream << QStringLiteral("k");

        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(Karvo::sendPacket(&buffer, Karvo::Protocol::Authorize, data));
        // The length is 16: nine bytes of "Authorize", the zero byte and six bytes of data. The
        // data is a serialized QString, a big-endian byte count of 2 and then the UTF-16 unit
        // 006b. The expected prefix holds on little-endian hosts.
        QCOMPARE(buffer.data().toHex(), QByteArray("10000000" "417574686f72697a65" "00" "00000002006b"));
    }

    void emptyDataEndsWithSeparator()
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(Karvo::sendPacket(&buffer, "Shutdown", QByteArray()));
        // Size 9 takes in the literal's terminating zero, which serves as the separator.
        QCOMPARE(buffer.data(), lengthBytes(9) + QByteArray("Shutdown", 9));
    }

    void partialWrites()
    {
        ChokingDevice device(3);
        // The frame has 14 bytes, so at three bytes a call it needs at least five writes, each
        // continuing where the last one stopped.
        QVERIFY(Karvo::sendPacket(&device, "Create", "abc"));
        QCOMPARE(device.written, lengthBytes(10) + QByteArray("Create\0abc", 10));
    }

    void failingWrite()
    {
        ChokingDevice device(-1);
        QVERIFY(!Karvo::sendPacket(&device, "Create", "abc"));
        // One failed write has to end the attempt; a retry would raise the count.
        QCOMPARE(device.writes, 1);
    }

    void receive_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QList<QByteArray>>("commands");
        QTest::addColumn<QList<QByteArray>>("data");
        QTest::addColumn<qint64>("left");

        const QByteArray frame = lengthBytes(7) + QByteArray("Reply\0x", 7);
        QTest::newRow("whole") << frame << QList<QByteArray> { "Reply" } << QList<QByteArray> { "x" }
                               << qint64(0);
        QTest::newRow("two together") << frame + lengthBytes(3) + QByteArray("ab\0", 3)
                                      << QList<QByteArray> { "Reply", "ab" }
                                      << QList<QByteArray> { "x", "" } << qint64(0);
        // Without a zero byte the whole packet counts as data and the command is empty.
        QTest::newRow("no separator") << lengthBytes(3) + QByteArray("abc")
                                      << QList<QByteArray> { "" } << QList<QByteArray> { "abc" }
                                      << qint64(0);
        QTest::newRow("part of the length") << lengthBytes(7).left(3) << QList<QByteArray>()
                                            << QList<QByteArray>() << qint64(3);
        // Eight bytes are the full length and "Repl"; all eight must still be available after the
        // failed receive.
        QTest::newRow("part of the packet") << frame.left(8) << QList<QByteArray>()
                                            << QList<QByteArray>() << qint64(8);
    }

    void receive()
    {
        QFETCH(QByteArray, input);
        QFETCH(QList<QByteArray>, commands);
        QFETCH(QList<QByteArray>, data);
        QFETCH(qint64, left);

        QBuffer buffer(&input);
        buffer.open(QIODevice::ReadOnly);
        QList<QByteArray> gotCommands;
        QList<QByteArray> gotData;
        QByteArray command;
        QByteArray bytes;
        while (Karvo::receivePacket(&buffer, &command, &bytes)) {
            gotCommands.append(command);
            gotData.append(bytes);
        }
        QCOMPARE(gotCommands, commands);
        QCOMPARE(gotData, data);
        QCOMPARE(buffer.bytesAvailable(), left);
    }

    void completedLater()
    {
        const QByteArray frame = lengthBytes(7) + QByteArray("Reply\0x", 7);
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        buffer.write(frame.left(6));
        buffer.seek(0);
        QByteArray command;
        QByteArray data;
        QVERIFY(!Karvo::receivePacket(&buffer, &command, &data));
        // The position is taken from the buffer after the failed call, since writing the rest at
        // offset 6 moves it.
        const qint64 position = buffer.pos();
        buffer.seek(6);
        buffer.write(frame.mid(6));
        buffer.seek(position);
        QVERIFY(Karvo::receivePacket(&buffer, &command, &data));
        QCOMPARE(command, QByteArray("Reply"));
        QCOMPARE(data, QByteArray("x"));
    }

    // The length of a frame that has not all arrived is read again, in the
    // order it came, once the rest is there.
    void completedLaterOnASequentialDevice()
    {
        // The length is 263, 7 plus 256, so two of its bytes differ from zero: 07 01 00 00 on a
        // little-endian host. Put back in reverse, they would read as 0x07010000.
        const QByteArray frame = lengthBytes(0x0107) + QByteArray("Reply\0x", 7) + QByteArray(256, 'y');
        SequentialDevice device;
        device.append(frame.left(6));
        QByteArray command;
        QByteArray data;
        QVERIFY(!Karvo::receivePacket(&device, &command, &data));
        QCOMPARE(device.bytesAvailable(), qint64(6));
        device.append(frame.mid(6));
        bool badLength = false;
        QVERIFY(Karvo::receivePacket(&device, &command, &data, &badLength));
        QVERIFY(!badLength);
        QCOMPARE(command, QByteArray("Reply"));
        QCOMPARE(data, "x" + QByteArray(256, 'y'));
    }

    void badLength_data()
    {
        QTest::addColumn<qint32>("length");
        QTest::newRow("-1") << qint32(-1);
        QTest::newRow("0") << qint32(0);
        QTest::newRow("64 MiB + 1") << qint32(Karvo::Protocol::MaxRequestLength + 1);
    }

    void badLength()
    {
        QFETCH(qint32, length);
        // Only seven bytes follow the length, so the oversized row must be refused on its length
        // alone, without waiting for the body. The flag tells this apart from an incomplete frame,
        // which also returns false.
        QByteArray input = lengthBytes(length) + QByteArray("Create\0", 7);
        QBuffer buffer(&input);
        buffer.open(QIODevice::ReadOnly);
        QByteArray command;
        QByteArray data;
        bool bad = false;
        QVERIFY(!Karvo::receivePacket(&buffer, &command, &data, &bad,
            Karvo::Protocol::MaxRequestLength));
        QVERIFY(bad);
    }
};

// The class is defined in a source file, so its moc output is included after it.
KARVO_TEST(tst_Protocol)
#include "tst_protocol.moc"
