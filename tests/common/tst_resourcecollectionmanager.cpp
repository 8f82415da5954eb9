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
        const QString path = writeFixture(m_dir.filePath(QString::fromUtf8(name.toHex())), data);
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
