/*
 * Runs UnzipArchiveTask on small archives built in a temporary folder and checks the files it
 * leaves, the checksum markers, the refusal of links, the bounds on bytes and entries, and
 * cancelling. Options and bounds are set on the task before it runs. Most tests go through
 * failureOf, which runs doTask on a pool thread, waits and returns the exception's message, so
 * that an empty text means success. cancelWhileReading holds the future itself, because it has to
 * act while the task is still running.
 */
#include "archivefixture.h"
#include "fixturefiles.h"
#include "metaarchivefixture.h"
#include "metadatafixture.h"
#include "testregistry.h"

#include <metadata/unziparchiveexception.h>
#include <metadata/unziparchivetask.h>
#include <archive/extractionbound.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrentRun>

#include <sys/stat.h>

using Karvo::UnzipArchiveTask;
using MetadataFixture::filesBelow;
using MetadataFixture::sha1Hex;

namespace {

// The failure of the task run on another thread; empty when it worked.
QString failureOf(UnzipArchiveTask &task)
{
    try {
        // The wait rethrows here what the task reported on its thread, and it keeps the task,
        // passed by pointer, in use no longer than this call. An exception of another type is not
        // caught and fails the test.
        QtConcurrent::run(&UnzipArchiveTask::doTask, &task).waitForFinished();
    } catch (const Karvo::UnzipArchiveException &exception) {
        return exception.message();
    }
    return QString();
}

} // namespace

class tst_UnzipArchiveTask : public QObject
{
    Q_OBJECT

private slots:
    void unpack_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("markers");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("failure");

