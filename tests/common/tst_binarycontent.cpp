/*
 * Tests how a binary content block is written to a file, found again by its cookie and read back,
 * and how damaged blocks are turned down. The round trip tests build a Block in a temporary
 * directory, write it with writeBlock and compare what the reader returns with the contents
 * recorded before writing. Error tests compare the text that errorOf gives for a call. While a
 * NoMapHandler exists, a file named ".nomap" cannot be mapped, so the same test covers both ways
 * of reading.
 */
#include "binaryfixture.h"
#include "fixturefiles.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <common/binaryfileutils.h>
#include <common/resourcecollectionmanager.h>

#include <QtCore/private/qfsfileengine_p.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Karvo;
using KarvoTest::errorOf;
using KarvoTest::patternBytes;
using KarvoTest::readFile;
using KarvoTest::writeFixture;

namespace {

// The cookie as it stands in a file, lowest byte first, for tests that build or compare raw bytes.
const QByteArray CookieBytes = QByteArray::fromHex("f868d6991c0a63c2");

// A plain file engine that cannot map, so that readers take their seek path.
class NoMapEngine : public QFSFileEngine
{
public:
    using QFSFileEngine::QFSFileEngine;

    // Refuses only mapping; other extensions keep the answer of the base class. QFile::map then
    // returns null for such a file, which roundTrip checks with its probe.
    bool supportsExtension(Extension extension) const override
    {
        return extension != MapExtension && QFSFileEngine::supportsExtension(extension);
    }

    // Refuses here too, for a caller that does not ask supportsExtension first.
    bool extension(Extension extension, const ExtensionOption *option,
        ExtensionReturn *output) override
    {
        if (extension == MapExtension)
            return false;
        return QFSFileEngine::extension(extension, option, output);
    }
};

// Serves every path ending in ".nomap" with a NoMapEngine while it exists.
class NoMapHandler : public QAbstractFileEngineHandler
{
public:
    // A null result makes Qt go on to its other engines, so files without the suffix are opened as
    // usual. The handler registers itself on construction and leaves on destruction, so it must
    // exist before the file is first used.
    QAbstractFileEngine *create(const QString &fileName) const override
    {
        if (fileName.endsWith(QLatin1String(".nomap")))
            return new NoMapEngine(fileName);
        return nullptr;
    }
};

QSharedPointer<Resource> resourceFile(const QString &path, const QByteArray &data)
{
    return QSharedPointer<Resource>::create(writeFixture(path, data));
}

// The resource is closed again on return. If it cannot be opened, the reason takes the place of
// the bytes, so a failing comparison shows it.
QByteArray resourceBytes(const QSharedPointer<Resource> &resource)
{
    if (!resource->open())
        return QByteArray("<cannot open: ") + resource->errorString().toUtf8() + '>';
    const QByteArray data = resource->readAll();
    resource->close();
    return data;
}

// Collection name -> resource names and bytes, in stored order.
using Contents = QMap<QByteArray, QList<QPair<QByteArray, QByteArray>>>;

// The map sorts collections by name, while resources keep their order within a collection. A
// collection without resources leaves no entry, because entries come into being in the inner loop.
Contents contentsOf(const ResourceCollectionManager &manager)
{
    Contents contents;
    const QList<ResourceCollection> collections = manager.collections();
    for (const ResourceCollection &collection : collections) {
        const QList<QSharedPointer<Resource>> resources = collection.resources();
        for (const QSharedPointer<Resource> &resource : resources)
            contents[collection.name()].append({ resource->name(), resourceBytes(resource) });
    }
    return contents;
}

struct Block
{
    QList<OperationBlob> operations;
    ResourceCollectionManager manager;
    Contents contents;
};

// Two meta resources, three operations and two package collections.
Block makeBlock(const QTemporaryDir &dir)
{
    Block block;
    block.operations = {
        OperationBlob(QStringLiteral("Mkdir"), QStringLiteral("<operation name=\"Mkdir\"/>")),
        OperationBlob(QStringLiteral("Extract"), QStringLiteral("<arguments>Ünïcode</arguments>")),
        OperationBlob(QStringLiteral("Copy"), QString())
    };

    // The meta resources take 5000 + 4096 = 9096 bytes at the start of the block, and the
    // operations follow. roundTrip and damagedBlock_data rely on that number.
    ResourceCollection meta(QByteArrayLiteral("QResources"));
    meta.appendResource(resourceFile(dir.filePath(QStringLiteral("meta1.rcc")), patternBytes(5000, 1)));
    meta.appendResource(resourceFile(dir.filePath(QStringLiteral("meta2.rcc")), patternBytes(4096, 2)));

    // The sizes cover no data at all, less than 4096 bytes, one byte more than that (in the second
    // collection) and more than twice that.
    ResourceCollection first(QByteArrayLiteral("org.example.first"));
    first.appendResource(resourceFile(dir.filePath(QStringLiteral("data.7z")), patternBytes(9000, 3)));
    first.appendResource(resourceFile(dir.filePath(QStringLiteral("extra.7z")), patternBytes(10, 4)));
    first.appendResource(resourceFile(dir.filePath(QStringLiteral("empty.7z")), QByteArray()));

    ResourceCollection second(QByteArrayLiteral("org.example.second"));
    second.appendResource(resourceFile(dir.filePath(QStringLiteral("ünï.7z")), patternBytes(4097, 5)));

    block.manager.insertCollection(meta);
    block.manager.insertCollection(first);
    block.manager.insertCollection(second);

    // Reading the contents opens and closes each resource, so the block is handed out with its
    // resources closed. roundTripKeepsTheCallersManager depends on that for its second meta
    // resource.
    block.contents = contentsOf(block.manager);
    return block;
}

// The block starts at offset leading.size(). The file is flushed and closed when out goes out of
// scope, so the caller can read it at once. A failing check leaves only this helper, not the test
// that called it.
void writeBlock(const QString &path, const QByteArray &leading, const Block &block,
    qint64 marker = BinaryContent::InstallerMarker)
{
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(leading), leading.size());
    BinaryContent::writeBinaryContent(&out, block.operations, block.manager, marker,
        BinaryContent::BinaryContentCookie);
}

