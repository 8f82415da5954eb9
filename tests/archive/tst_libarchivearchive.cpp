/*
 * Checks how LibArchiveArchive lists, extracts and creates archives, in part against bsdtar as an
 * independent measure. Most tests take the same path: fixture entries are written to an archive in
 * a temporary folder, the class opens and extracts it, and describeTree turns the result into
 * lines that are compared with a reference or an earlier snapshot. Others follow the progress
 * signals, the error texts, and what stays in the target after a refusal, a cancel or damaged
 * data. Several tests change the umask, the locale or the file size limit of the whole process and
 * have to set it back.
 */
#include "archivetables.h"
#include "fifowait.h"
#include "fixturefiles.h"
#include "ordinaryuser.h"
#include "testregistry.h"

#include <archive/libarchivearchive.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <clocale>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Karvo;
using namespace ArchiveTables;

namespace {

// Gives an empty string on success and bsdtar's own error output otherwise, so that callers
// compare with QString() and a failure shows its reason. A timeout, a crash and a non-zero exit
// code all count as failures.
QString runBsdtar(const QStringList &arguments)
{
    QProcess bsdtar;
    startBsdtar(&bsdtar, arguments);
    if (!bsdtar.waitForFinished(60000) || bsdtar.exitStatus() != QProcess::NormalExit
        || bsdtar.exitCode() != 0) {
        return QLatin1String("bsdtar failed: ") + QString::fromLocal8Bit(bsdtar.readAllStandardError());
    }
    return QString();
}

// The names are sorted, so callers compare which names are there and not their order in the
// archive. A run that fails is not reported here; it shows as missing names in the caller's
// comparison.
QStringList bsdtarListing(const QString &archive)
{
    QProcess bsdtar;
    startBsdtar(&bsdtar, { QStringLiteral("-tf"), archive });
    bsdtar.waitForFinished(60000);
    QStringList names = QString::fromUtf8(bsdtar.readAllStandardOutput())
                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    names.sort();
    return names;
}

// One row per supported archive suffix.
void addFormatRows()
{
    QTest::addColumn<QString>("suffix");
    // The suffix is the name of the row and also the end of the archive's file name, by which the
    // tests choose the format to write.
    for (const char *suffix : { "tar", "tar.gz", "tar.bz2", "tar.xz", "zip", "7z", "dvkz" })
        QTest::newRow(suffix) << QString::fromLatin1(suffix);
}

// Enough incompressible data that the entries are counted beside the
// extraction instead of first.
QList<FixtureEntry> largeTree()
{
    QList<FixtureEntry> entries { dir(QStringLiteral("big")), dir(QStringLiteral("big/sub")) };
    // The fixed seed makes the same data in every run, so a failure can be repeated.
    QRandomGenerator random(17);
    for (int i = 0; i < 24; ++i) {
        QByteArray data(96 * 1024, Qt::Uninitialized);
        // fillRange counts 32-bit words: 98304 bytes are 24576 words, which fill the buffer
        // exactly. Its size must stay a multiple of 4, or the last bytes would be left
        // uninitialised.
        random.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        // Odd files go to big/sub and even ones to big/./f0, big/./f2 and so on. The "." must drop
        // out on extraction, so that those files lie directly in big.
        entries.append(file(QStringLiteral("big/%1/f%2").arg(i % 2 ? QStringLiteral("sub")
                                                                  : QStringLiteral("."))
                                .arg(i), data));
    }
    return entries;
}

} // namespace

