/*
 * Runs copyComponentData and createArchive on small trees in temporary folders and compares the
 * files left on disk with the paths recorded in the package. The table-driven test builds its
 * sources from strings, lets the call pack them into a repository, then checks names, checksums
 * and archive entries. The other tests cover packages whose archives exist already, the error
 * messages, and the replacement of an old archive. Checksums are compared with the output of the
 * sha1sum program, so it has to be installed.
 */
#include "archivefixture.h"
#include "depotmillfixtures.h"
#include "testregistry.h"

#include <common/errors.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace DepotmillTest;
using KarvoTest::writeFile;

class TstComponentData : public QObject
{
    Q_OBJECT

private slots:
    void copyComponentData_data()
    {
        // below the sources s0 and s1; "name->target" a symbolic link
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("archives"); // real archives, likewise
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("writeContentSha1");
        QTest::addColumn<QStringList>("produced"); // in the order of archiveFiles
        QTest::addColumn<QStringList>("content"); // entries of the content archive

        // Nothing is produced here, but the component's folder must still be created, which the
        // end of the test checks.
        QTest::newRow("no data folder") << QStringList() << QStringList() << QStringLiteral("1.0")
            << false << QStringList() << QStringList();
        // The version goes straight in front of the archive name: "1.0.2" and "content.7z" give
        // "1.0.2content.7z". The files are given out of order, while the entries are expected
        // sorted.
        QTest::newRow("only files") << QStringList{ "s0/A/data/b.txt", "s0/A/data/a.txt" }
            << QStringList() << QStringLiteral("1.0.2") << false
            << QStringList{ "1.0.2content.7z" } << QStringList{ "a.txt", "b.txt" };
        // The three kinds of input side by side: the archive is copied under the version prefix,
        // the folder gets an archive of its own, and the loose file goes into the content archive.
        QTest::newRow("archive, folder and file")
            << QStringList{ "s0/A/data/tools/bin/x", "s0/A/data/readme.txt" }
            << QStringList{ "s0/A/data/app.tar.gz" } << QStringLiteral("2.0") << false
            << QStringList{ "2.0app.tar.gz", "2.0tools.7z", "2.0content.7z" }
            << QStringList{ "readme.txt" };
        // The suffix alone does not make an archive. The file holds text, so it is packed like any
        // other loose file.
        QTest::newRow("text named .zip") << QStringList{ "s0/A/data/notes.zip" } << QStringList()
            << QStringLiteral("1.0") << false << QStringList{ "1.0content.7z" }
            << QStringList{ "notes.zip" };
        // The target is relative to the link's folder: three steps up from s0/A/data lead to the
        // temporary folder. The link counts as a loose file although it points to a real archive.
        QTest::newRow("link to an archive packed as a link")
            << QStringList{ "s0/A/data/app.tar.gz->../../../real/app.tar.gz" }
            << QStringList{ "real/app.tar.gz" } << QStringLiteral("1.0") << false
            << QStringList{ "1.0content.7z" } << QStringList{ "app.tar.gz" };
        QTest::newRow("hidden entries")
            << QStringList{ "s0/A/data/.hidden", "s0/A/data/.dir/x", "s0/A/data/a.txt" }
            << QStringList() << QStringLiteral("1.0") << false << QStringList{ "1.0content.7z" }
            << QStringList{ "a.txt" };
        // Each source packs its own tools folder under the same name, so the name is recorded
        // twice for one file on disk. The loose files of both sources share one content archive.
        QTest::newRow("two sources") << QStringList{ "s0/A/data/a.txt", "s0/A/data/tools/x",
                "s1/A/data/b.txt", "s1/A/data/tools/y" }
            << QStringList() << QStringLiteral("1.0") << false
            << QStringList{ "1.0tools.7z", "1.0tools.7z", "1.0content.7z" }
            << QStringList{ "a.txt", "b.txt" };
        QTest::newRow("content SHA-1 of the last archive")
            << QStringList{ "s0/A/data/tools/x", "s0/A/data/readme.txt" } << QStringList()
            << QStringLiteral("1.0") << true << QStringList{ "1.0tools.7z", "1.0content.7z" }
            << QStringList{ "readme.txt" };
    }

