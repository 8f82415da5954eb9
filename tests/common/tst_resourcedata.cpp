/*
 * Checks isWellFormedResourceData() against one small block of Qt resource data built by hand and
 * many damaged copies of it. ResourceData lays the block out and records where its names and nodes
 * start, so that the damaged rows can overwrite a single field by its offset. The intact block
 * must pass the check and then be readable through QResource; a damaged copy must fail the check
 * and is not registered.
 */
#include "testregistry.h"

#include <common/resourcedata.h>

#include <QFile>
#include <QResource>
#include <QTest>
#include <QtEndian>

using namespace Karvo;

namespace {

const QByteArray scText = "hello, hello, hello";

void putNumber2(QByteArray *data, int at, quint16 value)
{
    qToBigEndian(value, data->data() + at);
}

void putNumber4(QByteArray *data, int at, quint32 value)
{
    qToBigEndian(value, data->data() + at);
}

QByteArray number2(quint16 value)
{
    QByteArray bytes(2, '\0');
    putNumber2(&bytes, 0, value);
    return bytes;
}

QByteArray number4(quint32 value)
{
    QByteArray bytes(4, '\0');
    putNumber4(&bytes, 0, value);
    return bytes;
}

// Two bytes of length, four of hash and two for each UTF-16 unit, all big-endian. A name of one
// character takes 2 + 4 + 2 = 8 bytes, which the fixed 16 and 8 in ResourceData rely on.
QByteArray nameRecord(const QString &name)
{
    QByteArray bytes = number2(quint16(name.size())) + number4(qt_hash(name));
    for (const QChar c : name)
        bytes += number2(c.unicode());
    return bytes;
}

// Binary resource data of version 1 as the resource compiler writes it: the
// root holds the directory "d", which holds the compressed file "f".
struct ResourceData
{
    static constexpr int Payload = 20;
    static constexpr int NodeSize = 14;

    ResourceData()
    {
        const QByteArray compressed = qCompress(scText);
        names = Payload + 4 + int(compressed.size());
        tree = names + 16;
        bytes = "qres" + number4(1) + number4(quint32(tree)) + number4(Payload) + number4(quint32(names));
        bytes += number4(quint32(compressed.size())) + compressed;
        bytes += nameRecord(QStringLiteral("d")) + nameRecord(QStringLiteral("f"));
        bytes += number4(0) + number2(0x2) + number4(1) + number4(1);
        bytes += number4(0) + number2(0x2) + number4(1) + number4(2);
        // A file node holds country, language and payload offset where a directory holds its child
        // count and first child. The leading 8 is the offset of the second name record, and the
        // payload offset counts from Payload.
        bytes += number4(8) + number2(0x1) + number2(0) + number2(1) + number4(0);
    }

    int node(int index) const { return tree + index * NodeSize; }

    QByteArray bytes;
    int names = 0;
    int tree = 0;
};

} // namespace

class TstResourceData : public QObject
{
    Q_OBJECT

private slots:
    void wellFormedDataIsRead()
    {
        // registerResource() goes on using this memory instead of copying it, so the bytes have to
        // outlive the test function.
        static const QByteArray data = ResourceData().bytes;
        QVERIFY(isWellFormedResourceData(data));
        QVERIFY(QResource::registerResource(reinterpret_cast<const uchar *>(data.constData()),
            QStringLiteral("/wellformed")));
        QFile file(QStringLiteral(":/wellformed/d/f"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), scText);
    }

    void damagedData_data()
    {
        QTest::addColumn<QByteArray>("data");

        const ResourceData valid;
        const auto changed2 = [&valid](const char *tag, int at, quint16 value) {
            // The copy shares its bytes with valid until putNumber2() calls data(), which detaches
            // it, so valid stays intact for the later rows.
            QByteArray data = valid.bytes;
            putNumber2(&data, at, value);
            QTest::newRow(tag) << data;
        };
        const auto changed4 = [&valid](const char *tag, int at, quint32 value) {
            QByteArray data = valid.bytes;
            putNumber4(&data, at, value);
            QTest::newRow(tag) << data;
        };
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("shorter than a header") << valid.bytes.left(19);
        QTest::newRow("tree cut short") << valid.bytes.left(valid.bytes.size() - 5);
        changed4("other magic", 0, 0x51726573);
        changed4("unknown version", 4, 4);
        changed4("tree beyond the end", 8, quint32(valid.bytes.size()));
        changed4("payloads beyond the end", 12, 0x2d000014);
        // Adding 16 to this offset wraps to 0 in 32 bits, so a sum checked in that width would
        // look in range.
        changed4("names beyond the end", 16, 0xfffffff0);
        changed4("payload longer than the data", ResourceData::Payload, 500);
        // The four bytes after the payload's length are qCompress()'s own big-endian size of the
        // unpacked data; here they claim about one billion bytes.
        changed4("compressed size beyond zlib's reach", ResourceData::Payload + 4, 0x3c21ab61);
        changed2("unknown compression", valid.node(2) + 4, 0x4);
        changed4("payload offset beyond the end", valid.node(2) + 10, 1000);
        changed4("name offset beyond the end", valid.node(1), 1000);
        changed2("name longer than the data", valid.names + 8, 200);
        changed2("empty name", valid.names + 8, 0);
        changed2("name with a slash", valid.names + 14, '/');
        changed2("name of the directory itself", valid.names + 14, '.');
        changed4("more children than nodes", valid.node(1) + 6, 5);
        changed4("child back at the root", valid.node(1) + 10, 0);
        changed4("directory its own child", valid.node(1) + 10, 1);
        // The root now claims nodes 1 and 2, while node 1 still claims node 2.
        changed4("node with two parents", valid.node(0) + 6, 2);
        changed2("root not a directory", valid.node(0) + 4, 0);
    }

    void damagedData()
    {
        QFETCH(QByteArray, data);
        QVERIFY(!isWellFormedResourceData(data));
    }
};

KARVO_TEST(TstResourceData)

#include "tst_resourcedata.moc"
