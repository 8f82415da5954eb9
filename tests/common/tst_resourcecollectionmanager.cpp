#include "binaryfixture.h"
#include "fixturefiles.h"
#include "testregistry.h"

#include <common/binaryfileutils.h>
#include <common/resourcecollectionmanager.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Karvo;
using KarvoTest::errorOf;
using KarvoTest::patternBytes;
using KarvoTest::readFile;
using KarvoTest::writeFixture;

class TstResourceCollectionManager : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QSharedPointer<Resource> resource(const QByteArray &name, const QByteArray &data)
    {
        const QString path = writeFixture(m_dir.filePath(QLatin1Char('r') + QString::fromUtf8(name.toHex())), data);
        return QSharedPointer<Resource>::create(path, name);
    }

private slots:
    void resourceByName()
    {
        ResourceCollection collection(QByteArrayLiteral("pkg"));
        const QSharedPointer<Resource> first = resource("a.7z", "first");
        const QSharedPointer<Resource> second = resource("a.7z", "second");
        QObject parent;
        first->setParent(&parent);
        collection.appendResources({ first, second });

        QCOMPARE(first->parent(), nullptr);
        QCOMPARE(collection.resourceByName("a.7z"), first);
        QVERIFY(collection.resourceByName("A.7z").isNull());
        QCOMPARE(collection.resources(), (QList<QSharedPointer<Resource>> { first, second }));
    }

    void collectionByName()
    {
        ResourceCollectionManager manager;
        manager.insertCollection(ResourceCollection(QByteArrayLiteral("pkg")));

        QCOMPARE(manager.collectionByName("pkg").name(), QByteArray("pkg"));
        const QByteArray unknown = manager.collectionByName("nosuch").name();
        QCOMPARE(unknown.size(), 38);
        QVERIFY(unknown.startsWith('{') && unknown.endsWith('}'));
        QVERIFY(manager.collectionByName("nosuch").name() != unknown);
        QCOMPARE(manager.collectionCount(), 1);

        ResourceCollection replacement(QByteArrayLiteral("pkg"));
        replacement.appendResource(resource("b", "b"));
        manager.insertCollection(replacement);
        manager.removeCollection("nosuch");
        QCOMPARE(manager.collectionCount(), 1);
        QCOMPARE(manager.collectionByName("pkg").resources().size(), 1);

        const ResourceCollectionManager copy = manager;
        manager.removeCollection("pkg");
        QCOMPARE(manager.collectionCount(), 0);
        QCOMPARE(copy.collectionCount(), 1);
    }

    void writeEmpty()
    {
        QFile file(m_dir.filePath(QStringLiteral("empty")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("head");
        const Range<qint64> index = ResourceCollectionManager().write(&file, 0);
        file.close();
        QCOMPARE(index, Range<qint64>::fromStartAndEnd(12, 28));
        QCOMPARE(readFile(file.fileName()).mid(4).toHex(), QByteArray(48, '0'));
    }

    void writeAndRead_data()
    {
        QTest::addColumn<qint64>("leading");
        QTest::addColumn<qint64>("offset");

        QTest::newRow("absolute") << qint64(0) << qint64(0);
        QTest::newRow("relative to a content start") << qint64(1000) << qint64(-1000);
    }

    void writeAndRead()
    {
        QFETCH(qint64, leading);
        QFETCH(qint64, offset);

        const QByteArray ten = patternBytes(10, 1);
        const QByteArray five = patternBytes(5, 2);
        ResourceCollection pkg(QByteArrayLiteral("pkg"));
        pkg.appendResources({ resource("a", ten), resource("bc", five) });
        ResourceCollection other(QByteArrayLiteral("other"));
        other.appendResource(resource("x.7z", "xyz"));
        ResourceCollectionManager manager;
        manager.insertCollection(pkg);
        manager.insertCollection(other);

        QFile file(m_dir.filePath(QStringLiteral("block")));
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        file.write(patternBytes(leading, 3));
        const Range<qint64> index = manager.write(&file, offset);
        QCOMPARE(index.end(), file.pos());
        for (const QSharedPointer<Resource> &r : pkg.resources() + other.resources())
            QVERIFY2(r->isOpen(), "written resources stay open");

        // Find pkg's table through the index and check its stored ranges.
        QVERIFY(file.seek(index.start()));
        QCOMPARE(retrieveInt64(&file), qint64(2));
        qint64 table = -1;
        for (int i = 0; i < 2; ++i) {
            const QByteArray name = retrieveByteArray(&file);
            const Range<qint64> range = retrieveInt64Range(&file);
            if (name == "pkg")
                table = range.start() - offset;
        }
        QVERIFY(file.seek(table));
        QCOMPARE(retrieveInt64(&file), qint64(2));
        QCOMPARE(retrieveByteArray(&file), QByteArray("a"));
        QCOMPARE(retrieveInt64Range(&file).moved(-offset),
            Range<qint64>::fromStartAndEnd(table + 59, table + 69));
        QCOMPARE(retrieveByteArray(&file), QByteArray("bc"));
        QCOMPARE(retrieveInt64Range(&file).moved(-offset),
            Range<qint64>::fromStartAndEnd(table + 69, table + 74));
        QCOMPARE(file.read(15), ten + five);

        QVERIFY(file.seek(index.start()));
        ResourceCollectionManager read;
        read.read(&file, -offset);
        QCOMPARE(read.collectionCount(), 2);
        const QList<QSharedPointer<Resource>> resources = read.collectionByName("pkg").resources();
        QCOMPARE(resources.size(), 2);
        QCOMPARE(resources.at(0)->name(), QByteArray("a"));
        QCOMPARE(resources.at(1)->name(), QByteArray("bc"));
        QVERIFY(resources.at(1)->open());
        QCOMPARE(resources.at(1)->readAll(), five);
        QVERIFY(read.collectionByName("other").resourceByName("x.7z")->open());
        QCOMPARE(read.collectionByName("other").resourceByName("x.7z")->readAll(), QByteArray("xyz"));
    }

    // A name must lead back to its entry through an "installer://" path.
    void names_data()
    {
        QTest::addColumn<QByteArray>("collection");
        QTest::addColumn<QList<QByteArray>>("resources");
        QTest::addColumn<QString>("error");

        const QString invalid = QStringLiteral("Invalid name \"%1\" in the resource collection block.");
        const QByteArray pkg("pkg");
        QTest::newRow("archive and checksum") << pkg << QList<QByteArray>{ "1.0.0bin.7z", "1.0.0bin.7z.sha1" }
            << QString();
        QTest::newRow("UTF-8 beyond ASCII") << QByteArray("p\xc3\xa4k") << QList<QByteArray>{ "d\xc3\xa4t\xe2\x82\xac.7z" }
            << QString();
        QTest::newRow("dots within a name") << pkg << QList<QByteArray>{ "...", "..a", ".sha1" } << QString();
        QTest::newRow("invalid UTF-8") << pkg << QList<QByteArray>{ "1.0.0bin.7\xc0" }
            << invalid.arg(QStringLiteral("1.0.0bin.7%C0"));
        QTest::newRow("overlong slash") << pkg << QList<QByteArray>{ "a\xc0\xaf" "b" }
            << invalid.arg(QStringLiteral("a%C0%AFb"));
        QTest::newRow("surrogate") << pkg << QList<QByteArray>{ "\xed\xa0\x80" }
            << invalid.arg(QStringLiteral("%ED%A0%80"));
        QTest::newRow("slash") << pkg << QList<QByteArray>{ "1.0/0bin.7z" }
            << invalid.arg(QStringLiteral("1.0%2F0bin.7z"));
        QTest::newRow("NUL") << pkg << QList<QByteArray>{ QByteArray("a\0b", 3) } << invalid.arg(QStringLiteral("a%00b"));
        QTest::newRow("empty") << pkg << QList<QByteArray>{ "" } << invalid.arg(QString());
        QTest::newRow("dot") << pkg << QList<QByteArray>{ "." } << invalid.arg(QStringLiteral("."));
        QTest::newRow("dot dot") << pkg << QList<QByteArray>{ ".." } << invalid.arg(QStringLiteral(".."));
        QTest::newRow("twice in a collection") << pkg << QList<QByteArray>{ "a.7z", "b.7z", "a.7z" }
            << QStringLiteral("Duplicate name \"a.7z\" in the resource collection block.");
        QTest::newRow("collection with a slash") << QByteArray("org/pkg") << QList<QByteArray>{ "a.7z" }
            << invalid.arg(QStringLiteral("org%2Fpkg"));
        QTest::newRow("collection not UTF-8") << QByteArray("pk\xff") << QList<QByteArray>{ "a.7z" }
            << invalid.arg(QStringLiteral("pk%FF"));
        QTest::newRow("empty collection name") << QByteArray() << QList<QByteArray>{ "a.7z" }
            << invalid.arg(QString());
    }

    void names()
    {
        QFETCH(QByteArray, collection);
        QFETCH(QList<QByteArray>, resources);
        QFETCH(QString, error);

        ResourceCollection written(collection);
        for (const QByteArray &name : std::as_const(resources))
            written.appendResource(resource(name, name + " data"));
        ResourceCollectionManager manager;
        manager.insertCollection(written);
        QFile file(m_dir.filePath(QStringLiteral("names")));
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        const Range<qint64> index = manager.write(&file, 0);

        QVERIFY(file.seek(index.start()));
        ResourceCollectionManager read;
        QCOMPARE(errorOf([&] { read.read(&file, 0); }), error);
        if (error.isEmpty()) {
            QList<QByteArray> names;
            const QList<QSharedPointer<Resource>> readResources = read.collectionByName(collection).resources();
            for (const QSharedPointer<Resource> &r : readResources)
                names.append(r->name());
            QCOMPARE(names, resources);
        }
    }

    // Two index entries of one name: the second would hide the first.
    void collectionNamedTwice()
    {
        ResourceCollectionManager manager;
        for (const QByteArray &name : { QByteArray("pka"), QByteArray("pkb") }) {
            ResourceCollection collection(name);
            collection.appendResource(resource(name + ".7z", name));
            manager.insertCollection(collection);
        }
        QFile file(m_dir.filePath(QStringLiteral("twice")));
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        const Range<qint64> index = manager.write(&file, 0);
        QVERIFY(file.seek(0));
        QByteArray bytes = file.readAll();
        const qsizetype renamed = bytes.indexOf("pkb", index.start());
        QVERIFY(renamed > 0);
        bytes[renamed + 2] = 'a';
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(bytes), bytes.size());

        QVERIFY(file.seek(index.start()));
        ResourceCollectionManager read;
        QCOMPARE(errorOf([&] { read.read(&file, 0); }),
            QStringLiteral("Duplicate name \"pka\" in the resource collection block."));
    }

    void writeRefusesOpenResources()
    {
        ResourceCollection pkg(QByteArrayLiteral("pkg"));
        const QSharedPointer<Resource> held = resource("held.7z", "data");
        pkg.appendResource(held);
        ResourceCollectionManager manager;
        manager.insertCollection(pkg);
        QVERIFY(held->open());

        QFile file(m_dir.filePath(QStringLiteral("refused")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(errorOf([&] { manager.write(&file, 0); }), QStringLiteral("Cannot open resource held.7z: Unknown error"));
    }
};

KARVO_TEST(TstResourceCollectionManager)
#include "tst_resourcecollectionmanager.moc"
