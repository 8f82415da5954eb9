/*
 * Runs the metadata job against a local HTTP server whose repositories offer package meta
 * information as archives. The helpers build an archive per package and a catalogue naming its
 * SHA-1; the job then downloads, checks and unpacks the archives and registers the result in its
 * cache. The tests look at the files in the cache, the messages, the number of requests and the
 * error left in the job. The later ones cancel the job or destroy the core in the middle of a run,
 * through queued connections on its messages, and check that the cache and the job can still be
 * used.
 */
#include "archivefixture.h"
#include "fixturefiles.h"
#include "httptestserver.h"
#include "logcapture.h"
#include "metaarchivefixture.h"
#include "metadatafixture.h"
#include "metadatajobfixture.h"
#include "testregistry.h"

#include <metadata/joberror.h>
#include <metadata/metadata.h>
#include <metadata/metadatacache.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using Karvo::Repository;
using KarvoTest::HttpTestServer;
using KarvoTest::MetadataJobFixture;
using MetadataFixture::sha1Hex;
using MetadataFixture::filesBelow;

namespace {

// packageArchive() appends the package name, so scripts of different packages have different
// SHA-1s and thus different marker names. The form below is the same in every package.
const QByteArray scScript = "function Component() {}";
const QByteArray scForm = "<ui version=\"4.0\"/>";

// The files lie below a folder named after the package, one directly and one in a sub directory,
// so that markers can be checked at both depths. checksums() calls this a second time to get the
// SHA-1 of an archive already served, which relies on equal input giving equal bytes.
QByteArray packageArchive(const QString &name)
{
    return KarvoTest::archiveOf(QStringLiteral("meta.7z"), {
        { name + QStringLiteral("/script.qs"), scScript + name.toUtf8() },
        { name + QStringLiteral("/sub/x.ui"), scForm } });
}

// Serves a repository below dir with meta archives for the packages; a
// package's catalogue SHA-1 is its archive's unless given.
Repository serveRepository(HttpTestServer &server, const QByteArray &dir, const QStringList &packages,
                           const QMap<QString, QByteArray> &sha1s = {},
                           const QByteArray &catalogueHead = QByteArray())
{
    // The head goes in front of the package entries, inside the Updates element; a test can pass
    // repository-wide elements such as Checksum in it.
    QByteArray entries = catalogueHead;
    for (const QString &package : packages) {
        const QByteArray archive = packageArchive(package);
        // The archive's file name is the version followed by "meta.7z", in the folder of the
        // package, for example "/repo/A/1.0meta.7z".
        KarvoTest::serve(server, dir + package.toUtf8() + "/1.0meta.7z", archive);
        entries += KarvoTest::packageEntry(package.toUtf8(), sha1s.value(package, sha1Hex(archive)));
    }
    KarvoTest::serve(server, dir + "Updates.xml", "<Updates>" + entries + "</Updates>");
    // dir must begin and end with a slash: the paths above append to it directly, while the
    // repository URL goes without the last one, "/repo/" becoming "/repo".
    return Repository(QUrl(server.url(QString::fromLatin1(dir.chopped(1)))), true);
}

} // namespace