    void copyComponentData()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, archives);
        QFETCH(QString, version);
        QFETCH(bool, writeContentSha1);
        QFETCH(QStringList, produced);
        QFETCH(QStringList, content);

        const QTemporaryDir dir;
        for (const QString &file : files) {
            // A plain name gives one part, "name->target" gives two.
            const QStringList link = file.split(QLatin1String("->"));
            if (link.size() == 2) {
                QDir().mkpath(QFileInfo(dir.filePath(link.first())).absolutePath());
                QVERIFY(QFile::link(link.last(), dir.filePath(link.first())));
            } else {
                // Each file holds its own path as text, which is why notes.zip is no archive.
                QVERIFY(writeFile(dir.filePath(file), file.toUtf8()));
            }
        }
        for (const QString &archive : archives) {
            QDir().mkpath(QFileInfo(dir.filePath(archive)).absolutePath());
            QCOMPARE(writeFixtureArchive(dir.filePath(archive),
                { { FixtureEntry::File, QStringLiteral("app/bin"), QString(), "binary" } }), QString());
        }
        const QString repository = dir.filePath(QStringLiteral("repository"));
        KarvoTools::PackageInfoVector packages(1);
        packages[0].name = QStringLiteral("A");
        packages[0].version = version;
        packages[0].writeContentSha1 = writeContentSha1;

        KarvoTools::copyComponentData({ dir.filePath(QStringLiteral("s0")),
            dir.filePath(QStringLiteral("s1")) }, repository, &packages, QStringLiteral("7z"),
            Karvo::AbstractArchive::Normal);

        const QString component = repository + QLatin1String("/A/");
        QStringList expectedFiles;
        // Each archive is followed by its checksum file, so two produced names give four recorded
        // paths.
        for (const QString &name : produced)
            expectedFiles << component + name << component + name + QLatin1String(".sha1");
        QCOMPARE(packages.first().archiveFiles, expectedFiles);
        // A name produced twice is one file on disk, so duplicates go both here and after the
        // checksum names are added. The sort ignores case to match the listing below.
        QStringList onDisk = produced;
        onDisk.removeDuplicates();
        for (const QString &name : std::as_const(produced))
            onDisk.append(name + QLatin1String(".sha1"));
        onDisk.removeDuplicates();
        onDisk.sort(Qt::CaseInsensitive);
        QCOMPARE(QDir(component).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
            QDir::Name | QDir::IgnoreCase), onDisk);

        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{40}$"));
        for (const QString &name : std::as_const(produced)) {
            const QByteArray checksum = KarvoTest::readFile(component + name + QLatin1String(".sha1"));
            QVERIFY2(hex.match(QString::fromLatin1(checksum)).hasMatch(), checksum.constData());
            // The comparison with exactly 40 characters also rules out a newline at the end of the
            // checksum file, which the $ of the pattern would let through.
            const ProgramRun sha1sum = runProgram(QStringLiteral("sha1sum"), { component + name });
            QCOMPARE(sha1sum.out.left(40), QString::fromLatin1(checksum));
        }
        // The last expected path is the checksum file of the last archive, so in the SHA-1 row the
        // value is that of 1.0content.7z and not of 1.0tools.7z.
        QCOMPARE(packages.first().contentSha1, writeContentSha1
            ? QString::fromLatin1(KarvoTest::readFile(expectedFiles.last()))
            : QString());

        for (const QString &archive : archives) {
            // Archives outside a data folder are mere link targets and have no copy in the
            // repository.
            if (!archive.contains(QLatin1String("/data/")))
                continue;
            const QString copy = component + version + QFileInfo(archive).fileName();
            QCOMPARE(KarvoTest::readFile(copy), KarvoTest::readFile(dir.filePath(archive)));
        }
        if (!content.isEmpty())
            QCOMPARE(archiveEntries(component + version + QLatin1String("content.7z")), content);
        if (produced.contains(version + QLatin1String("tools.7z"))) {
            const QStringList entries = archiveEntries(component + version + QLatin1String("tools.7z"));
            // The folder itself is the first entry, so unpacking recreates "tools". A second entry
            // shows that its contents were packed too.
            QCOMPARE(entries.first(), QStringLiteral("tools"));
            QVERIFY(entries.size() > 1);
        }
        if (produced.isEmpty())
            QVERIFY(QFileInfo(component).isDir());
    }

    // A package that already lists its archives has just those copied. The data folder beside them
    // must not lead to a new archive, and the package must stay as it was.
    void repositoryPackage()
    {
        const QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source/p"));
        writeFile(source + QLatin1String("/1.0.0content.7z"), "archive");
        // This is no real digest, so finding the same text in the repository shows that the file
        // was copied and not calculated afresh.
        writeFile(source + QLatin1String("/1.0.0content.7z.sha1"), "checksum");
        writeFile(dir.filePath(QStringLiteral("source/p/data/x.txt")));
        KarvoTools::PackageInfoVector packages(1);
        packages[0].name = QStringLiteral("p");
        packages[0].version = QStringLiteral("1.0.0");
        packages[0].archiveFiles = QStringList{ source + QLatin1String("/1.0.0content.7z"),
            source + QLatin1String("/1.0.0content.7z.sha1") };
        const KarvoTools::PackageInfo before = packages.first();

        const QString repository = dir.filePath(QStringLiteral("repository"));
        KarvoTools::copyComponentData({ dir.filePath(QStringLiteral("source")) }, repository,
            &packages, QStringLiteral("7z"), Karvo::AbstractArchive::Normal);

        QCOMPARE(packages.first().archiveFiles, before.archiveFiles);
        QVERIFY(packages.first().contentSha1.isEmpty());
        QCOMPARE(QDir(repository + QLatin1String("/p")).entryList(QDir::Files),
            (QStringList{ "1.0.0content.7z", "1.0.0content.7z.sha1" }));
        QCOMPARE(KarvoTest::readFile(repository + QLatin1String("/p/1.0.0content.7z.sha1")),
            QByteArray("checksum"));

        // A copy never replaces a file.
        try {
            // The listed archives are enough, so no source folder is needed. The first call has
            // already filled the repository, and the copy now meets an existing file.
            KarvoTools::copyComponentData({}, repository, &packages, QStringLiteral("7z"),
                Karvo::AbstractArchive::Normal);
            QFAIL("no error thrown");
        } catch (const Karvo::Error &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Cannot copy file \"%1\" to \"%2\": ")
                .arg(before.archiveFiles.first(), repository + QLatin1String("/p/1.0.0content.7z"))),
                qPrintable(e.message()));
        }
    }

    void createArchiveErrors_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("error"); // %1: the archive's path

        QTest::newRow("unknown suffix") << QStringLiteral("x.unknown") << QStringLiteral("in")
            << QStringLiteral("Could not create handler object for archive \"%1\": \"void "
                              "KarvoTools::createArchive(const QString &, const QStringList &, "
                              "Compression)\".");
        QTest::newRow("missing input") << QStringLiteral("x.7z") << QStringLiteral("missing")
            << QStringLiteral("Could not create archive \"%1\": ");
    }

    void createArchiveErrors()
    {
        QFETCH(QString, name);
        QFETCH(QString, input);
        QFETCH(QString, error);

        const QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("out"));
        QDir().mkpath(folder);
        // The input of the first row exists, so that row can fail on the suffix alone.
        writeFile(dir.filePath(QStringLiteral("in")));
        const QString archive = folder + QLatin1Char('/') + name;
        try {
            KarvoTools::createArchive(archive, { dir.filePath(input) }, Karvo::AbstractArchive::Normal);
            QFAIL("no error thrown");
        } catch (const Karvo::Error &e) {
            QVERIFY2(e.message().startsWith(error.arg(archive)), qPrintable(e.message()));
        }
        // A failed call must leave nothing in the folder, not even a hidden partial file. The
        // input lies outside it and does not disturb the listing.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

    void createArchiveReplaces()
    {
        const QTemporaryDir dir;
        const QString archive = dir.filePath(QStringLiteral("x.tar.gz"));
        // This text is not an archive, so reading entries from the file afterwards proves that it
        // was replaced rather than extended.
        writeFile(archive, "old");
        writeFile(dir.filePath(QStringLiteral("a.txt")));

        KarvoTools::createArchive(archive, { dir.filePath(QStringLiteral("a.txt")) },
            Karvo::AbstractArchive::Fastest);
        QCOMPARE(archiveEntries(archive), QStringList{ "a.txt" });
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{ "a.txt", "x.tar.gz" }));
    }
};

KARVO_TEST(TstComponentData)

#include "tst_componentdata.moc"