void writeInt64s(const QString &path, const QList<qint64> &values)
{
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    for (qint64 value : values)
        appendInt64(&out, value);
}

// A block without meta resources whose operations take bytes 0 to 16 and
// whose one collection table, at 16 to 84, holds the resources "a" (01234)
// and "b" (56789). Its index lists one entry per range in `tables`, each
// given as start and end, named c0, c1 and so on.
void writeCraftedBlock(const QString &path, const QList<qint64> &tables)
{
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    appendInt64(&out, 0);
    appendInt64(&out, 0);

    // The table starts at 16: the count reaches to 24, "a" with its 8 byte length to 33, its range
    // to 49, "b" to 58 and its range to 74. The data follows directly, so its ranges are known
    // before it is written.
    appendInt64(&out, 2);
    appendByteArray(&out, "a");
    appendInt64Range(&out, Range<qint64>::fromStartAndEnd(74, 79));
    appendByteArray(&out, "b");
    appendInt64Range(&out, Range<qint64>::fromStartAndEnd(79, 84));
    // Guards the numbers above: a change to the table moves the data, and the fixed ranges would
    // then name the wrong bytes.
    QCOMPARE(out.pos(), 74);
    out.write("0123456789");

    const qint64 indexStart = out.pos();
    appendInt64(&out, tables.size() / 2);
    // Each pair of values gives one index entry. With an odd number of values the last one is
    // ignored, here and in the count, since size() / 2 rounds down.
    for (qsizetype i = 0; i + 1 < tables.size(); i += 2) {
        appendByteArray(&out, "c" + QByteArray::number(i / 2));
        appendInt64Range(&out, Range<qint64>::fromStartAndEnd(tables.at(i), tables.at(i + 1)));
    }
    appendInt64(&out, tables.size() / 2);

    // The trailer begins here. out.pos() is read before the range is written, so it is the end of
    // the index: with one table, 84 + 8 + (8 + 2 + 16) + 8 = 126.
    appendInt64Range(&out, Range<qint64>::fromStartAndEnd(indexStart, out.pos()));
    appendInt64Range(&out, Range<qint64>::fromStartAndEnd(0, 16));
    appendInt64(&out, 0);
    // Size of the whole block. The 24 bytes are this field, the marker and the cookie, which are
    // still to be written.
    appendInt64(&out, out.pos() + 24);
    appendInt64(&out, BinaryContent::InstallerMarker);
    appendInt64(&out, qint64(BinaryContent::BinaryContentCookie));
}

} // namespace