class tst_MetaArchives : public QObject
{
    Q_OBJECT

private slots:
    void unpackedIntoCache()
    {
        // Declared before the fixture and so destroyed after it: the job never outlives the server
        // it asks.
        HttpTestServer server;
        const Repository repository = serveRepository(server, "/repo/",
            { QStringLiteral("A"), QStringLiteral("B") });
        MetadataJobFixture fixture;
        fixture.settings().setDefaultRepositories({ repository });
        QSignalSpy messages(&fixture.job(), &Job::infoMessage);
        fixture.run();
        QCOMPARE(fixture.job().error(), 0);

        const QList<Karvo::Metadata *> items = fixture.job().metadata();
        QCOMPARE(items.count(), 1);
        const QString path = items.first()->path();
        // Per package this lists the two unpacked files and, next to each, a marker whose name is
        // the SHA-1 of the file's content. The catalogue and the repository record lie at the top.
        QStringList expected;
        for (const QString &package : { QStringLiteral("A"), QStringLiteral("B") }) {
            const QByteArray script = scScript + package.toUtf8();
            expected << package + QStringLiteral("/script.qs")
                     << package + QLatin1Char('/') + QString::fromLatin1(sha1Hex(script)) + QStringLiteral(".sha1")
                     << package + QStringLiteral("/sub/x.ui")
                     << package + QStringLiteral("/sub/") + QString::fromLatin1(sha1Hex(scForm)) + QStringLiteral(".sha1");
            QCOMPARE(KarvoTest::readFile(path + QLatin1Char('/') + package + QStringLiteral("/script.qs")), script);
        }
        expected << QStringLiteral("Updates.xml") << QStringLiteral("repository.txt");
        // The lists are compared element by element, so the order has to agree.
        expected.sort();
        QCOMPARE(filesBelow(path), expected);
        // A marker is an empty file; what it tells is in its name alone.
        QCOMPARE(QFileInfo(path + QLatin1String("/A/") + QString::fromLatin1(sha1Hex(scScript + "A"))
                           + QLatin1String(".sha1")).size(), 0);
        // The manifest lies one level above the item, in the cache directory, and refers to the
        // item by its directory name.
        QVERIFY(KarvoTest::readFile(QFileInfo(path).path() + QStringLiteral("/manifest.json"))
                    .contains(QFileInfo(path).fileName().toUtf8()));
        QVERIFY(fixture.job().checksumMismatchPackages().isEmpty());

        QStringList texts;
        // The signal's first argument is the job, the second the text.
        for (const QList<QVariant> &message : std::as_const(messages))
            texts.append(message.at(1).toString());
        QVERIFY(texts.contains(QStringLiteral("Retrieving meta information from remote repository...")));
        QVERIFY(texts.contains(QStringLiteral("Extracting meta information...")));
        QVERIFY(texts.contains(QStringLiteral("Updating local cache with 1 new items...")));
        QCOMPARE(fixture.job().processedAmount(), quint64(100));

        // The second run finds the repository unchanged. The count of archive requests stays at
        // the 2 of the first run, so the archives are not fetched again, and there is still one
        // item.
        fixture.core()->cancelMetaInfoJob();
        fixture.run();
        QCOMPARE(fixture.job().error(), 0);
        QCOMPARE(KarvoTest::requestCount(server, "meta.7z"), 2);
        QCOMPARE(fixture.job().metadata().count(), 1);
    }

    void batches()
    {
        HttpTestServer server;
        const Repository repository = serveRepository(server, "/repo/",
            { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
              QStringLiteral("E") });
        // The variable is set just while the fixture is built, so the batch size must be read by
        // then. Unsetting it at once keeps the other tests on the default.
        qputenv("QVR_METADATA_SIZE", "2");
        MetadataJobFixture fixture;
        qunsetenv("QVR_METADATA_SIZE");
        fixture.settings().setDefaultRepositories({ repository });
        QSignalSpy messages(&fixture.job(), &Job::infoMessage);
        fixture.run();
        QCOMPARE(fixture.job().error(), 0);

        QStringList batches;
        for (const QList<QVariant> &message : std::as_const(messages)) {
            const QString text = message.at(1).toString();
            // Leaves out other messages such as "Extracting meta information...".
            if (text.contains(QLatin1String("meta information from")))
                batches.append(text);
        }
        // Five packages in batches of 2 make 2 + 2 + 1, hence three messages counted up to 3. The
        // blanks at both ends are part of the text.
        const QString text = QStringLiteral(" Retrieving meta information from remote repository... %1/3 ");
        QCOMPARE(batches, (QStringList { text.arg(1), text.arg(2), text.arg(3) }));
        QCOMPARE(KarvoTest::requestCount(server, "meta.7z"), 5);
        QCOMPARE(filesBelow(fixture.job().metadata().first()->path()).filter(QStringLiteral("script.qs")).count(), 5);
    }

