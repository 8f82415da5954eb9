/*
 * Checks which file names the archive factory accepts, who owns what it creates, and how the
 * compression level and the entry record behave when compared and streamed. The data functions
 * fill rows that the test of the same name fetches by column name, so create and entryEquality run
 * once per row. The stream tests write to a byte array in memory and read it back, partly through
 * a different type, which pins the byte layout and not just the round trip. None of these tests
 * opens an archive.
 */
#include "testregistry.h"

#include <archive/archiveentry.h>
#include <archive/archivefactory.h>
#include <archive/libarchivearchive.h>
#include <archive/libarchivewrapper.h>

#include <QDataStream>
#include <QMetaEnum>
#include <QTest>

#include <memory>

using namespace Karvo;

class TstArchiveFactory : public QObject
{
    Q_OBJECT

private slots:
    void create_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("supported");

        QTest::newRow("tar.gz") << "x.tar.gz" << true;
        QTest::newRow("upper-case tar.xz") << "x.TAR.XZ" << true;
        QTest::newRow("mixed-case zip") << "x.Zip" << true;
        // Earlier dots do not matter: 1.0 is part of the name and 7z still matches at the end.
        QTest::newRow("versioned 7z") << "x.1.0.7z" << true;
        QTest::newRow("dvkz") << "/some/dir.d/bsp.dvkz" << true;
        // The ending is compared without asking for a dot before it, so guitar is accepted because
        // it ends in tar.
        QTest::newRow("no dot before the suffix") << "x.guitar" << true;
        QTest::newRow("tgz") << "x.tgz" << false;
        // A compressor suffix is not enough: gz, xz and bz2 count only as the tail of tar.gz,
        // tar.xz and tar.bz2.
        QTest::newRow("gz") << "x.gz" << false;
        QTest::newRow("xz") << "x.xz" << false;
        QTest::newRow("bz2") << "x.bz2" << false;
        QTest::newRow("no dot") << "archive" << false;
        QTest::newRow("dot only in a directory") << "/a.tar/archive" << false;
    }

    void create()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, supported);

        QCOMPARE(ArchiveFactory::isSupportedType(fileName), supported);

        // The parent deletes the archive when it goes out of scope, also when a failing check
        // returns early.
        QObject parent;
        AbstractArchive *archive = ArchiveFactory::instance().create(fileName, &parent);
        QCOMPARE(archive != nullptr, supported);
        if (archive) {
            QCOMPARE(archive->parent(), &parent);
            QVERIFY(qobject_cast<LibArchiveWrapper *>(archive));
        }

        // Created without a parent, the archive belongs to the caller, so the unique_ptr has to
        // delete it. For an unsupported name it simply holds null.
        std::unique_ptr<AbstractArchive> owned(ArchiveFactory::instance().create(fileName));
        QCOMPARE(owned != nullptr, supported);
        if (owned)
            QCOMPARE(owned->parent(), nullptr);
    }

    void supportedTypes()
    {
        // The list comparison depends on order, so moving a suffix fails here just as adding or
        // removing one does.
        QCOMPARE(ArchiveFactory::supportedTypes(),
                 (QStringList { "tar", "tar.gz", "tar.bz2", "tar.xz", "zip", "7z", "dvkz" }));
    }

    void compressionLevel()
    {
        const QMetaEnum levels = QMetaEnum::fromType<AbstractArchive::CompressionLevel>();
        QCOMPARE(levels.keyCount(), 6);
        QCOMPARE(levels.keyToValue("Non"), 0);
        QCOMPARE(levels.keyToValue("Fastest"), 1);
        QCOMPARE(levels.keyToValue("Fast"), 3);
        QCOMPARE(levels.keyToValue("Normal"), 5);
        QCOMPARE(levels.keyToValue("Maximum"), 7);
        QCOMPARE(levels.keyToValue("Ultra"), 9);
        // valueToKey returns null for a number without an enumerator, which proves the gaps
        // between the levels are really unnamed.
        for (int unused : { 2, 4, 6, 8 })
            QVERIFY(!levels.valueToKey(unused));

        // QVariant writes a custom type to a stream under this name, so renaming the enum or its
        // scope would make older streams unreadable.
        QCOMPARE(QMetaType::fromType<AbstractArchive::CompressionLevel>().name(),
                 "Karvo::AbstractArchive::CompressionLevel");

        LibArchiveArchive archive;
        QCOMPARE(archive.compressionLevel(), AbstractArchive::Normal);

        // Streams as a 32-bit integer, also inside a variant.
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << AbstractArchive::Ultra << QVariant::fromValue(AbstractArchive::Fast);
        }
        QDataStream in(bytes);
        // Reading a plain qint32 takes exactly four bytes. If the level were streamed in another
        // width, the variant after it would be read from the wrong position.
        qint32 raw;
        in >> raw;
        QCOMPARE(raw, 9);
        QVariant variant;
        in >> variant;
        QCOMPARE(variant.value<AbstractArchive::CompressionLevel>(), AbstractArchive::Fast);
        QCOMPARE(in.status(), QDataStream::Ok);
    }

    void entryStream()
    {
        ArchiveEntry sent;
        sent.path = QStringLiteral("dir/n\u00e4me");
        sent.utcTime = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
        sent.isDirectory = true;
        sent.isSymbolicLink = true;
        sent.compressedSize = 11;
        // Larger than 32 bits can hold: a truncated size would come back as 705032704.
        sent.uncompressedSize = 5000000000;
        // Read back as a signed 16-bit number, this value would turn into -30227.
        sent.permissions = 0104755; // sign bit of the 16-bit field set
        sent.tag = -7;

        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            // The default entry after the full one shows that reading consumes as many bytes as
            // writing produced; otherwise the second record would be misread.
            out << QList<ArchiveEntry> { sent, ArchiveEntry() };
        }

        ArchiveEntry received;
        // Both values differ from those sent, true and 11, so a stream that did carry these fields
        // would overwrite them and be noticed.
        received.isSymbolicLink = false;
        received.compressedSize = 99;
        QList<ArchiveEntry> list;
        QDataStream in(bytes);
        in >> list;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(1), ArchiveEntry());

        // Skips the 32-bit element count in front of the list, so that the first entry can be read
        // into a record prepared beforehand. Entries read through the list are created fresh and
        // could not show which fields stay untouched.
        QDataStream single(bytes.mid(4));
        single >> received;
        QCOMPARE(received.path, sent.path);
        QCOMPARE(received.utcTime, sent.utcTime);
        QCOMPARE(received.isDirectory, true);
        QCOMPARE(received.uncompressedSize, sent.uncompressedSize);
        QCOMPARE(received.permissions, sent.permissions);
        QCOMPARE(received.tag, -7);
        // Not carried: the receiving record keeps its own values.
        QCOMPARE(received.isSymbolicLink, false);
        QCOMPARE(received.compressedSize, 99);
    }

    void entryEquality_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<bool>("equal");

        // No case of the switch handles -1, so the right side stays an exact copy.
        QTest::newRow("identical") << -1 << true;
        QTest::newRow("path") << 0 << false;
        QTest::newRow("path letter case") << 1 << false;
        QTest::newRow("time") << 2 << false;
        QTest::newRow("directory flag") << 3 << false;
        QTest::newRow("symbolic-link flag") << 4 << true;
        QTest::newRow("compressed size") << 5 << false;
        QTest::newRow("uncompressed size") << 6 << false;
        QTest::newRow("permissions") << 7 << false;
        QTest::newRow("tag") << 8 << false;
        // A tag of -1 matches any tag tried here: 3 equals -1, while 3 and 4 differ.
        QTest::newRow("tag against -1") << 9 << true;
    }

    void entryEquality()
    {
        QFETCH(int, field);
        QFETCH(bool, equal);

        ArchiveEntry lhs;
        lhs.path = QStringLiteral("a/file");
        lhs.utcTime = QDateTime::fromSecsSinceEpoch(100, Qt::UTC);
        // A real tag is needed on the left, so that row 8 compares 3 with 4 and row 9 compares 3
        // with -1.
        lhs.tag = 3;
        ArchiveEntry rhs = lhs;
        switch (field) {
        case 0: rhs.path = QStringLiteral("a/other"); break;
        case 1: rhs.path = QStringLiteral("a/File"); break;
        case 2: rhs.utcTime = rhs.utcTime.addSecs(1); break;
        case 3: rhs.isDirectory = true; break;
        case 4: rhs.isSymbolicLink = true; break;
        case 5: rhs.compressedSize = 1; break;
        case 6: rhs.uncompressedSize = 1; break;
        case 7: rhs.permissions = 0644; break;
        case 8: rhs.tag = 4; break;
        case 9: rhs.tag = -1; break;
        }
        // Compared both ways because the -1 tag is only on the right, and the rule must not depend
        // on the side.
        QCOMPARE(lhs == rhs, equal);
        QCOMPARE(rhs == lhs, equal);
        QCOMPARE(lhs != rhs, !equal);
    }
};

KARVO_TEST(TstArchiveFactory)
#include "tst_archivefactory.moc"