class TstBinaryContent : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<bool>("mapped");
        QTest::addColumn<int>("leading");

        QTest::newRow("memory map") << true << 123457;
        QTest::newRow("seek fallback") << false << 123457;
        QTest::newRow("memory map, block at offset 0") << true << 0;
        QTest::newRow("seek fallback, block at offset 0") << false << 0;
    }

    void roundTrip()
    {
        QFETCH(bool, mapped);
        QFETCH(int, leading);

        QTemporaryDir dir;
        const Block block = makeBlock(dir);
        const QString path = dir.filePath(mapped ? QStringLiteral("installer")
                                                 : QStringLiteral("installer.nomap"));
        // Has to exist before the file is first used and until the end of the test, or the
        // ".nomap" file would get the default engine.
        NoMapHandler noMap;
        writeBlock(path, patternBytes(leading, 9), block, BinaryContent::UninstallerMarker);
        QCOMPARE(readFile(path).right(8), CookieBytes);

        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        // Proves that the row takes the path it names: if mapping worked for ".nomap", both kinds
        // of row would test the same code.
        uchar *probe = in.map(0, 8);
        QCOMPARE(probe != nullptr, mapped);
        if (probe)
            in.unmap(probe);

        const BinaryLayout layout = BinaryContent::binaryLayout(&in, BinaryContent::BinaryContentCookie);
        QCOMPARE(layout.contentStart, qint64(leading));
        QCOMPARE(layout.contentEnd, in.size());
        QCOMPARE(layout.metaResourceRanges.size(), 2);
        QCOMPARE(layout.metaResourceRanges.at(0), Range<qint64>::fromStartAndLength(leading, 5000));
        QCOMPARE(layout.metaResourceRanges.at(1), Range<qint64>::fromStartAndLength(leading + 5000, 4096));
        QCOMPARE(layout.operationsRange.start(), qint64(leading + 9096));
        // The operation count stands before and after the operations.
        QVERIFY(in.seek(layout.operationsRange.start()));
        QCOMPARE(retrieveInt64(&in), qint64(3));
        QVERIFY(in.seek(layout.operationsRange.end() - 8));
        QCOMPARE(retrieveInt64(&in), qint64(3));

        QList<OperationBlob> operations;
        ResourceCollectionManager manager;
        qint64 marker = 0;
        BinaryContent::readBinaryContent(&in, &operations, &manager, &marker,
            BinaryContent::BinaryContentCookie);

        QCOMPARE(marker, BinaryContent::UninstallerMarker);
        QCOMPARE(operations, block.operations);

        // Meta resources are named after the data file.
        Contents expected = block.contents;
        const QByteArray dataFileName = QFileInfo(path).fileName().toUtf8();
        // Both entries get the same name, so only their bytes show whether the stored order was
        // kept.
        for (auto &entry : expected[QByteArrayLiteral("QResources")])
            entry.first = dataFileName;
        QCOMPARE(contentsOf(manager), expected);
    }

    // Writing must leave the manager as it was, although meta resources are stored apart from the
    // other collections: the same resource objects, with the same open state.
    void roundTripKeepsTheCallersManager()
    {
        QTemporaryDir dir;
        Block block = makeBlock(dir);
        const QList<QSharedPointer<Resource>> meta =
            block.manager.collectionByName(QByteArrayLiteral("QResources")).resources();
        // One meta resource is open and in the middle of its data, the other closed, so both
        // states pass through the writer.
        QVERIFY(meta.at(0)->open());
        QVERIFY(meta.at(0)->seek(100));

        writeBlock(dir.filePath(QStringLiteral("installer")), QByteArray(), block);

        QCOMPARE(block.manager.collectionCount(), 3);
        QCOMPARE(block.manager.collectionByName(QByteArrayLiteral("QResources")).resources(), meta);
        QVERIFY2(meta.at(0)->isOpen(), "a resource open before stays open");
        QVERIFY2(!meta.at(1)->isOpen(), "a resource opened for the copy is closed again");

        // Without "QResources" in the collection block, the reader finds it
        // once, built from the trailer's meta ranges.
        QFile in(dir.filePath(QStringLiteral("installer")));
        QVERIFY(in.open(QIODevice::ReadOnly));
        ResourceCollectionManager manager;
        BinaryContent::readBinaryContent(&in, nullptr, &manager, nullptr,
            BinaryContent::BinaryContentCookie);
        QCOMPARE(manager.collectionByName(QByteArrayLiteral("QResources")).resources().size(), 2);
    }

    void singleMetaResource()
    {
        QTemporaryDir dir;
        Block block;
        ResourceCollection meta(QByteArrayLiteral("QResources"));
        meta.appendResource(resourceFile(dir.filePath(QStringLiteral("meta.rcc")), "rcc bytes"));
        block.manager.insertCollection(meta);
        const QString path = dir.filePath(QStringLiteral("data.dat"));
        writeBlock(path, QByteArray(), block);
        // meta bytes, two operation counts, an empty collection block, the trailer.
        QCOMPARE(QFileInfo(path).size(), qint64(9 + 16 + 24 + 80));

        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QList<OperationBlob> operations { OperationBlob(QStringLiteral("stale"), QString()) };
        ResourceCollectionManager manager;
        manager.insertCollection(ResourceCollection(QByteArrayLiteral("stale")));
        qint64 marker = 0;
        BinaryContent::readBinaryContent(&in, &operations, &manager, &marker,
            BinaryContent::BinaryContentCookie);

        QCOMPARE(operations.size(), 1); // appended to, never cleared
        QCOMPARE(marker, BinaryContent::InstallerMarker);
        QCOMPARE(contentsOf(manager), (Contents {
            { QByteArrayLiteral("QResources"), { { QByteArrayLiteral("data.dat"), QByteArrayLiteral("rcc bytes") } } } }));
    }

    void findMagicCookie_data()
    {
        QTest::addColumn<qint64>("before");
        QTest::addColumn<qint64>("after");
        QTest::addColumn<bool>("twice");
        QTest::addColumn<QString>("error");

        QTest::newRow("cookie ends the file") << qint64(100) << qint64(0) << false << QString();
        // 1 MiB is 1048576 bytes. With 1048568 bytes after it, the 8 byte cookie starts exactly at
        // the last MiB and is found; with 1048569, its first byte lies outside the range searched.
        QTest::newRow("cookie starts the last MiB")
            << qint64(100) << qint64(1048568) << false << QString();
        QTest::newRow("cookie one byte before the last MiB")
            << qint64(100) << qint64(1048569) << false
            << QStringLiteral("No marker found, stopped after 1.00 MB.");
        QTest::newRow("cookie twice, the later counts") << qint64(100) << qint64(20) << true << QString();
        QTest::newRow("file of the cookie alone") << qint64(0) << qint64(0) << false << QString();
    }

    void findMagicCookie()
    {
        QFETCH(qint64, before);
        QFETCH(qint64, after);
        QFETCH(bool, twice);
        QFETCH(QString, error);

        const QByteArray filler = patternBytes(before, 3);
        const QByteArray data = filler + CookieBytes + (twice ? filler + CookieBytes : QByteArray())
            + patternBytes(after, 4);
        // Position of the last cookie. The row with two cookies has 100 + 8 + 100 + 8 + 20 = 236
        // bytes, and 236 - 20 - 8 = 208.
        const qint64 expected = data.size() - after - 8;

        QTemporaryDir dir;
        for (const QString &name : { QStringLiteral("file"), QStringLiteral("file.nomap") }) {
            NoMapHandler noMap;
            QFile file(writeFixture(dir.filePath(name), data));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The search must leave the read position alone, whether it succeeds or not; 3 is a
            // position that even the 8 byte file has.
            QVERIFY(file.seek(3));
            if (error.isEmpty()) {
                QCOMPARE(BinaryContent::findMagicCookie(&file, BinaryContent::BinaryContentCookie),
                    expected);
            } else {
                QCOMPARE(errorOf([&] {
                    BinaryContent::findMagicCookie(&file, BinaryContent::BinaryContentCookie);
                }), error);
            }
            QCOMPARE(file.pos(), qint64(3));
        }
    }

    void layoutErrors_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("error");

        QTest::newRow("shorter than a cookie") << QByteArray("\xf8\x68\xd6\x99\x1c", 5)
            << QStringLiteral("No marker found, stopped after 5.00 bytes.");
        QTest::newRow("empty file") << QByteArray()
            << QStringLiteral("No marker found, stopped after 0.00 bytes.");
        QTest::newRow("data file cookie only") << QByteArray::fromHex("f968d6991c0a63c2")
            << QStringLiteral("No marker found, stopped after 8.00 bytes.");
        // The cookie is found at 4, and the count of meta resources would stand 24 bytes before
        // it: 4 - 24 = -20.
        QTest::newRow("cookie without a trailer") << QByteArray("1234") + CookieBytes
            << QStringLiteral("Cannot seek to -20 to read the embedded meta data count.");
    }

    void layoutErrors()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, error);

        QTemporaryDir dir;
        QFile file(writeFixture(dir.filePath(QStringLiteral("file")), data));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(errorOf([&] { BinaryContent::binaryLayout(&file, BinaryContent::BinaryContentCookie); }),
            error);
    }

    void markerOnlyBlock()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("installer.dat"));
        // Six numbers put the cookie at 40. The index range would stand 56 bytes before it, at 40
        // - 56 = -16, hence the error text below. The marker needs no layout, as it stands
        // directly before the cookie.
        writeInt64s(path, { 0, 0, 0, 32, BinaryContent::UninstallerMarker,
            qint64(BinaryContent::BinaryContentCookie) });
        QCOMPARE(QFileInfo(path).size(), qint64(48));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(errorOf([&] { BinaryContent::binaryLayout(&file, BinaryContent::BinaryContentCookie); }),
            QStringLiteral("Cannot seek to -16 to read the resource collection segment."));

        const qint64 cookie = BinaryContent::findMagicCookie(&file, BinaryContent::BinaryContentCookie);
        QVERIFY(file.seek(cookie - 8));
        QCOMPARE(retrieveInt64(&file), BinaryContent::UninstallerMarker);
    }

    // Every stored count, length, range and trailer field of a block, damaged
    // one at a time, and blocks cut short: each must end in Karvo::Error.
    void damagedBlock_data()
    {
        QTest::addColumn<QByteArray>("data");

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("block"));
        // The block starts at offset 0, so stored positions, file positions and indexes into the
        // byte array are the same numbers.
        writeBlock(path, QByteArray(), makeBlock(dir));
        const QByteArray block = readFile(path);

        for (qint64 length : { qint64(0), qint64(7), qint64(8), block.size() / 2, block.size() - 1,
                 block.size() - 8, block.size() - 9 }) {
            QTest::addRow("first %lld bytes", length) << block.left(length);
        }
        // Here the cookie and the trailer stay whole, but the stored block size is larger than
        // what is left of the file.
        for (qint64 skip : { 1, 8, 64 })
            QTest::addRow("without the first %lld bytes", skip) << block.mid(skip);
        // The operation count stands at 9096 to 9104, so this drops its upper half and the lower
        // half of the name length after it. Later bytes move 8 towards the start.
        QTest::newRow("8 bytes cut from the operations")
            << block.left(9100) + block.mid(9108);

        for (const auto &field : structuralFields(path)) {
            // Numbers are stored lowest byte first, so bit 40 is bit 0 of byte 5 and bit 63 is bit
            // 7 of byte 7. A count of 3 becomes 2^40 + 3, far more than the file can hold, or a
            // negative number.
            for (int bit : { 40, 63 }) {
                QByteArray damaged = block;
                damaged[field.first + bit / 8] = char(damaged.at(field.first + bit / 8) ^ (1 << (bit % 8)));
                QTest::addRow("%s at %lld, bit %d", field.second.constData(), field.first, bit)
                    << damaged;
            }
        }
    }

    void damagedBlock()
    {
        QFETCH(QByteArray, data);

        QTemporaryDir dir;
        QFile file(writeFixture(dir.filePath(QStringLiteral("block")), data));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<OperationBlob> operations;
        ResourceCollectionManager manager;
        qint64 marker = 0;
        const QString error = errorOf([&] {
            BinaryContent::readBinaryContent(&file, &operations, &manager, &marker,
                BinaryContent::BinaryContentCookie);
        });
        QVERIFY2(!error.isEmpty(), "a damaged block was read");
    }

    // Tables of the collection index must not share bytes with each other,
    // the index or the operations: else a small block names any number of
    // resources.
    void craftedIndex_data()
    {
        QTest::addColumn<QList<qint64>>("tables");
        QTest::addColumn<QString>("error");

        // The one valid row: the operations at 0 to 16, the table with its data at 16 to 84 and
        // the index from 84 on touch but do not overlap.
        QTest::newRow("one table") << QList<qint64>{ 16, 84 } << QString();
        QList<qint64> repeated;
        for (int i = 0; i < 10000; ++i)
            repeated << 16 << 84;
        QTest::newRow("one table 10000 times") << repeated
            << "Overlapping ranges from 16 to 84 and from 16 to 84 in the resource collection block.";
        QTest::newRow("tables sharing bytes") << QList<qint64>{ 16, 84, 40, 84 }
            << "Overlapping ranges from 16 to 84 and from 40 to 84 in the resource collection block.";
        QTest::newRow("table over the operations") << QList<qint64>{ 8, 84 }
            << "Overlapping ranges from 0 to 16 and from 8 to 84 in the resource collection block.";
        // The table would end at 100, but the index starts at 84 and, with one entry, ends at 126.
        QTest::newRow("table over the index") << QList<qint64>{ 16, 100 }
            << "Overlapping ranges from 16 to 100 and from 84 to 126 in the resource collection "
               "block.";
        // 4 bytes cannot hold the 8 byte resource count that a table starts with.
        QTest::newRow("table shorter than its count") << QList<qint64>{ 16, 20 }
            << "Invalid range from 16 to 20 in the resource collection block.";
    }

    void craftedIndex()
    {
        QFETCH(QList<qint64>, tables);
        QFETCH(QString, error);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("block"));
        writeCraftedBlock(path, tables);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        ResourceCollectionManager manager;
        QCOMPARE(errorOf([&] {
            BinaryContent::readBinaryContent(&file, nullptr, &manager, nullptr,
                BinaryContent::BinaryContentCookie);
        }), error);
        if (error.isEmpty()) {
            const Contents expected{ { "c0", { { "a", "01234" }, { "b", "56789" } } } };
            QCOMPARE(contentsOf(manager), expected);
        }
    }