        // A marker is named after the SHA-1 of a file's content. Both files hold "same", so they
        // lead to one name and one marker.
        const QString marker = QString::fromLatin1(sha1Hex("same")) + QStringLiteral(".sha1");
        QTest::newRow("equal files share a marker") << "meta.7z" << true
            << QStringList { "A/" + marker, "A/x.txt", "A/y.txt" } << "";
        QTest::newRow("plain unpacking") << "meta.zip" << false
            << QStringList { "A/x.txt", "A/y.txt", "meta.zip" } << "";
        // The archive is still listed although its removal is switched on: a failed task keeps it.
        QTest::newRow("unknown suffix") << "meta.rar" << true << QStringList { "meta.rar" }
            << "Unsupported archive \"%1\": no handler registered for file suffix \"rar\".";
    }

    void unpack()
    {
        QFETCH(QString, name);
        QFETCH(bool, markers);
        QFETCH(QStringList, expected);
        QFETCH(QString, failure);

        QTemporaryDir dir;
        const QString archive = dir.filePath(name);
        // No rar archive is written: that row gets the bytes of a zip, built under the name
        // "meta.zip", in a file called "meta.rar". The content could be unpacked, so the refusal
        // rests on the suffix alone.
        const QString zipName = QFileInfo(name).completeBaseName() + QStringLiteral(".zip");
        QVERIFY(KarvoTest::writeFile(archive, KarvoTest::archiveOf(name.endsWith(QLatin1String(".rar"))
            ? zipName : name, { { QStringLiteral("A/x.txt"), "same" }, { QStringLiteral("A/y.txt"), "same" } })));

        UnzipArchiveTask task(archive, dir.path());
        // One column drives both options: rows with markers also lose the archive, while the plain
        // row keeps "meta.zip" among its files.
        task.setRemoveArchive(markers);
        task.setStoreChecksums(markers);
        const QString message = failureOf(task);
        QCOMPARE(message, failure.isEmpty() ? QString() : failure.arg(archive));
        QCOMPARE(filesBelow(dir.path()), expected);
        // The marker comes first in the sorted list, as its name starts with a hexadecimal digit
        // and "x.txt" does not. The digest is in the name only, so the file is empty.
        if (markers && failure.isEmpty())
            QCOMPARE(QFileInfo(dir.filePath(expected.first())).size(), 0);
    }

    void linkedEntries_data()
    {
        QTest::addColumn<QString>("linked");
        QTest::addColumn<QString>("leadsTo");

        // The link bears the very name that the marker for "A/x.txt" would get, so writing that
        // marker would go through it into outside.txt.
        QTest::newRow("marker linked out") << QString::fromLatin1(sha1Hex("same")) + QStringLiteral(".sha1")
                                           << QStringLiteral("outside.txt");
        QTest::newRow("meta file linked to a FIFO") << QStringLiteral("y.txt") << QStringLiteral("fifo");
        QTest::newRow("meta file linked to a file") << QStringLiteral("y.txt") << QStringLiteral("outside.txt");
    }

    // An archive's link where a marker goes, or in place of a meta file,
    // leads nowhere: the task fails before anything of the archive is
    // unpacked, so the marker is never written through it and the file it
    // leads to never read.
    void linkedEntries()
    {
        QFETCH(QString, linked);
        QFETCH(QString, leadsTo);

        QTemporaryDir dir;
        const QString outside = dir.filePath(QStringLiteral("outside.txt"));
        QVERIFY(KarvoTest::writeFile(outside, "kept"));
        // Nobody opens the other end of the FIFO, so a task that followed the link and opened it
        // for reading would hang instead of failing.
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
        const QString archive = dir.filePath(QStringLiteral("meta.tar"));
        QCOMPARE(writeFixtureArchive(archive, {
            { FixtureEntry::File, QStringLiteral("A/x.txt"), QString(), "same" },
            { FixtureEntry::SymbolicLink, QStringLiteral("A/") + linked, dir.filePath(leadsTo), {} } }), QString());
        const QString target = dir.filePath(QStringLiteral("target"));

        UnzipArchiveTask task(archive, target);
        task.setStoreChecksums(true);
        const QString message = failureOf(task);
        QCOMPARE(message, QStringLiteral("Error while extracting archive \"%1\": Cannot extract \"A/%2\": meta data "
                                         "holds no symbolic links.").arg(archive, linked));
        QCOMPARE(KarvoTest::readFile(outside), QByteArray("kept"));
        // The plain file A/x.txt stands before the link in the archive. That not even the target
        // folder exists shows that the entries are checked before the first one is written.
        QVERIFY(!QFileInfo::exists(target));
    }

    // A sparse entry counts at its full size, holes included: a few hundred
    // bytes that make a file of 1 TiB stop at the bound before they are
    // written, and leave nothing.
    void sparseEntryBound()
    {
        QTemporaryDir dir;
        const QString archive = dir.filePath(QStringLiteral("meta.tar.gz"));
        // The cast comes before the shift because an int cannot be shifted by 40 bits. The result
        // is 1 TiB, described by an archive of less than 4096 bytes.
        const QByteArray sparse = sparseArchive(QStringLiteral("A/huge.bin"), qint64(1) << 40);
        QVERIFY(!sparse.isEmpty() && sparse.size() < 4096);
        QVERIFY(KarvoTest::writeFile(archive, sparse));
        const QString target = dir.filePath(QStringLiteral("target"));

        UnzipArchiveTask task(archive, target);
        task.setStoreChecksums(true);
        // The bound is 1 GiB, a 1024th of the entry's full size but far more than the data the
        // archive really holds. Only counting the holes makes it fail.
        task.setExtractionBound(Karvo::ExtractionBound::fixed(qint64(1) << 30, QStringLiteral("past the bound")));
        const QString message = failureOf(task);
        QVERIFY2(message.endsWith(QStringLiteral("/A/huge.bin\" to disk: past the bound")), qPrintable(message));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/A/huge.bin")));
    }

    void boundOfTheWhole_data()
    {
        QTest::addColumn<QList<int>>("entries");
        QTest::addColumn<int>("bytesPerEntry");
        QTest::addColumn<QStringList>("failures");

        // Each archive's own bound is 4 entries and 1000 bytes; all of them
        // together may hold 6 entries and 1500 bytes.
        QTest::newRow("within both") << QList<int> { 3, 3 } << 100 << QStringList { "", "" };
        QTest::newRow("entries of one archive") << QList<int> { 5 } << 1
            << QStringList { "Error while extracting archive \"%1\": archive 0 holds too many entries" };
        // Each archive stays within its own 4 entries. The first two fill the whole's 6 exactly,
        // which is still allowed, and the single entry of the third would be the seventh.
        QTest::newRow("entries of all") << QList<int> { 3, 3, 1 } << 1
            << QStringList { "", "", "Error while extracting archive \"%1\": archive 2 passes the entries of all" };
        // One byte over the archive's own 1000, while the whole's 1500 would still have room.
        QTest::newRow("bytes of one archive") << QList<int> { 1 } << 1001
            << QStringList { "Error while extracting archive \"%1\": Cannot write entry \"%2/A0/f0\" to disk: "
                             "archive 0 unpacks to too many bytes" };
        // Each archive unpacks to 800 bytes, within its own 1000. Together they reach 800 after
        // the first and 1200 after A1/f0; A1/f1 would make 1600, past 1500, so the failure names
        // that entry.
        QTest::newRow("bytes of all") << QList<int> { 2, 2 } << 400
            << QStringList { "", "Error while extracting archive \"%1\": Cannot write entry \"%2/A1/f1\" to "
                                 "disk: archive 1 passes the bytes of all" };
    }

    // Archives unpacked one after another, each on a bound of its own that
    // is a part of one whole: past either bound an archive is refused with
    // the text that names it, and the entries past the whole's count are
    // refused before anything of them is unpacked.
    void boundOfTheWhole()
    {
        QFETCH(QList<int>, entries);
        QFETCH(int, bytesPerEntry);
        QFETCH(QStringList, failures);

        QTemporaryDir dir;
        // Made once, outside the loop, so that its counts add up over all archives. The %1 in its
        // texts is filled with the name given to setWhole.
        const auto whole = Karvo::ExtractionBound::fixed(1500, QStringLiteral("%1 passes the bytes of all"),
                                                         6, QStringLiteral("%1 passes the entries of all"));
        for (int i = 0; i < entries.size(); ++i) {
            const QString name = QStringLiteral("archive %1").arg(i);
            QList<FixtureEntry> files;
            for (int j = 0; j < entries.at(i); ++j) {
                files.append({ FixtureEntry::File, QStringLiteral("A%1/f%2").arg(i).arg(j), QString(),
                               QByteArray(bytesPerEntry, 'x') });
            }
            const QString archive = dir.filePath(QStringLiteral("meta%1.tar").arg(i));
            QCOMPARE(writeFixtureArchive(archive, files), QString());
            const QString target = dir.filePath(QStringLiteral("target%1").arg(i));

            UnzipArchiveTask task(archive, target);
            task.setStoreChecksums(true);
            // A new bound for each archive, so its own counts start at zero while those of the
            // whole go on.
            const auto bound = Karvo::ExtractionBound::fixed(1000, name + QStringLiteral(" unpacks to too many bytes"),
                                                             4, name + QStringLiteral(" holds too many entries"));
            bound->setWhole(whole, name);
            task.setExtractionBound(bound);
            const QString failure = failureOf(task);
            const QString expected = QString(failures.at(i)).replace(QLatin1String("%1"), archive)
                                         .replace(QLatin1String("%2"), target);
            QCOMPARE(failure, expected);
            // Too many entries are refused before anything is unpacked, so no target folder may
            // exist then. Too many bytes show only while an entry is being written, so for that
            // failure the folder is not checked.
            if (expected.isEmpty())
                QCOMPARE(filesBelow(target).filter(QStringLiteral("/f")).size(), entries.at(i));
            else if (!expected.contains(QLatin1String("to disk")))
                QVERIFY(!QFileInfo::exists(target));
        }
    }

    // A cancel ends the task while it reads a huge unpacked file for its
    // marker: the task ends soon, without a failure and without the marker.
    void cancelWhileReading()
    {
        QTemporaryDir dir;
        const QString archive = dir.filePath(QStringLiteral("meta.tar.gz"));
        QVERIFY(KarvoTest::writeFile(archive, sparseArchive(QStringLiteral("A/huge.bin"), qint64(1) << 40)));
        const QString target = dir.filePath(QStringLiteral("target"));

        UnzipArchiveTask task(archive, target);
        task.setStoreChecksums(true);
        QFuture<void> future = QtConcurrent::run(&UnzipArchiveTask::doTask, &task);
        // The cancel has to hit the reading, not the unpacking. The full size of 1 TiB tells that
        // the entry is in place, the further 200 ms let the reading begin, and the check after
        // them makes sure that the task has not ended by itself.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target + QStringLiteral("/A/huge.bin")).size() == qint64(1) << 40, 30000);
        QTest::qWait(200);
        QVERIFY(!future.isFinished());
        task.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 30000);
        // The future has finished already; this call is here to rethrow a stored exception, which
        // would fail the test, as a cancel must not count as a failure.
        future.waitForFinished();
        // The unpacked file stays, but no .sha1 file stands beside it.
        QCOMPARE(filesBelow(target), QStringList { QStringLiteral("A/huge.bin") });
    }
};

KARVO_TEST(tst_UnzipArchiveTask)
#include "tst_unziparchivetask.moc"