class TstLibArchiveArchive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips all tests of the class, including those that do not call
        // bsdtar.
        if (QStandardPaths::findExecutable(QStringLiteral("bsdtar")).isEmpty())
            QSKIP("bsdtar (libarchive-tools) is needed to check the extraction");
    }

    void extractMatchesBsdtar_data()
    {
        addFormatRows();
    }

    void extractMatchesBsdtar()
    {
        QFETCH(QString, suffix);

        QTemporaryDir root;
        const QString archivePath = root.filePath(QLatin1String("fixture.") + suffix);
        QCOMPARE(writeFixtureArchive(archivePath, sampleTree()), QString());

        const QString expected = root.filePath(QStringLiteral("bsdtar"));
        QVERIFY(QDir().mkpath(expected));
        // With -p bsdtar restores the stored permissions in full. The tree made by the class is
        // compared with this one, modes included.
        QCOMPARE(runBsdtar({ QStringLiteral("-xpf"), archivePath, QStringLiteral("-C"), expected }),
                 QString());

        LibArchiveArchive archive(archivePath);
        QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
        // The spies are attached after open(), so they record the signals of the extraction alone.
        QSignalSpy entries(&archive, &AbstractArchive::currentEntryChanged);
        QSignalSpy completed(&archive, &AbstractArchive::completedChanged);
        const QString target = root.filePath(QStringLiteral("ours/deeper"));
        QVERIFY2(archive.extract(target), qPrintable(archive.errorString()));

        QCOMPARE(describeTree(target), describeTree(expected));
        // Two empty trees would be equal as well. This makes sure that at least as many items were
        // described as the fixture has entries.
        QVERIFY(describeTree(target).size() >= sampleTree().size());

        // The created levels come first, then one report per entry.
        const qsizetype total = archive.list().size();
        // Neither ours nor ours/deeper exists before, so two reports for created levels precede
        // the entries. Indexes 0 and 1 are those levels, outermost first, and from index 2 on
        // every path lies below target/top.
        QCOMPARE(entries.size(), 2 + total);
        QCOMPARE(entries.at(0).at(0).toString(), root.filePath(QStringLiteral("ours")));
        QCOMPARE(entries.at(1).at(0).toString(), target);
        for (qsizetype i = 2; i < entries.size(); ++i)
            QVERIFY(entries.at(i).at(0).toString().startsWith(target + QStringLiteral("/top")));
        // One progress report for each entry, the last one saying total of total. A skipped or
        // doubled report changes the count.
        QCOMPARE(completed.size(), total);
        QCOMPARE(completed.last().at(0).toULongLong(), quint64(total));
        QCOMPARE(completed.last().at(1).toULongLong(), quint64(total));
    }

    void list()
    {
        QTemporaryDir root;
        const QString archivePath = root.filePath(QStringLiteral("fixture.tar.gz"));
        QCOMPARE(writeFixtureArchive(archivePath, sampleTree()), QString());

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        const QList<ArchiveEntry> entries = archive.list();
        const QList<FixtureEntry> fixtures = sampleTree();
        QCOMPARE(entries.size(), fixtures.size());
        // The list must keep the order of the archive, since entries are compared with the
        // fixtures index by index.
        for (qsizetype i = 0; i < fixtures.size(); ++i) {
            const ArchiveEntry &entry = entries.at(i);
            const FixtureEntry &fixture = fixtures.at(i);
            // tar marks directories with a trailing slash
            QCOMPARE(entry.path, fixture.type == FixtureEntry::Directory
                     ? fixture.path + QLatin1Char('/') : fixture.path);
            QCOMPARE(entry.utcTime, QDateTime::fromSecsSinceEpoch(fixture.mtime, Qt::UTC));
            QCOMPARE(entry.isDirectory, fixture.type == FixtureEntry::Directory);
            QCOMPARE(entry.isSymbolicLink, fixture.type == FixtureEntry::SymbolicLink);
            QCOMPARE(entry.uncompressedSize, qint64(fixture.data.size()));
            QCOMPARE(entry.permissions, quint16(fixture.mode));
            // For this archive neither a compressed size nor a tag is filled in; both stay 0.
            QCOMPARE(entry.compressedSize, 0);
            QCOMPARE(entry.tag, 0);
        }
    }

    void readOperationsRewind_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("7z") << QStringLiteral("fixture.7z");
        // Read from where the file stands: only a rewound file reads again.
        QTest::newRow("tar.gz") << QStringLiteral("fixture.tar.gz");
    }

    // Each read operation leaves the file at its start, so they can follow
    // one another on one open file, also one larger than a read block.
    void readOperationsRewind()
    {
        QFETCH(QString, name);
        QTemporaryDir root;
        const QString archivePath = root.filePath(name);
        QByteArray noise(256 * 1024, Qt::Uninitialized);
        // A formula instead of random numbers gives the same bytes in every run. For i = 1 it is
        // 7919 >> 3 = 989, of which the low byte, 221, is stored.
        for (qsizetype i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919 + (i >> 8) * 104729) >> 3);
        QCOMPARE(writeFixtureArchive(archivePath, sampleTree() + QList<FixtureEntry> {
            { FixtureEntry::File, QStringLiteral("noise"), QString(), noise } }), QString());

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        // The calls below run on one open file in mixed order, and some of them twice. An
        // operation that left the file at its end would make the next one find no archive or fewer
        // entries.
        QVERIFY(archive.isSupported());
        const QList<ArchiveEntry> first = archive.list();
        QCOMPARE(archive.totalFiles(), quint64(first.size()));
        QVERIFY(archive.isSupported());
        QVERIFY2(archive.extract(root.filePath(QStringLiteral("a"))), qPrintable(archive.errorString()));
        QCOMPARE(archive.list(), first);
        // A total of 3 is handed over here, where the call before had the entries counted. The
        // resulting tree must be the same both ways.
        QVERIFY2(archive.extract(root.filePath(QStringLiteral("b")), 3),
                 qPrintable(archive.errorString()));
        QCOMPARE(describeTree(root.filePath(QStringLiteral("b"))),
                 describeTree(root.filePath(QStringLiteral("a"))));
    }

    // The folders that an entry needs and the archive does not list are
    // reported once they are made, after the entry; those that were there
    // before are not.
    void unlistedFoldersReported()
    {
        QTemporaryDir root;
        const QString archivePath = root.filePath(QStringLiteral("unlisted.tar"));
        QCOMPARE(writeFixtureArchive(archivePath, { file(QStringLiteral("x/sub/f.txt")), file(QStringLiteral("x/sub/g.txt")),
                                                    file(QStringLiteral("kept/sub/h.txt")), dir(QStringLiteral("listed")),
                                                    file(QStringLiteral("listed/i.txt")) }), QString());
        const QString target = root.filePath(QStringLiteral("t"));
        // target and target/kept exist before the extraction, so neither may appear among the
        // reports.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/kept")));

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QSignalSpy entries(&archive, &AbstractArchive::currentEntryChanged);
        QVERIFY2(archive.extract(target), qPrintable(archive.errorString()));
        QStringList reported;
        for (const QList<QVariant> &entry : std::as_const(entries))
            reported.append(entry.at(0).toString().mid(target.size() + 1));
        // After x/sub/f.txt follow the two folders made for it, outermost first. g.txt needs no
        // new folder, and of kept/sub only the lower level is new. listed/ is an entry of its own,
        // with the trailing slash of tar, and is not reported a second time for listed/i.txt.
        QCOMPARE(reported, QStringList({ "x/sub/f.txt", "x", "x/sub", "x/sub/g.txt", "kept/sub/h.txt", "kept/sub",
                                         "listed/", "listed/i.txt" }));
    }

    // Files stored with their holes keep their size and content, a hole at
    // their end included.
    void sparseFiles()
    {
        QTemporaryDir root;
        const QString source = root.filePath(QStringLiteral("source"));
        QVERIFY(QDir().mkpath(source));
        // A size of 0 marks the second shape. trailing is "head" followed by a hole up to 3000000
        // bytes; hole is "head", a hole up to 2000000 and then "tail", which makes 2000004 bytes.
        for (const auto &[name, size] : { std::pair("trailing", 3000000), std::pair("hole", 0) }) {
            QFile file(source + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("head") == 4 && file.resize(size > 0 ? size : 2000000));
            if (size == 0)
                QVERIFY(file.seek(2000000) && file.write("tail") == 4);
        }
        const QString archivePath = root.filePath(QStringLiteral("sparse.tar"));
        // bsdtar writes this archive, because it can record where the holes are: --read-sparse
        // looks for them and the pax format has room for the map.
        QCOMPARE(runBsdtar({ QStringLiteral("--format"), QStringLiteral("pax"), QStringLiteral("--read-sparse"),
                             QStringLiteral("-cf"), archivePath, QStringLiteral("-C"), source,
                             QStringLiteral("trailing"), QStringLiteral("hole") }), QString());
        // The two files have about 5000000 bytes together. An archive below 1000000 proves that
        // the holes were stored as holes; otherwise the test would pass without trying any.
        QVERIFY2(QFileInfo(archivePath).size() < 1000000, "the archive holds the holes");

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        const QString target = root.filePath(QStringLiteral("target"));
        QVERIFY2(archive.extract(target), qPrintable(archive.errorString()));
        for (const char *name : { "trailing", "hole" }) {
            const QString relative = QLatin1Char('/') + QLatin1String(name);
            // The size is compared first, because a hole at the end has no data after it: writing
            // just the stored pieces would leave the file trailing at 4 bytes.
            QCOMPARE(QFileInfo(target + relative).size(), QFileInfo(source + relative).size());
            QVERIFY(KarvoTest::readFile(target + relative) == KarvoTest::readFile(source + relative));
        }
    }

    void readErrors_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("extractError");
        QTest::addColumn<bool>("writesBeforeFailure");

        // Builds an archive of four files with 20000 bytes each and returns its first bytes, up to
        // length. The archive itself disappears with the temporary folder when the lambda returns.
        const auto truncatedArchive = [](const QString &suffix, qsizetype length) {
            QTemporaryDir root;
            const QString path = root.filePath(QLatin1String("t.") + suffix);
            QList<FixtureEntry> entries;
            for (int i = 0; i < 4; ++i)
                entries.append(file(QStringLiteral("f%1").arg(i), QByteArray(20000, char('w' + i))));
            writeFixtureArchive(path, entries);
            QFile archive(path);
            archive.open(QIODevice::ReadOnly);
            return archive.readAll().left(length);
        };
        // With one header of 512 bytes per entry, f0 takes 512 + 20480 bytes, as tar pads data to
        // 512, and the data of f1 begins at 21504. A cut at 30000 thus falls into f1: f0 is whole,
        // and the error names f1.
        const QByteArray truncated = truncatedArchive(QStringLiteral("tar"), 30000);
        // The length is larger than the archive, so left() returns all of it. The rows below cut
        // it themselves.
        const QByteArray sevenZip = truncatedArchive(QStringLiteral("7z"), 1000000);
        QTest::newRow("not an archive") << QByteArray(4000, 'z')
                                        << "Cannot open archive for reading: "
                                        << "Cannot open archive for reading: " << false;
        QTest::newRow("empty file") << QByteArray()
                                    << "Cannot open archive for reading: The file is empty."
                                    << "Cannot open archive for reading: The file is empty." << false;
        // A 7z archive keeps its directory of entries at the end. Losing the last 10 bytes
        // therefore damages every entry, and the extraction fails before it writes anything.
        QTest::newRow("truncated 7z") << sevenZip.left(sevenZip.size() - 10)
                                      << "Cannot read entry header: Malformed 7-Zip archive."
                                      << "Cannot read entry header: Malformed 7-Zip archive."
                                      << false;
        // libarchive gives neither a text nor an error number here.
        QTest::newRow("7z cut after its signature")
            << sevenZip.left(40) << "Cannot read entry header: The archive is truncated or damaged."
            << "Cannot read entry header: The archive is truncated or damaged." << false;
        // Here extracting ends with another error than listing: the entry's header is intact and
        // its data breaks off. The %1 is replaced by the target in the test.
        QTest::newRow("truncated") << truncated << "Cannot read entry header: "
                                   << "Cannot write entry \"%1/f1\" to disk: Truncated tar archive"
                                   << true;
    }

    void readErrors()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QFETCH(QString, extractError);
        QFETCH(bool, writesBeforeFailure);

        QTemporaryDir root;
        // The file is named .tar for all rows, also for those with 7z content. The expected 7-Zip
        // errors show that reading goes by the content and not by the name.
        const QString archivePath = root.filePath(QStringLiteral("broken.tar"));
        QFile broken(archivePath);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write(content);
        broken.close();

        LibArchiveArchive archive(archivePath);
        // Opening succeeds even for content that is no archive, as the damage comes to light only
        // when entries are read.
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QVERIFY(archive.list().isEmpty());
        QVERIFY2(archive.errorString().startsWith(error), qPrintable(archive.errorString()));
        QCOMPARE(archive.totalFiles(), quint64(0));

        // A failed count keeps its own error and creates nothing.
        const QString target = root.filePath(QStringLiteral("new"));
        // Without a given total the entries are counted first. The count fails on this content, so
        // the extraction ends before the target is made.
        QVERIFY(!archive.extract(target));
        QVERIFY2(archive.errorString().startsWith(error), qPrintable(archive.errorString()));
        QVERIFY(!QFileInfo::exists(target));

        // Extracting with a given total fails and removes the target
        // directory it made, unless entries were written before the failure.
        if (writesBeforeFailure)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Cannot delete directory \"%1\"").arg(target)));
        // The total of 10 takes the place of the count, so the extraction itself meets the damage.
        // With the truncated tar, f0 is already on disk by then, the target cannot be removed, and
        // the guard's warning is expected.
        QVERIFY(!archive.extract(target, 10));
        QVERIFY2(archive.errorString().startsWith(extractError.replace(QLatin1String("%1"), target)),
                 qPrintable(archive.errorString()));
        QCOMPARE(QFileInfo::exists(target), writesBeforeFailure);
        // The entry whose data broke off keeps what it got, short of the
        // size its header announces.
        if (writesBeforeFailure)
            QVERIFY2(QFileInfo(target + QStringLiteral("/f1")).size() < 20000,
                     qPrintable(QString::number(QFileInfo(target + QStringLiteral("/f1")).size())));
    }

    void isSupported()
    {
        QTemporaryDir root;
        const QString good = root.filePath(QStringLiteral("good.zip"));
        QCOMPARE(writeFixtureArchive(good, sampleTree()), QString());
        LibArchiveArchive archive(good);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QVERIFY(archive.isSupported());

        // An archive that was never opened is not supported, has an error text and lists nothing,
        // although the file itself is fine.
        LibArchiveArchive notOpen(good);
        QVERIFY(!notOpen.isSupported());
        QVERIFY(notOpen.errorString().startsWith(QLatin1String("Cannot open archive for reading: ")));
        QVERIFY(notOpen.list().isEmpty());
    }

    void openMissingFile()
    {
        LibArchiveArchive archive(QStringLiteral("/nonexistent/archive.7z"));
        QVERIFY(!archive.open(QIODevice::ReadOnly));
        QCOMPARE(archive.errorString(), QStringLiteral("No such file or directory"));
    }

    void extractErrors()
    {
        QTemporaryDir root;
        const QString archivePath = root.filePath(QStringLiteral("fixture.tar"));
        QCOMPARE(writeFixtureArchive(archivePath, sampleTree()), QString());
        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));

        const QString target = root.filePath(QStringLiteral("new"));
        // A given total of 0 is refused before the target is created, unlike leaving the total
        // out, which makes the class count.
        QVERIFY(!archive.extract(target, 0));
        QCOMPARE(archive.errorString(), QStringLiteral("The file count for current archive is null!"));
        QVERIFY(!QFileInfo::exists(target));

        // A plain file stands where the target should be. The extraction must report it and not
        // replace it.
        const QString occupied = root.filePath(QStringLiteral("occupied"));
        QFile occupier(occupied);
        QVERIFY(occupier.open(QIODevice::WriteOnly));
        occupier.close();
        QVERIFY(!archive.extract(occupied));
        QCOMPARE(archive.errorString(), QStringLiteral("Path \"%1\" exists but is not a directory.")
                                            .arg(QDir::toNativeSeparators(occupied)));

        // An entry that cannot be written names its path and libarchive's reason.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/top/file.txt/inner")));
        QVERIFY(!archive.extract(target));
        QVERIFY2(archive.errorString().startsWith(QStringLiteral("Cannot write entry \"%1/top/file.txt\" to disk: ")
                                                      .arg(target)),
                 qPrintable(archive.errorString()));
    }

    void cancel()
    {
        QTemporaryDir root;
        const QString archivePath = root.filePath(QStringLiteral("fixture.tar.xz"));
        QCOMPARE(writeFixtureArchive(archivePath, sampleTree()), QString());
        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));

        // A cancel before the extraction starts does not stop it.
        archive.cancel();
        QVERIFY2(archive.extract(root.filePath(QStringLiteral("whole"))),
                 qPrintable(archive.errorString()));

        // A queued cancel arrives between two entries.
        connect(&archive, &AbstractArchive::completedChanged, &archive,
                [&archive] { QMetaObject::invokeMethod(&archive, "cancel", Qt::QueuedConnection); });
        const QString target = root.filePath(QStringLiteral("canceled"));
        // The first entry has already made top, so the target is not empty and its removal fails
        // with this warning.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Cannot delete directory \"%1\"").arg(target)));
        QVERIFY(!archive.extract(target));
        QCOMPARE(archive.errorString(), QStringLiteral("Extract canceled."));
        // Only the first entry arrived: the folder top is there and nothing lies in it. Without
        // event processing between the entries, more of the archive would be found here.
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList { QStringLiteral("top") });
        QCOMPARE(QDir(target + QStringLiteral("/top")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // The progress of a large archive still ends at its total, one report
    // per entry, each after the entry it counts.
    void progressOfLargeArchive_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("tar.xz") << QStringLiteral("tar.xz");
        QTest::newRow("tar.gz") << QStringLiteral("tar.gz");
        QTest::newRow("7z") << QStringLiteral("7z");
    }

    void progressOfLargeArchive()
    {
        QFETCH(QString, suffix);

        QTemporaryDir root;
        const QString archivePath = root.filePath(QLatin1String("large.") + suffix);
        const QList<FixtureEntry> entries = largeTree();
        QCOMPARE(writeFixtureArchive(archivePath, entries), QString());
        // Random data does not shrink: 24 files of 96 KiB are 2304 KiB, more than the 2048 KiB
        // asked for. This holds the archive at the size where the count runs beside the
        // extraction.
        QVERIFY(QFileInfo(archivePath).size() > 2 * 1024 * 1024);

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        // Both signals append to one list, so that their order relative to each other can be
        // checked. Two separate spies would lose it.
        QStringList events;
        connect(&archive, &AbstractArchive::currentEntryChanged, this,
                [&events](const QString &path) { events.append(QLatin1String("entry ") + path); });
        connect(&archive, &AbstractArchive::completedChanged, this,
                [&events](quint64 completed, quint64 total) {
                    events.append(QStringLiteral("completed %1 of %2").arg(completed).arg(total));
                });
        const QString target = root.filePath(QStringLiteral("target"));
        QVERIFY2(archive.extract(target), qPrintable(archive.errorString()));

        // The target is the only folder level missing, so its report comes first and the entries
        // start at index 1.
        QCOMPARE(events.first(), QLatin1String("entry ") + target);
        qsizetype written = 0;
        quint64 reported = 0;
        // written counts the announced entries and reported the progress messages. Each message
        // must carry the next number and the full total, also the first one, and may not run
        // ahead: "completed 3" after only two entries fails.
        for (qsizetype i = 1; i < events.size(); ++i) {
            if (events.at(i).startsWith(QLatin1String("entry "))) {
                ++written;
                continue;
            }
            QCOMPARE(events.at(i), QStringLiteral("completed %1 of %2").arg(++reported)
                                       .arg(entries.size()));
            QVERIFY2(qsizetype(reported) <= written, qPrintable(events.at(i)));
        }
        QCOMPARE(written, entries.size());
        QCOMPARE(reported, quint64(entries.size()));
        // The fixture paths are used as they are, so big/./f0 reads the file that was written to
        // big/f0.
        for (const FixtureEntry &entry : entries) {
            if (entry.type == FixtureEntry::File)
                QCOMPARE(KarvoTest::readFile(target + QLatin1Char('/') + entry.path), entry.data);
        }
    }

    void cancelLargeArchive()
    {
        QTemporaryDir root;
        const QString archivePath = root.filePath(QStringLiteral("large.tar.xz"));
        QCOMPARE(writeFixtureArchive(archivePath, largeTree()), QString());
        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        // The same queued cancel as in cancel(), now with an archive whose entries are counted
        // beside the extraction. Both must end, and the error must be that of the cancel.
        connect(&archive, &AbstractArchive::completedChanged, &archive,
                [&archive] { QMetaObject::invokeMethod(&archive, "cancel", Qt::QueuedConnection); });
        const QString target = root.filePath(QStringLiteral("canceled"));
        // A progress report follows an entry, so something is already in the target when the
        // cancel arrives, and removing the folder fails.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot delete directory")));
        QVERIFY(!archive.extract(target));
        QCOMPARE(archive.errorString(), QStringLiteral("Extract canceled."));
    }

    // A large archive damaged near its end fails with the error of its count,
    // as when the count comes first. The entries before the damage may be
    // written, and then keep the target directory.
    void damagedLargeArchive()
    {
        QTemporaryDir root;
        const QString whole = root.filePath(QStringLiteral("whole.tar.xz"));
        QCOMPARE(writeFixtureArchive(whole, largeTree()), QString());
        QFile source(whole);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QString archivePath = root.filePath(QStringLiteral("damaged.tar.xz"));
        QFile damaged(archivePath);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // Keeps the first 95 percent of the bytes. Multiplying before dividing keeps the integer
        // arithmetic exact: 2400000 * 19 / 20 is 2280000, whereas 19 / 20 alone would be 0.
        damaged.write(source.read(source.size() * 19 / 20));
        damaged.close();

        // A separate object counts the entries and so supplies the error that the extraction below
        // must end with, whatever its writing side has met by then.
        LibArchiveArchive counter(archivePath);
        QVERIFY(counter.open(QIODevice::ReadOnly));
        QCOMPARE(counter.totalFiles(), quint64(0));
        const QString countError = counter.errorString();
        QVERIFY2(countError.startsWith(QLatin1String("Cannot read entry header: ")),
                 qPrintable(countError));

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QVERIFY(!archive.extract(root.filePath(QStringLiteral("target"))));
        QCOMPARE(archive.errorString(), countError);
    }

    void refusesEscapingEntries_data()
    {
        addEscapingEntryRows();
    }

    void refusesEscapingEntries()
    {
        QFETCH(QString, suffix);
        QFETCH(QList<FixtureEntry>, entries);
        QFETCH(QString, error);
        QFETCH(QStringList, leftInTarget);

        QTemporaryDir root;
        const QString outside = root.filePath(QStringLiteral("outside"));
        // A file beside the target that an entry climbing out by one level, to ../x, would
        // overwrite. The snapshot below includes it.
        QFile rootVictim(root.filePath(QStringLiteral("x")));
        QVERIFY(rootVictim.open(QIODevice::WriteOnly));
        rootVictim.write("victim");
        rootVictim.close();
        QString writeError;
        const QString archivePath = writeEscapingArchive(root.path(), suffix, entries, &writeError);
        QVERIFY2(!archivePath.isEmpty(), qPrintable(writeError));
        // Taken after the archive is written, so that the archive is part of both descriptions and
        // only changes made by the extraction show.
        const QStringList before = describeTree(root.path());

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        const QString target = root.filePath(QStringLiteral("target"));
        // The warning is expected only for rows in which earlier entries were written. In the
        // others the target is empty and is removed without a message.
        if (!leftInTarget.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Cannot delete directory \"%1\"").arg(target)));
        QVERIFY(!archive.extract(target));
        // The %1 in the expected text stands for the folder outside the target.
        QCOMPARE(archive.errorString(), error.replace(QLatin1String("%1"), outside));

        // Nothing outside the target changed; the target stays only for what
        // was written into it before the refused entry.
        QCOMPARE(describeTree(root.path(), QStringLiteral("target")), before);
        if (leftInTarget.isEmpty()) {
            QVERIFY(!QFileInfo::exists(target));
        } else {
            // QDir::System also lists links whose target does not exist, which a plain listing
            // would leave out.
            QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                     leftInTarget);
        }
    }

    void refusesLongLinkEscape_data()
    {
        QTest::addColumn<bool>("replaces");
        QTest::newRow("file created") << false;
        QTest::newRow("file replaced") << true;
    }

    // A link through a directory chain so deep that the whole path is longer
    // than a path may be, and back up beside the target.
    void refusesLongLinkEscape()
    {
        QFETCH(bool, replaces);

        QTemporaryDir root;
        // The long name moves the target deep enough for the whole path to pass the limit, while
        // the chain below stays short enough to be stored.
        const QString parent = root.filePath(QString(70, QLatin1Char('p')));
        const QString outside = parent + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside));
        const QString escaped = outside + QStringLiteral("/ESCAPED.txt");
        if (replaces)
            QVERIFY(QFile(escaped).open(QIODevice::WriteOnly));

        // 18 names of 222 characters, made of the letters a to r, with 17 slashes between them are
        // 4013 characters. That fits below the 4096 of Linux, but not once "/target/" and the 71
        // characters of the parent's level and the temporary folder come before it.
        QStringList chain;
        for (int i = 0; i < 18; ++i)
            chain.append(QString(222, QChar(QLatin1Char('a' + i))));
        const QString deep = chain.join(QLatin1Char('/'));
        const QString archivePath = root.filePath(QStringLiteral("long.tar"));
        // The 19 steps up leave the 18 levels of the chain and then the target, which leads to
        // outside beside it. The text of the link has 4013 + 1 + 57 + 7 = 4078 characters, still
        // short enough for a link to hold.
        QCOMPARE(writeFixtureArchive(archivePath, {
            dir(chain.first()), dir(deep),
            symlink(QStringLiteral("s"), deep + QLatin1Char('/') + QStringLiteral("../").repeated(19)
                                             + QStringLiteral("outside")),
            file(QStringLiteral("s/ESCAPED.txt"), "escaped"), file(QStringLiteral("last")) }),
                 QString());
        const QStringList before = describeTree(outside);

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        const QString target = parent + QStringLiteral("/target");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot delete directory ")));
        QVERIFY(!archive.extract(target));
        // The link cannot be followed to its end, so it is unknown where it leads. The entry must
        // be refused for that reason alone and not written in the hope that the system refuses it
        // too.
        QCOMPARE(archive.errorString(), QStringLiteral("Cannot extract \"s/ESCAPED.txt\": \"s\" cannot "
                                                       "be resolved: File name too long."));
        QCOMPARE(describeTree(outside), before);
        // The extraction stops at the refused entry; the one after it is not written.
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/last")));

        // Renamed level by level, the chain gets short enough to be removed.
        QString level = target;
        for (const QString &name : std::as_const(chain)) {
            // Each turn renames one level to d and goes down into it. At the end the chain takes
            // 36 characters instead of 4014, and the temporary folder can delete it by its full
            // path.
            QVERIFY(QDir().rename(level + QLatin1Char('/') + name, level + QStringLiteral("/d")));
            level += QStringLiteral("/d");
        }
    }

    // The disk writer reads the process's umask by setting it to 0 and back
    // for every entry; extractions on several threads must not leave it at 0.
    void concurrentExtractionsKeepTheUmask()
    {
        QTemporaryDir dir;
        const QString archivePath = dir.filePath(QStringLiteral("many.tar"));
        QList<FixtureEntry> entries;
        // Many small entries mean many moments at which the umask is 0, so four threads are likely
        // to overlap in them.
        for (int i = 0; i < 400; ++i)
            entries.append(file(QStringLiteral("f%1").arg(i)));
        QCOMPARE(writeFixtureArchive(archivePath, entries), QString());

        const mode_t previous = ::umask(022);
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        for (int round = 0; round < 5; ++round) {
            QList<QFuture<bool>> extractions;
            for (int i = 0; i < 4; ++i) {
                const QString target = dir.filePath(QStringLiteral("t%1-%2").arg(round).arg(i));
                // Each task has an archive object and a target of its own; the tasks have only the
                // archive file and the state of the process in common.
                extractions.append(QtConcurrent::run([archivePath, target] {
                    LibArchiveArchive archive(archivePath);
                    return archive.open(QIODevice::ReadOnly) && archive.extract(target);
                }));
            }
            // result() waits for the task, so the umask is read when no extraction of this round
            // runs any more.
            for (QFuture<bool> &extraction : extractions)
                QVERIFY(extraction.result());
            // umask() can only be read by setting it: the call returns the value that was in force
            // and sets 022 again, so that a failure in one round would not carry over.
            const mode_t current = ::umask(022);
            QCOMPARE(int(current), 022);
        }
    }

    void dotDirectoryLeavesTarget_data()
    {
        QTest::addColumn<QString>("suffix");
        for (const char *suffix : { "tar", "zip", "7z" })
            QTest::newRow(suffix) << QString::fromLatin1(suffix);
    }

    // "." names the target itself: it keeps its own mode and times, whatever
    // the archive holds for it.
    void dotDirectoryLeavesTarget()
    {
        QFETCH(QString, suffix);

        QTemporaryDir root;
        const QString archivePath = root.filePath(QLatin1String("dot.") + suffix);
        // The entry "." carries all mode bits and a time of its own, so that either would be
        // visible if it were applied to the target.
        QCOMPARE(writeFixtureArchive(archivePath, { dir(QStringLiteral("."), 07777, Time2),
                                                    file(QStringLiteral("a"), "inside") }),
                 QString());
        const QString target = root.filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));
        // Owner all, group read and execute: this is the 0750 expected below, set explicitly so
        // that it does not depend on the umask.
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                              | QFileDevice::ExeGroup));

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QSignalSpy completed(&archive, &AbstractArchive::completedChanged);
        QVERIFY2(archive.extract(target), qPrintable(archive.errorString()));
        // The entry "." counts as completed although nothing is done for it. Otherwise the
        // progress would not reach its total.
        QCOMPARE(completed.size(), 2);

        struct stat status;
        QCOMPARE(lstat(QFile::encodeName(target).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0750));
        // The time of the target may move, since the file a is created in it, but it must not be
        // the one from the archive.
        QVERIFY(qint64(status.st_mtime) != Time2);
        QCOMPARE(describeTree(target).size(), 1);
        QVERIFY(describeTree(target).first().startsWith(QStringLiteral("a file ")));
    }

    // A link that stays inside the target may be written through, as may a
    // target directory that itself lies below a symbolic link.
    void extractsThroughInnerLinks()
    {
        QTemporaryDir root;
        const QString archivePath = root.filePath(QStringLiteral("inner.tar"));
        // alias/x is written through the link to real/x, which lies inside. The link up points out
        // of the target, yet it is only created and nothing is written through it, so it is
        // allowed.
        QCOMPARE(writeFixtureArchive(archivePath, {
            dir(QStringLiteral("real")), symlink(QStringLiteral("alias"), QStringLiteral("real")),
            file(QStringLiteral("alias/x"), "inner"),
            symlink(QStringLiteral("up"), QStringLiteral("../outside")) }), QString());
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("realparent"))));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("realparent")),
                            root.filePath(QStringLiteral("linkedparent"))));

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        // The target is named by way of a link above it. Links on the way to the target are the
        // caller's choice and do not count as leaving it.
        const QString target = root.filePath(QStringLiteral("linkedparent/target"));
        QVERIFY2(archive.extract(target), qPrintable(archive.errorString()));
        // Read by the path without any link, which shows where the content really is.
        QFile inner(root.filePath(QStringLiteral("realparent/target/real/x")));
        QVERIFY(inner.open(QIODevice::ReadOnly));
        QCOMPARE(inner.readAll(), QByteArray("inner"));
        QCOMPARE(QFileInfo(target + QStringLiteral("/up")).isSymLink(), true);
    }

    // A file entry replaces a link of its own name; the link's target stays.
    void fileReplacesLinkOfItsName()
    {
        QTemporaryDir root;
        QFile victim(root.filePath(QStringLiteral("victim")));
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("victim");
        victim.close();
        const QString archivePath = root.filePath(QStringLiteral("replace.zip"));
        // Two entries with one name: first x as a link to a file outside, then x as a file.
        // Opening the existing x for writing would follow the link and change that file, so the
        // link has to be removed first.
        QCOMPARE(writeFixtureArchive(archivePath, {
            symlink(QStringLiteral("x"), victim.fileName()), file(QStringLiteral("x"), "new") }),
                 QString());

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        const QString target = root.filePath(QStringLiteral("target"));
        QVERIFY2(archive.extract(target), qPrintable(archive.errorString()));
        QVERIFY(!QFileInfo(target + QStringLiteral("/x")).isSymLink());
        QFile replaced(target + QStringLiteral("/x"));
        QVERIFY(replaced.open(QIODevice::ReadOnly));
        QCOMPARE(replaced.readAll(), QByteArray("new"));
        // The file that the link pointed to still has its old content, so "new" went into a new
        // file.
        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("victim"));
    }

    void folderOnTheWayOfALink_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("order");
        // Three suffixes, three orders and two owners of the link give 18 rows.
        QTest::addColumn<bool>("others"); // another user's link to a folder outside, else root's to one inside

        for (const char *suffix : { "tar.gz", "zip", "7z" }) {
            for (const char *order : { "no folder entries", "folders first", "folders after" }) {
                QTest::addRow("%s, %s, another user's link", suffix, order)
                    << QString::fromLatin1(suffix) << QString::fromLatin1(order) << true;
                QTest::addRow("%s, %s, root's link", suffix, order)
                    << QString::fromLatin1(suffix) << QString::fromLatin1(order) << false;
            }
        }
    }

    // With administrator rights, an archive writes o/v/x/f.txt below a folder
    // o that every user may change, where a link stands at o/v. Another
    // user's link is neither followed nor replaced: the extraction fails
    // naming it. Root's link to a folder inside is written through. Whether
    // the archive lists the folders, before or after the file, makes no
    // difference.
    void folderOnTheWayOfALink()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, order);
        QFETCH(bool, others);
        // Other users' links are told from root's only when the extraction runs as root, and only
        // root can give a link to another user.
        if (::geteuid() != 0)
            QSKIP("Only an extraction with administrator rights tells other users' links from root's.");

        QTemporaryDir root;
        // QTemporaryDir makes its folder accessible to its owner alone. With 0755 other users can
        // reach what lies below, as they could in a real target.
        QVERIFY(QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        const QString target = root.filePath(QStringLiteral("target"));
        const QString open = target + QStringLiteral("/o");
        // The link of another user leads out of the target to secret, root's link leads to a
        // folder inside it.
        const QString elsewhere = others ? root.filePath(QStringLiteral("secret")) : open + QStringLiteral("/real");
        QVERIFY(QDir().mkpath(open) && QDir().mkpath(elsewhere));
        // chmod sets the mode exactly, whereas mkpath is subject to the umask, which would take
        // the write bits of group and others away.
        QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);
        QVERIFY(QFile::link(elsewhere, open + QStringLiteral("/v")));
        QString reason;
        if (others)
            QVERIFY2(KarvoTest::giveToOrdinaryUser(open + QStringLiteral("/v"), &reason), qPrintable(reason));

        const FixtureEntry shipped = file(QStringLiteral("o/v/x/f.txt"), "shipped");
        // These two entries name the link itself, o/v, and a folder behind it. Listed first, they
        // are met before any file; listed after, the folders already exist when they come up.
        const QList<FixtureEntry> folders { dir(QStringLiteral("o/v")), dir(QStringLiteral("o/v/x")) };
        QList<FixtureEntry> entries { shipped };
        if (order == QLatin1String("folders first"))
            entries = folders + entries;
        else if (order == QLatin1String("folders after"))
            entries += folders;
        const QString archivePath = root.filePath(QStringLiteral("way.") + suffix);
        QCOMPARE(writeFixtureArchive(archivePath, entries), QString());

        LibArchiveArchive archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        const bool extracted = archive.extract(target);
        // The link has to survive in every row: a folder entry for o/v must not replace it,
        // whoever owns it.
        QVERIFY(QFileInfo(open + QStringLiteral("/v")).isSymLink());
        // Behind another user's link nothing may appear, not even the folder x. Behind root's link
        // x is expected, as the file was written through it.
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 others ? QStringList() : QStringList(QStringLiteral("x")));
        if (others) {
            QVERIFY(!extracted);
            QCOMPARE(archive.errorString(), QStringLiteral("Cannot change \"%1/v\": it belongs to another user.").arg(open));
            return;
        }
        QVERIFY2(extracted, qPrintable(archive.errorString()));
        QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/o/v/x/f.txt")), QByteArray("shipped"));
    }

    void createStoresBaseNames_data()
    {
        addFormatRows();
    }

    void createStoresBaseNames()
    {
        QFETCH(QString, suffix);

        QTemporaryDir root;
        const QDir source(root.filePath(QStringLiteral("a")));
        QVERIFY(source.mkpath(QStringLiteral("b/sub")));
        // Covers a file at the top, one in a subfolder with execute permission, a name outside
        // ASCII and a file without data.
        const QList<FixtureEntry> files { file(QStringLiteral("b/one.txt"), "one", 0644),
            file(QStringLiteral("b/sub/two.bin"), QByteArray(10000, '\2'), 0755),
            file(QStringLiteral("b/sub/n\u00e4me.txt"), "utf-8", 0600),
            file(QStringLiteral("b/empty"), QByteArray(), 0644) };
        for (const FixtureEntry &fixture : files) {
            QFile out(source.filePath(fixture.path));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(fixture.data);
            out.close();
            // QFileDevice::Permissions has one hexadecimal digit each for owner, user, group and
            // others, so 0x7755 is mode 0755 and 0x6644 is 0644. The extracted tree is compared
            // with the files on disk, not with the modes in the fixtures.
            QVERIFY(QFile::setPermissions(out.fileName(), fixture.mode == 0755
                ? QFileDevice::Permissions(0x7755) : QFileDevice::Permissions(0x6644)));
        }
        QVERIFY(QFile::link(QStringLiteral("one.txt"), source.filePath(QStringLiteral("b/link"))));

        const QString archivePath = root.filePath(QLatin1String("out.") + suffix);
        LibArchiveArchive archive(archivePath);
        // The input is given by its full path, but the archive must hold names that start at its
        // last part: b, b/sub and so on, with nothing of the folders above.
        QVERIFY2(archive.create({ source.filePath(QStringLiteral("b")) }),
                 qPrintable(archive.errorString()));

        QStringList expected { QStringLiteral("b"), QStringLiteral("b/sub"),
                               QStringLiteral("b/link") };
        for (const FixtureEntry &fixture : files)
            expected.append(fixture.path);
        expected.sort();
        QStringList listed = bsdtarListing(archivePath);
        // Some formats list a folder with a slash at its end and others without it, so it is cut
        // before the comparison.
        for (QString &name : listed) {
            if (name.endsWith(QLatin1Char('/')))
                name.chop(1);
        }
        QCOMPARE(listed, expected);

        // What bsdtar extracts from it is the source tree again.
        const QString extracted = root.filePath(QStringLiteral("extracted"));
        QVERIFY(QDir().mkpath(extracted));
        QCOMPARE(runBsdtar({ QStringLiteral("-xpf"), archivePath, QStringLiteral("-C"), extracted }),
                 QString());
        // Leaves out the fourth field of each line, the time, and keeps the rest. The parts are
        // joined without a space, so "a b c d e" becomes "a b ce"; that does no harm, as both
        // sides are treated alike.
        const auto withoutTimes = [](const QStringList &lines) {
            QStringList result;
            for (const QString &line : lines)
                result.append(line.section(QLatin1Char(' '), 0, 2) + line.section(QLatin1Char(' '), 4));
            return result;
        };
        QCOMPARE(withoutTimes(describeTree(extracted)), withoutTimes(describeTree(source.path())));
    }

    void namesUnderCLocale_data()
    {
        addFormatRows();
    }

    // File names stay UTF-8 when the locale's character set cannot hold them.
    void namesUnderCLocale()
    {
        QFETCH(QString, suffix);

        QTemporaryDir root;
        const QDir source(root.filePath(QStringLiteral("s")));
        // The name has a space, a letter outside ASCII and a character outside Latin-1, so neither
        // a plain nor an 8-bit character set can hold it.
        const QString name = QStringLiteral("d\u00efr \u2713");
        QVERIFY(source.mkpath(name));
        QFile data(source.filePath(name + QStringLiteral("/n\u00e4me.txt")));
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.write("utf-8\n");
        data.close();
        QVERIFY(QFile::link(QStringLiteral("n\u00e4me.txt"),
                            source.filePath(name + QStringLiteral("/l\u00efnk"))));

        // Copied into a QByteArray, since a later setlocale() call may overwrite the string that
        // the function returned.
        const QByteArray previous = std::setlocale(LC_ALL, nullptr);
        const auto restore = qScopeGuard([&previous] {
            std::setlocale(LC_ALL, previous.constData());
        });
        // The C locale is set before the archive is created, so that creating, listing and
        // extracting all run under it.
        QVERIFY(std::setlocale(LC_ALL, "C"));

        const QString archivePath = root.filePath(QLatin1String("out.") + suffix);
        LibArchiveArchive created(archivePath);
        QVERIFY2(created.create({ source.filePath(name) }), qPrintable(created.errorString()));

        LibArchiveArchive archive(archivePath);
        QVERIFY2(archive.open(QIODevice::ReadOnly), qPrintable(archive.errorString()));
        QStringList listed;
        for (const ArchiveEntry &entry : archive.list())
            listed.append(entry.path);
        listed.sort();
        QCOMPARE(listed.size(), 3);
        // Whether the folder's name ends with a slash depends on the format, so both spellings are
        // accepted.
        QVERIFY2(listed.at(0) == name || listed.at(0) == name + QLatin1Char('/'),
                 qPrintable(listed.at(0)));
        // After sorting, the folder comes first, then the link and then the file, since l sorts
        // before n.
        QCOMPARE(listed.mid(1), QStringList({ name + QStringLiteral("/l\u00efnk"),
                                              name + QStringLiteral("/n\u00e4me.txt") }));

        const QString target = root.filePath(QStringLiteral("t"));
        QVERIFY2(archive.extract(target), qPrintable(archive.errorString()));
        // Extracted names, link target and content must equal the source tree, so a name that was
        // damaged the same way in creating and listing would still show here.
        QCOMPARE(describeTree(target), describeTree(source.path()));
    }

    void createSevenZipSignature_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("7z") << "out.7z";
        QTest::newRow("dvkz") << "out.dvkz";
        // The suffix has to be matched without regard to case, or this name would not lead to the
        // 7z format.
        QTest::newRow("upper-case dvkz") << "out.DVKZ";
    }

    void createSevenZipSignature()
    {
        QFETCH(QString, name);

        QTemporaryDir root;
        QFile input(root.filePath(QStringLiteral("input.txt")));
        QVERIFY(input.open(QIODevice::WriteOnly));
        input.write("content");
        input.close();

        LibArchiveArchive archive(root.filePath(name));
        QVERIFY2(archive.create({ input.fileName() }), qPrintable(archive.errorString()));
        QFile output(root.filePath(name));
        QVERIFY(output.open(QIODevice::ReadOnly));
        // The first six bytes are the signature of a 7z file, which the dvkz names must get as
        // well.
        QCOMPARE(output.read(6), QByteArray::fromHex("377abcaf271c"));
    }

    void createWithGlobs()
    {
        QTemporaryDir root;
        const QDir source(root.filePath(QStringLiteral("dir")));
        QVERIFY(source.mkpath(QStringLiteral(".")));
        // The hidden file shows that *.txt also matches names with a leading dot. b.bin matches
        // neither pattern and must stay out.
        for (const QString &name : { QStringLiteral("a.txt"), QStringLiteral(".hidden.txt"),
                                     QStringLiteral("b.bin") }) {
            QFile out(source.filePath(name));
            QVERIFY(out.open(QIODevice::WriteOnly));
        }

        const QString archivePath = root.filePath(QStringLiteral("globbed.tar"));
        LibArchiveArchive archive(archivePath);
        // *.none matches no file. That is not an error; the pattern just adds nothing.
        QVERIFY2(archive.create({ source.filePath(QStringLiteral("*.txt")),
                                  source.filePath(QStringLiteral("*.none")) }),
                 qPrintable(archive.errorString()));
        QCOMPARE(bsdtarListing(archivePath),
                 (QStringList { QStringLiteral(".hidden.txt"), QStringLiteral("a.txt") }));

        const QString refused = root.filePath(QStringLiteral("refused.tar"));
        LibArchiveArchive globInDirectory(refused);
        // A pattern is accepted only in the last part of a path. This one is refused before the
        // output file is created, as the last check shows.
        QVERIFY(!globInDirectory.create({ QStringLiteral("d*/file") }));
        QCOMPARE(globInDirectory.errorString(),
                 QStringLiteral("Invalid argument \"d*/file\": glob patterns are not supported "
                                "between directory paths."));
        QVERIFY(!QFileInfo::exists(refused));
    }

    // Closed or sequential files fail; the end rewinds the file.
    void readData()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("abcdef");
        file.close();

        char buffer[4];
        // The file is closed here, and the call must return the error value instead of 0, which
        // would look like the regular end of the data.
        QCOMPARE(LibArchiveArchive::readData(&file, buffer, 4), qint64(-30));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(LibArchiveArchive::readData(&file, buffer, 4), qint64(4));
        QCOMPARE(QByteArray(buffer, 4), QByteArray("abcd"));
        // Six bytes read in fours come as 4, then 2, then 0. The read that returns 0 also moves
        // the file back to its start, so that the next operation can begin there.
        QCOMPARE(LibArchiveArchive::readData(&file, buffer, 4), qint64(2));
        QCOMPARE(LibArchiveArchive::readData(&file, buffer, 4), qint64(0));
        QCOMPARE(file.pos(), qint64(0));

        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        QFile pipe;
        // AutoCloseHandle makes the QFile close the read end of the pipe. The write end is closed
        // at once, so a read could not block.
        QVERIFY(pipe.open(fds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        ::close(fds[1]);
        QVERIFY(pipe.isSequential());
        // A pipe cannot be rewound, which the end of the data calls for, so it is refused although
        // it is open.
        QCOMPARE(LibArchiveArchive::readData(&pipe, buffer, 4), qint64(-30));
    }

    void createEmpty()
    {
        QTemporaryDir root;
        const QString archivePath = root.filePath(QStringLiteral("empty.tar.gz"));
        LibArchiveArchive archive(archivePath);
        // No input at all still gives a valid archive, which is recognised on reading and has no
        // entries.
        QVERIFY2(archive.create({}), qPrintable(archive.errorString()));
        QVERIFY(archive.open(QIODevice::ReadOnly));
        QVERIFY(archive.isSupported());
        QVERIFY(archive.list().isEmpty());
    }

    void createErrors()
    {
        QTemporaryDir root;
        const QString missing = root.filePath(QStringLiteral("missing"));
        LibArchiveArchive archive(root.filePath(QStringLiteral("out.zip")));
        QVERIFY(!archive.create({ missing }));
        QVERIFY2(archive.errorString().startsWith(
                     QStringLiteral("Cannot read entry header: %1: ").arg(missing)),
                 qPrintable(archive.errorString()));
        // The input is missing, and no archive may be left behind under the requested name.
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("out.zip"))));

        // The folder nodir does not exist, so here the output is what fails, and the error names
        // the archive instead of an input.
        const QString unwritable = root.filePath(QStringLiteral("nodir/out.zip"));
        LibArchiveArchive noDirectory(unwritable);
        QVERIFY(!noDirectory.create({ root.path() }));
        QVERIFY2(noDirectory.errorString().startsWith(
                     QStringLiteral("Cannot open file \"%1\" for writing: ").arg(unwritable)),
                 qPrintable(noDirectory.errorString()));
    }

    void compressionLevel()
    {
        QTemporaryDir root;
        QFile input(root.filePath(QStringLiteral("input.txt")));
        QVERIFY(input.open(QIODevice::WriteOnly));
        // Numbers from 0 to 96, each written three times in a row, repeat regularly. Such data
        // shrinks strongly, which makes the two levels easy to tell apart by size.
        for (int i = 0; i < 20000; ++i)
            input.write(QByteArray::number(i % 97).repeated(3));
        input.close();

        // Returns the size of the archive made at this level, or -1 when creating it failed. The
        // level is part of the name, so that the results do not overwrite each other.
        const auto sizeAt = [&](AbstractArchive::CompressionLevel level) {
            const QString name = root.filePath(QStringLiteral("out%1.tar.gz").arg(int(level)));
            LibArchiveArchive archive(name);
            archive.setCompressionLevel(level);
            return archive.create({ input.fileName() }) ? QFileInfo(name).size() : -1;
        };
        const qint64 stored = sizeAt(AbstractArchive::Non);
        // Normal leaves the writer at its default: no option, no warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^Could not set option")));
        const qint64 normal = sizeAt(AbstractArchive::Normal);
        QVERIFY(normal > 0);
        // Uncompressed, the archive is larger than its input because of the headers and padding of
        // tar. At the normal level it must be below a quarter of the input, so a level that was
        // not applied would be noticed.
        QVERIFY2(stored > input.size() && normal < input.size() / 4,
                 qPrintable(QStringLiteral("%1 %2").arg(stored).arg(normal)));

        // A format without a compressor refuses the option and is written anyway.
        LibArchiveArchive plain(root.filePath(QStringLiteral("plain.tar")));
        // The refused option must lead to a warning and no more. This expected message is
        // registered with ignoreMessage, as failOnWarning above is still in force and covers the
        // same text.
        plain.setCompressionLevel(AbstractArchive::Ultra);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^Could not set option compression-level=9 for archive .*plain\\.tar : ")));
        QVERIFY2(plain.create({ input.fileName() }), qPrintable(plain.errorString()));
    }

    // Links are stored as links and FIFOs without data: nothing is opened
    // that could block.
    void createDoesNotOpenSpecialFiles()
    {
        QTemporaryDir root;
        const QDir source(root.filePath(QStringLiteral("src")));
        QVERIFY(source.mkpath(QStringLiteral(".")));
        const QByteArray fifo = QFile::encodeName(source.filePath(QStringLiteral("fifo")));
        // Nobody writes to this FIFO, so opening it for reading would block for good.
        QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
        QVERIFY(QFile::link(QStringLiteral("fifo"), source.filePath(QStringLiteral("to-fifo"))));
        QFile regular(source.filePath(QStringLiteral("regular")));
        QVERIFY(regular.open(QIODevice::WriteOnly));
        regular.write("data");
        regular.close();
        QVERIFY(QFile::link(QStringLiteral("regular"), source.filePath(QStringLiteral("to-regular"))));

        const QString archivePath = root.filePath(QStringLiteral("special.tar"));
        LibArchiveArchive archive(archivePath);
        // create() runs in another thread, so that a call that blocks is noticed from here and
        // does not stop the whole test run.
        QFuture<bool> created = QtConcurrent::run([&] {
            // The link to the FIFO is passed in two ways, as part of the folder and as an input by
            // itself. In neither may it be followed.
            return archive.create({ source.path(), source.filePath(QStringLiteral("to-fifo")) });
        });
        QVERIFY2(KarvoTest::endsWithoutTheFifo(created, fifo), "create() blocked on a FIFO");
        QVERIFY2(created.result(), qPrintable(archive.errorString()));

        QVERIFY(archive.open(QIODevice::ReadOnly));
        QHash<QString, ArchiveEntry> entries;
        for (const ArchiveEntry &entry : archive.list())
            entries.insert(entry.path, entry);
        QVERIFY(entries.value(QStringLiteral("src/to-fifo")).isSymbolicLink);
        QVERIFY(entries.value(QStringLiteral("src/to-regular")).isSymbolicLink);
        // A link has size 0; the 4 bytes of the file it points to are counted only for that file.
        QCOMPARE(entries.value(QStringLiteral("src/to-regular")).uncompressedSize, 0);
        QCOMPARE(entries.value(QStringLiteral("src/regular")).uncompressedSize, 4);
        QVERIFY(entries.contains(QStringLiteral("src/fifo")));
    }

    void createReportsFailedWrites_data()
    {
        QTest::addColumn<int>("inputSize");
        QTest::addColumn<int>("sizeLimit");
        QTest::addColumn<QString>("error"); // %1 the input, %2 the archive

        // 512 KiB against a limit of 64 KiB fail in the middle of the data, and the error names
        // the input. In the second row 6000 bytes also exceed the limit of 4096, but they are
        // still buffered, so the failure comes out only at the end and names the archive.
        QTest::newRow("while writing data") << 512 * 1024 << 64 * 1024
                                            << "Cannot write entry data for \"%1\": ";
        QTest::newRow("while finishing") << 6000 << 4096 << "Cannot finish archive \"%2\": ";
    }

    // A write that fails part-way is an error, and the file that was there
    // before stays as it was.
    void createReportsFailedWrites()
    {
        QFETCH(int, inputSize);
        QFETCH(int, sizeLimit);
        QFETCH(QString, error);

        QTemporaryDir root;
        QFile input(root.filePath(QStringLiteral("input.bin")));
        QVERIFY(input.open(QIODevice::WriteOnly));
        input.write(QByteArray(inputSize, '\1'));
        input.close();
        const QString archivePath = root.filePath(QStringLiteral("out.tar"));
        QFile previous(archivePath);
        QVERIFY(previous.open(QIODevice::WriteOnly));
        // An older archive under the same name, which must survive the failed attempt.
        previous.write("previous");
        previous.close();

        struct rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = saved;
        // Only the soft limit is lowered. The hard one stays, so that the old value can be set
        // again afterwards without special rights.
        limited.rlim_cur = rlim_t(sizeLimit);
        // A write beyond the limit raises SIGXFSZ, which would end the test process. With the
        // signal ignored, the write returns an error instead, and that is what the class has to
        // handle.
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        LibArchiveArchive archive(archivePath);
        const bool created = archive.create({ input.fileName() });
        // Limit and handler are set back before any check, since a check that fails returns at
        // once and would leave both in force for the tests after it.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);

        QVERIFY(!created);
        error.replace(QLatin1String("%1"), input.fileName()).replace(QLatin1String("%2"), archivePath);
        QVERIFY2(archive.errorString().startsWith(error),
                 qPrintable(archive.errorString()));
        QVERIFY(previous.open(QIODevice::ReadOnly));
        // The old content is still there, so the output cannot have been written directly over the
        // existing file.
        QCOMPARE(previous.readAll(), QByteArray("previous"));
        // The folder holds the same two files as before; an unfinished output under some other
        // name would appear in this list.
        QCOMPARE(QDir(root.path()).entryList(QDir::Files),
                 (QStringList { QStringLiteral("input.bin"), QStringLiteral("out.tar") }));
    }
};

KARVO_TEST(TstLibArchiveArchive)
#include "tst_libarchivearchive.moc"