private:
    // Offsets of the int64 fields that a reader of the block at path relies
    // on, found by walking the stored structure.
    static QList<QPair<qint64, QByteArray>> structuralFields(const QString &path)
    {
        // Each pair holds a file offset and a name for the test row. The walk follows counts and
        // lengths as they are stored, so the block has to be intact.
        QList<QPair<qint64, QByteArray>> fields;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return fields;
        const BinaryLayout layout = BinaryContent::binaryLayout(&file, BinaryContent::BinaryContentCookie);

        // For the two meta resources of makeBlock the trailer takes 64 + 32 = 96 bytes, which are
        // 12 numbers; all but the marker are recorded.
        const qint64 trailerStart = layout.contentEnd - 64 - 16 * layout.metaResourceRanges.size();
        for (qint64 at = trailerStart; at < layout.contentEnd; at += 8) {
            if (at != layout.contentEnd - 16) // any marker is valid
                fields.append({ at, "trailer" });
        }

        const auto field = [&](const char *name) {
            fields.append({ file.pos(), name });
            return retrieveInt64(&file);
        };
        // Records only the length and skips the bytes, so that the next call reads the field after
        // them.
        const auto byteArray = [&](const char *name) {
            const qint64 length = field(name);
            file.seek(file.pos() + length);
        };

        file.seek(layout.operationsRange.start());
        const qint64 operations = field("operation count");
        for (qint64 i = 0; i < operations; ++i) {
            byteArray("operation name");
            byteArray("operation xml");
        }
        field("repeated operation count");

        file.seek(layout.collectionIndexRange.start());
        const qint64 collections = field("index count");
        QList<qint64> tables;
        for (qint64 i = 0; i < collections; ++i) {
            byteArray("collection name");
            tables.append(field("collection start"));
            field("collection length");
        }
        field("repeated index count");

        // Visited after the index, since reading a table moves the file position that the index
        // loop depends on. Table starts are stored relative to the block, unlike the ranges in the
        // layout, so contentStart is added.
        for (qint64 table : std::as_const(tables)) {
            file.seek(layout.contentStart + table);
            const qint64 resources = field("resource count");
            for (qint64 i = 0; i < resources; ++i) {
                byteArray("resource name");
                field("resource start");
                field("resource length");
            }
        }
        return fields;
    }
};

KARVO_TEST(TstBinaryContent)
#include "tst_binarycontent.moc"