    void checksums_data()
    {
        QTest::addColumn<QByteArray>("sha1");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("unstable");
        QTest::addColumn<int>("error");
        // The number of items the job holds after a run without error; two repositories are
        // served.
        QTest::addColumn<int>("registered");

        // Forty letters have the form of a SHA-1 but do not match the archive, so the whole job
        // fails.
        QTest::newRow("mismatch") << QByteArray(40, 'a') << QByteArray() << false
                                  << int(Karvo::JobError::DownloadFailed) << 0;
        // With unstable components allowed the bad repository is skipped and the good one still
        // registered.
        QTest::newRow("mismatch, unstable allowed") << QByteArray(40, 'a') << QByteArray() << true << 0 << 1;
        // The star makes the test use the archive's real SHA-1 in capitals. The comparison is
        // case-sensitive, so even this counts as a mismatch.
        QTest::newRow("capitals") << QByteArray("*") << QByteArray() << false
                                  << int(Karvo::JobError::DownloadFailed) << 0;
        // The catalogue switches the check off, so the wrong SHA-1 is not noticed and both
        // repositories are registered.
        QTest::newRow("Checksum false") << QByteArray(40, 'a') << QByteArray("<Checksum>false</Checksum>")
                                        << false << 0 << 2;
    }

    void checksums()
    {
        QFETCH(QByteArray, sha1);
        QFETCH(QByteArray, head);
        QFETCH(bool, unstable);
        QFETCH(int, error);
        QFETCH(int, registered);

        if (sha1 == "*")
            sha1 = sha1Hex(packageArchive(QStringLiteral("A"))).toUpper();
        HttpTestServer server;
        const Repository bad = serveRepository(server, "/bad/", { QStringLiteral("A") },
                                               { { QStringLiteral("A"), sha1 } }, head);
        const Repository good = serveRepository(server, "/good/", { QStringLiteral("G") });
        MetadataJobFixture fixture;
        fixture.settings().setAllowUnstableComponents(unstable);
        fixture.settings().setDefaultRepositories({ bad, good });
        // Must exist before the run to catch the warnings written during it.
        const KarvoTest::LogCapture log;
        fixture.run();

        const QString message = QStringLiteral("Checksum mismatch detected for \"%1\".")
            .arg(server.url(QStringLiteral("/bad/A/1.0meta.7z")));
        QCOMPARE(fixture.job().error(), error);
        QCOMPARE(fixture.job().errorString(), error ? message : QString());
        // After a failure the remaining checks on items and warnings do not apply.
        if (error)
            return;
        // A package is listed as mismatched just in the row where the job went on despite it. The
        // same row writes the message to the log as a warning, where the strict rows have it as
        // the job's error.
        QCOMPARE(fixture.job().checksumMismatchPackages(),
                 unstable ? QStringList { QStringLiteral("A") } : QStringList());
        QCOMPARE(log.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog")).contains(message),
                 unstable);
        const QList<Karvo::Metadata *> items = fixture.job().metadata();
        QCOMPARE(items.count(), registered);
        QSet<QUrl> urls;
        for (const Karvo::Metadata *item : items)
            urls.insert(item->repository().url());
        // Where one item is expected, this shows it is the one of the good repository.
        QVERIFY(urls.contains(good.url()));
    }

    void unpackFailures_data()
    {
        QTest::addColumn<QString>("archiveName");
        QTest::addColumn<QString>("kind");
        // %1 is the place of the archive's path, which the test cannot know in advance.
        QTest::addColumn<QString>("text");

        QTest::newRow("unknown suffix") << "all.rar" << "good"
            << "Unsupported archive \"%1\": no handler registered for file suffix \"rar\".";
        QTest::newRow("corrupt") << "all.7z" << "corrupt" << "Error while extracting archive \"%1\": ";
        QTest::newRow("escaping entry") << "all.tar" << "escape" << "Error while extracting archive \"%1\": ";
    }

