#include "archivefixture.h"
#include "fixturefiles.h"
#include "metaarchivefixture.h"
#include "metadatafixture.h"
#include "testregistry.h"

#include <metadata/unziparchiveexception.h>
#include <metadata/unziparchivetask.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrentRun>

#include <sys/stat.h>

using Karvo::UnzipArchiveTask;
using MetadataFixture::filesBelow;
using MetadataFixture::sha1Hex;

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

        const QString marker = QString::fromLatin1(sha1Hex("same")) + QStringLiteral(".sha1");
        QTest::newRow("equal files share a marker") << "meta.7z" << true
            << QStringList { "A/" + marker, "A/x.txt", "A/y.txt" } << "";
        QTest::newRow("plain unpacking") << "meta.zip" << false
            << QStringList { "A/x.txt", "A/y.txt", "meta.zip" } << "";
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
        const QString zipName = QFileInfo(name).completeBaseName() + QStringLiteral(".zip");
        QVERIFY(KarvoTest::writeFile(archive, KarvoTest::archiveOf(name.endsWith(QLatin1String(".rar"))
            ? zipName : name, { { QStringLiteral("A/x.txt"), "same" }, { QStringLiteral("A/y.txt"), "same" } })));

        UnzipArchiveTask task(archive, dir.path());
        task.setRemoveArchive(markers);
        task.setStoreChecksums(markers);
        QFuture<void> future = QtConcurrent::run(&UnzipArchiveTask::doTask, &task);
        QString message;
        try {
            future.waitForFinished();
        } catch (const Karvo::UnzipArchiveException &exception) {
            message = exception.message();
        }
        QCOMPARE(message, failure.isEmpty() ? QString() : failure.arg(archive));
        QCOMPARE(filesBelow(dir.path()), expected);
        if (markers && failure.isEmpty())
            QCOMPARE(QFileInfo(dir.filePath(expected.first())).size(), 0);
    }

    void linkedEntries_data()
    {
        QTest::addColumn<QString>("linked");
        QTest::addColumn<QString>("leadsTo");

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
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
        const QString archive = dir.filePath(QStringLiteral("meta.tar"));
        QCOMPARE(writeFixtureArchive(archive, {
            { FixtureEntry::File, QStringLiteral("A/x.txt"), QString(), "same" },
            { FixtureEntry::SymbolicLink, QStringLiteral("A/") + linked, dir.filePath(leadsTo), {} } }), QString());
        const QString target = dir.filePath(QStringLiteral("target"));

        UnzipArchiveTask task(archive, target);
        task.setStoreChecksums(true);
        QFuture<void> future = QtConcurrent::run(&UnzipArchiveTask::doTask, &task);
        QString message;
        try {
            future.waitForFinished();
        } catch (const Karvo::UnzipArchiveException &exception) {
            message = exception.message();
        }
        QCOMPARE(message, QStringLiteral("Error while extracting archive \"%1\": Cannot extract \"A/%2\": meta data "
                                         "holds no symbolic links.").arg(archive, linked));
        QCOMPARE(KarvoTest::readFile(outside), QByteArray("kept"));
        QVERIFY(!QFileInfo::exists(target));
    }
};

KARVO_TEST(tst_UnzipArchiveTask)
#include "tst_unziparchivetask.moc"