    void unpackFailures()
    {
        QFETCH(QString, archiveName);
        QFETCH(QString, kind);
        QFETCH(QString, text);

        // A random name, so that a file left by another run cannot make the check below fail.
        const QString escape = QStringLiteral("tolvane-escape-%1")
            .arg(QRandomGenerator::global()->generate());
        QByteArray archive;
        if (kind == QLatin1String("good")) {
            archive = packageArchive(QStringLiteral("A"));
        } else if (kind == QLatin1String("corrupt")) {
            archive = packageArchive(QStringLiteral("A"));
            // Half the data is cut off and bytes 6 to 25 are overwritten, behind the six-byte 7z
            // signature. The file still looks like a 7z archive but cannot be read as one.
            archive.truncate(archive.size() / 2);
            archive.replace(6, 20, QByteArray(20, 'x'));
        } else {
            QTemporaryDir dir;
            const QString file = dir.filePath(archiveName);
            FixtureEntry entry;
            // Unpacked without a check, this entry would land one level above the target
            // directory.
            entry.path = QStringLiteral("../") + escape;
            entry.data = "outside";
            QCOMPARE(writeFixtureArchive(file, { entry }), QString());
            // Read here because the temporary directory is deleted at the end of this block.
            archive = KarvoTest::readFile(file);
        }

        HttpTestServer server;
        KarvoTest::serve(server, "/repo/" + archiveName.toUtf8(), archive);
        // MetadataName announces one archive for the whole repository. Its SHA-1 is taken from the
        // bytes as damaged above, so the download passes the check and the error comes from
        // unpacking.
        KarvoTest::serve(server, "/repo/Updates.xml", "<Updates><SHA1>" + sha1Hex(archive)
            + "</SHA1><MetadataName>" + archiveName.toUtf8() + "</MetadataName>"
            + KarvoTest::packageEntry("A", sha1Hex(archive)) + "</Updates>");
        MetadataJobFixture fixture;
        fixture.settings().setDefaultRepositories({ Repository(QUrl(server.url(QStringLiteral("/repo"))), true) });
        QSignalSpy finished(&fixture.job(), &Job::finished);
        fixture.run();

        QCOMPARE(fixture.job().error(), int(Karvo::JobError::UnpackFailed));
        const QString errorText = fixture.job().errorString();
        // Compares up to the path: %1 becomes a star and section() returns what stands before it.
        // The end of the text is compared for the unknown suffix alone, since the corrupt rows end
        // in details not fixed here.
        QVERIFY2(errorText.startsWith(text.arg(QStringLiteral("*")).section(QLatin1Char('*'), 0, 0)),
                 qPrintable(errorText));
        QVERIFY2(errorText.contains(QLatin1Char('/') + archiveName + QLatin1Char('"')), qPrintable(errorText));
        if (kind == QLatin1String("good"))
            QVERIFY2(errorText.endsWith(QStringLiteral("file suffix \"rar\".")), qPrintable(errorText));
        QVERIFY(!QFileInfo::exists(QDir::tempPath() + QLatin1Char('/') + escape));
        // A failure must end the job exactly once.
        QCOMPARE(finished.count(), 1);
        QVERIFY(fixture.job().metadata().isEmpty());
    }

    // A job object runs again after a run canceled while its archives unpack.
    void cancelWhileUnpacking()
    {
        HttpTestServer server;
        QStringList packages;
        // Forty archives keep the unpacking busy long enough for the queued cancel to reach it.
        for (int i = 0; i < 40; ++i)
            packages.append(QStringLiteral("P%1").arg(i));
        const Repository repository = serveRepository(server, "/repo/", packages);
        MetadataJobFixture fixture;
        fixture.settings().setDefaultRepositories({ repository });

        QObject context;
        // Queued, so cancel() runs from the event loop and not inside the job's own emit.
        QObject::connect(&fixture.job(), &Job::infoMessage, &context,
                         [&fixture](Job *, const QString &text) {
            if (text == QLatin1String("Extracting meta information..."))
                fixture.job().cancel();
        }, Qt::QueuedConnection);
        fixture.run();
        QCOMPARE(fixture.job().error(), int(Karvo::JobError::Canceled));
        // Without this the second run would be canceled too.
        QObject::disconnect(&fixture.job(), nullptr, &context, nullptr);

        QSignalSpy finished(&fixture.job(), &Job::finished);
        fixture.run();
        QCOMPARE(fixture.job().error(), 0);
        // Leaves time for anything late from the canceled run; it must neither finish the job a
        // second time nor set an error.
        QTest::qWait(200);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(fixture.job().error(), 0);
        const QList<Karvo::Metadata *> items = fixture.job().metadata();
        QCOMPARE(items.count(), 1);
        QCOMPARE(filesBelow(items.first()->path()).filter(QStringLiteral("script.qs")).count(), 40);
    }

    // A cancel or the core's end while the new items go into the cache waits
    // for the cache task; every item is then registered and the cache usable.
    void endWhileUpdatingCache_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("setCanceled") << "setCanceled";
        QTest::newRow("networkSettingsChanged") << "networkSettingsChanged";
        QTest::newRow("core destroyed") << "destroyed";
    }

    void endWhileUpdatingCache()
    {
        QFETCH(QString, end);

        // One package in each of 50 repositories gives 50 items, so that the cache update is a
        // task worth interrupting.
        const int count = 50;
        HttpTestServer server;
        QSet<Repository> repositories;
        for (int i = 0; i < count; ++i) {
            repositories.insert(serveRepository(server, "/repo" + QByteArray::number(i) + '/',
                { QStringLiteral("P%1").arg(i) }));
        }
        MetadataJobFixture fixture;
        fixture.settings().setDefaultRepositories(repositories);

        bool ended = false;
        QObject context;
        QObject::connect(&fixture.job(), &Job::infoMessage, &context,
                         [&](Job *, const QString &text) {
            // The text contains the number of items, so this also checks that all 50 are new.
            if (text != QStringLiteral("Updating local cache with %1 new items...").arg(count))
                return;
            if (end == QLatin1String("setCanceled"))
                fixture.core()->setCanceled();
            else if (end == QLatin1String("networkSettingsChanged"))
                fixture.core()->networkSettingsChanged();
            else
                fixture.destroyCore();
            ended = true;
        }, Qt::QueuedConnection);
        // Started without waiting for the end: QTRY_VERIFY below turns the event loop until the
        // lambda has run, for at most 30 seconds.
        fixture.job().start();
        QTRY_VERIFY_WITH_TIMEOUT(ended, 30000);

        // With the core destroyed the job is not touched any more. A new cache object on the same
        // directory must open and list all 50 items.
        if (end == QLatin1String("destroyed")) {
            Karvo::MetadataCache cache(fixture.cacheDir());
            QVERIFY2(cache.initialize(), qPrintable(cache.errorString()));
            QCOMPARE(cache.items().count(), count);
            return;
        }
        QObject::disconnect(&fixture.job(), nullptr, &context, nullptr);
        QCOMPARE(fixture.job().error(), int(Karvo::JobError::Canceled));
        QCOMPARE(fixture.job().errorString(), QStringLiteral("Metadata download canceled."));
        // The cache task's end must not replace the canceled state afterwards.
        QTest::qWait(100);
        QCOMPARE(fixture.job().error(), int(Karvo::JobError::Canceled));

        // The same job object then runs through and offers every item.
        fixture.run();
        QCOMPARE(fixture.job().error(), 0);
        QCOMPARE(fixture.job().metadata().count(), count);
    }
};

KARVO_TEST(tst_MetaArchives)
#include "tst_metaarchives.moc"
