#include "corefixture.h"
#include "fixturefiles.h"
#include "httptestserver.h"
#include "metaarchivefixture.h"
#include "testregistry.h"

#include <common/binaryformatenginehandler.h>
#include <components/component.h>
#include <metadata/downloadarchivesjob.h>
#include <metadata/joberror.h>
#include <updater/filedownloader.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Karvo::DownloadArchivesJob;
using KarvoTest::HttpTestServer;
using MetadataFixture::sha1Hex;

namespace {

// The name makes the content differ between components. With one-letter names the length is the
// same for all: 12 bytes of text and 4096 of filler, 4108 in all.
QByteArray archiveData(const QString &component)
{
    return "archive of " + component.toUtf8() + QByteArray(4096, 'z');
}

// Serves the archive at the path with the route, and its ".sha1" file with
// the checksum, or writes both below the local folder for the scheme "file";
// the archive's address, empty when a file cannot be written.
QString serveArchive(HttpTestServer &server, const QString &localFolder, const QString &scheme,
                     const QByteArray &path, const QByteArray &data, HttpTestServer::Route route,
                     const QByteArray &checksum)
{
    QString url = server.url(QString::fromLatin1(path));
    if (scheme == QLatin1String("file")) {
        const QString file = localFolder + QString::fromLatin1(path);
        if (!KarvoTest::writeFile(file, data) || !KarvoTest::writeFile(file + QStringLiteral(".sha1"), checksum))
            return QString();
        url = QUrl::fromLocalFile(file).toString();
    } else if (scheme != QLatin1String("http")) {
        // Only the scheme of the address changes, for example to "gopher"; the routes are still
        // set on the HTTP server.
        url.replace(QLatin1String("http"), scheme);
    }
    route.body = data;
    server.setRoute(path, route);
    // The route passed in may stall. The checksum gets a fresh one, so that special behaviour
    // applies to the archive alone.
    route = HttpTestServer::Route();
    route.body = checksum;
    server.setRoute(path + ".sha1", route);
    return url;
}

} // namespace

class tst_DownloadArchivesJob : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        Karvo::BinaryFormatEngineHandler::instance()->clear();
    }

    // Each archive is "<component>:<scheme>"; the components A, B and C
    // exist and carry the repository credentials u and p.
    void download_data()
    {
        QTest::addColumn<QStringList>("archives");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("downloads");
        QTest::addColumn<QStringList>("schemes");

        QTest::newRow("no archives") << QStringList() << "" << 0 << "" << 0 << QStringList();
        QTest::newRow("two http, one file") << QStringList { "A:http", "B:http", "C:file" } << ""
            << 0 << "" << 3 << QStringList { "file", "http" };
        QTest::newRow("query string") << QStringList { "A:http" } << "query" << 0 << "" << 1
                                      << QStringList { "http" };
        QTest::newRow("wrong sha1") << QStringList { "A:http" } << "wrong"
            << int(Karvo::JobError::DownloadFailed) << "Cannot verify Hash" << 0 << QStringList { "http" };
        QTest::newRow("cancel") << QStringList { "A:http" } << "cancel"
            << int(Karvo::JobError::Canceled) << "Download canceled." << 0 << QStringList { "http" };
        // The first archive is fetched before the job meets the unknown component, so one download
        // counts although the job fails.
        QTest::newRow("missing component") << QStringList { "A:http", "X:http" } << ""
            << int(Karvo::JobError::DownloadFailed) << "Cannot find component for X." << 1
            << QStringList { "http" };
        QTest::newRow("only a missing component") << QStringList { "X:http" } << ""
            << int(Karvo::JobError::DownloadFailed) << "Cannot find component for X." << 0
            << QStringList();
        QTest::newRow("unsupported scheme") << QStringList { "A:gopher" } << ""
            << int(Karvo::JobError::DownloadFailed) << "Scheme gopher not supported (URL: *" << 0
            << QStringList();
    }

    void download()
    {
        QFETCH(QStringList, archives);
        QFETCH(QString, setup);
        QFETCH(int, error);
        QFETCH(QString, text);
        QFETCH(int, downloads);
        QFETCH(QStringList, schemes);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        QTemporaryDir temp;
        QTemporaryDir local;
        for (const QString &name : { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }) {
            std::unique_ptr<Karvo::Component> component = fixture.component(name,
                { { QStringLiteral("DisplayName"), name + QStringLiteral(" display") } });
            component->setLocalTempPath(temp.path());
            QVERIFY(QDir(temp.path()).mkpath(name));
            component->setRepositoryCredentials(QStringLiteral("u"), QStringLiteral("p"));
            // Ownership goes to the core, and the component must be fully set up before that, as
            // the local pointer is empty afterwards.
            fixture.core()->appendRootComponent(component.release());
        }
        if (setup == QLatin1String("query"))
            fixture.core()->setValue(QStringLiteral("UrlQueryString"), QStringLiteral("a=1"));

        HttpTestServer server;
        QList<std::pair<QString, QString>> pairs;
        for (const QString &archive : std::as_const(archives)) {
            const QString component = archive.section(QLatin1Char(':'), 0, 0);
            const QString scheme = archive.section(QLatin1Char(':'), 1);
            const QByteArray data = archiveData(component);
            HttpTestServer::Route route;
            if (setup == QLatin1String("cancel")) {
                // The archive stalls on its way, so the download is still open when the test
                // cancels it.
                route.stallAfter = 10;
                route.stallCount = 100;
            }
            const QString url = serveArchive(server, local.path(), scheme,
                "/repo/" + component.toUtf8() + "/1.0data.7z", data, route,
                setup == QLatin1String("wrong") ? QByteArray(40, 'a') : sha1Hex(data));
            QVERIFY(!url.isEmpty());
            pairs.append({ QStringLiteral("installer://%1/1.0data.7z").arg(component), url });
        }

        auto job = std::make_unique<DownloadArchivesJob>(fixture.core(), QStringLiteral("downloadArchiveJob"));
        job->setAutoDelete(false);
        QCOMPARE(job->objectName(), QStringLiteral("downloadArchiveJob"));
        job->setArchivesToDownload(pairs);
        // The product is exact because the archives all have the size of A's.
        job->setExpectedTotalSize(quint64(archives.count() * archiveData(QStringLiteral("A")).size()));
        QSignalSpy output(job.get(), &DownloadArchivesJob::outputTextChanged);
        QStringList ready;
        connect(job.get(), &DownloadArchivesJob::hashDownloadReady, this,
                [&ready](const QString &path) { ready.append(path); });
        connect(job.get(), &DownloadArchivesJob::fileDownloadReady, this,
                [&ready](const QString &path) { ready.append(path); });
        if (setup == QLatin1String("cancel")) {
            // Fires once the event loop runs, that is, inside waitForFinished(). It cancels only
            // after the server has seen the request for the archive, so the cancellation meets a
            // running transfer and not a job that has yet to begin.
            QTimer::singleShot(0, job.get(), [&job, &server] {
                QTRY_VERIFY_WITH_TIMEOUT(!server.requests("/repo/A/1.0data.7z").isEmpty(), 30000);
                job->cancel();
            });
        }
        QSignalSpy finished(job.get(), &Job::finished);
        job->start();
        job->waitForFinished();

        QCOMPARE(job->error(), error);
        if (text.endsWith(QLatin1Char('*')))
            QVERIFY2(job->errorString().startsWith(text.chopped(1)), qPrintable(job->errorString()));
        else
            QCOMPARE(job->errorString(), text);
        QCOMPARE(job->numberOfDownloads(), downloads);
        // An error other than a cancellation must also be shown to the user as output text.
        if (!text.isEmpty() && !text.startsWith(QLatin1String("Download canceled")))
            QVERIFY(output.count() >= 1);

        QStringList actualSchemes;
        // The downloaders are children of the job, so they can be searched only while it exists.
        const QList<ZvUpdater::FileDownloader *> downloaders = job->findChildren<ZvUpdater::FileDownloader *>();
        for (const ZvUpdater::FileDownloader *downloader : downloaders) {
            actualSchemes.append(downloader->scheme());
            const QList<Karvo::FileTaskItem> items = downloader->fileItems();
            for (const Karvo::FileTaskItem &item : items) {
                const QString source = item.source();
                if (downloader->scheme() == QLatin1String("file")) {
                    QVERIFY2(source.startsWith(local.path()), qPrintable(source));
                    QVERIFY(source.endsWith(QLatin1String(".sha1")));
                }
                const QAuthenticator authenticator =
                    item.value(Karvo::TaskRole::Authenticator).value<QAuthenticator>();
                // The repository credentials set on the component must reach the items of each
                // downloader, the local one included.
                QCOMPARE(authenticator.user(), QStringLiteral("u"));
                QCOMPARE(authenticator.password(), QStringLiteral("p"));
            }
        }
        actualSchemes.sort();
        QCOMPARE(actualSchemes, schemes);

        if (setup == QLatin1String("query")) {
            // The query string has to be appended to the request, and no request may go out
            // without it.
            QVERIFY(!server.requests("/repo/A/1.0data.7z.sha1?a=1").isEmpty());
            QVERIFY(server.requests("/repo/A/1.0data.7z.sha1").isEmpty());
        }

        QStringList expectedReady;
        for (const QString &archive : std::as_const(archives)) {
            const QString component = archive.section(QLatin1Char(':'), 0, 0);
            // An unknown component never yields files, and in a failing row only A can have been
            // completed. For "A:http", "X:http" this leaves the two files of A.
            if (component == QLatin1String("X") || (error != 0 && component != QLatin1String("A")))
                continue;
            // Covers the wrong checksum, the cancellation and the unsupported scheme: with no
            // completed download, no file may be reported ready.
            if (downloads == 0)
                break;
            const QString path = temp.path() + QLatin1Char('/') + component + QStringLiteral("/1.0data.7z");
            expectedReady << path + QStringLiteral(".sha1") << path;
            QFile registered(QStringLiteral("installer://%1/1.0data.7z").arg(component));
            QVERIFY2(registered.open(QIODevice::ReadOnly), qPrintable(registered.errorString()));
            QCOMPARE(registered.readAll(), archiveData(component));
        }
        // Both lists are sorted, because downloads may complete in a different order than they
        // were requested.
        std::sort(ready.begin(), ready.end());
        std::sort(expectedReady.begin(), expectedReady.end());
        QCOMPARE(ready, expectedReady);
        // Gives late signals time to arrive before they are counted. A cancelled job emits
        // finished twice, the others once.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1 + (setup == QLatin1String("cancel") ? 1 : 0));

        // A job that did not succeed leaves nothing it fetched; a successful
        // one hands its files to the core.
        job.reset();
        QStringList left;
        for (const QString &file : MetadataFixture::filesBelow(temp.path()))
            left.append(temp.path() + QLatin1Char('/') + file);
        // After success the archives and their checksum files remain. After an error the folder is
        // empty, even where A had been downloaded in full.
        QCOMPARE(left, error == 0 ? expectedReady : QStringList());
    }

    void sizeBound_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("announced");
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<bool>("refused");

        // 1000 bytes announced allow 1 MiB and 10 bytes more.
        const qint64 bound = 1000 + 10 + 1024 * 1024;
        QTest::newRow("at the bound") << "http" << "1000" << QList<qint64> { bound } << false;
        QTest::newRow("past the bound") << "http" << "1000" << QList<qint64> { bound + 1 } << true;
        // Each part has 524794 bytes and would pass alone; together they are 1049588, two more
        // than allowed. The bound therefore applies to the sum over a component's archives.
        QTest::newRow("two archives past it together") << "http" << "1000"
            << QList<qint64> { bound / 2 + 1, bound / 2 + 1 } << true;
        QTest::newRow("two archives within it") << "http" << "1000"
            << QList<qint64> { bound / 2, bound / 2 } << false;
        QTest::newRow("local file past the bound") << "file" << "1000" << QList<qint64> { bound + 1 } << true;
        // Without an announced size there is nothing to measure against, so three times the bound
        // passes. An announced zero is treated in the same way.
        QTest::newRow("no size announced") << "http" << "" << QList<qint64> { 3 * bound } << false;
        QTest::newRow("size zero") << "http" << "0" << QList<qint64> { 3 * bound } << false;
    }

    // A package's archives stop once they hold more than it announces, and
    // nothing of them is left.
    void sizeBound()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, announced);
        QFETCH(QList<qint64>, sizes);
        QFETCH(bool, refused);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        QTemporaryDir temp;
        QTemporaryDir local;
        // The component's folder is made when its archives are downloaded.
        std::unique_ptr<Karvo::Component> component = fixture.component(QStringLiteral("A"),
            { { QStringLiteral("CompressedSize"), announced } });
        component->setLocalTempPath(temp.path());
        HttpTestServer server;
        // Also set in the row with a local file, because the error message names the component's
        // repository and not the place the archive came from.
        component->setRepositoryUrl(QUrl(server.url(QStringLiteral("/repo"))));
        fixture.core()->appendRootComponent(component.release());

        QList<std::pair<QString, QString>> pairs;
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            // A different letter for each part gives each its own checksum.
            const QByteArray data(sizes.at(i), char('a' + i));
            const QString url = serveArchive(server, local.path(), scheme,
                "/repo/A/1.0part" + QByteArray::number(i) + ".7z", data, HttpTestServer::Route(), sha1Hex(data));
            QVERIFY(!url.isEmpty());
            pairs.append({ QStringLiteral("installer://A/1.0part%1.7z").arg(i), url });
        }

        auto job = std::make_unique<DownloadArchivesJob>(fixture.core(), QStringLiteral("downloadArchiveJob"));
        job->setAutoDelete(false);
        job->setArchivesToDownload(pairs);
        job->start();
        job->waitForFinished();

        if (refused) {
            QCOMPARE(job->error(), int(Karvo::JobError::DownloadFailed));
            const QString error = job->errorString();
            // The message is checked in pieces. The number after "at least" is left out, as it
            // depends on how much had arrived when the job stopped.
            QVERIFY2(error.startsWith(QStringLiteral("Cannot download \"")), qPrintable(error));
            QVERIFY2(error.contains(QStringLiteral("\": the archives of component A from repository %1 come to at "
                                                   "least ").arg(server.url(QStringLiteral("/repo")))),
                     qPrintable(error));
            QVERIFY2(error.endsWith(QStringLiteral(" bytes, but the catalogue announces 1000 bytes.")),
                     qPrintable(error));
        } else {
            QVERIFY2(job->error() == 0, qPrintable(job->errorString()));
            QCOMPARE(job->numberOfDownloads(), sizes.size());
        }
        job.reset();
        // A successful run leaves two files for each archive, the archive and its checksum file.
        QCOMPARE(MetadataFixture::filesBelow(temp.path()).size(), refused ? 0 : 2 * sizes.size());
    }

    void checksumBound_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("error");

        // Far past the bound, yet finite: a run without it fills no disk.
        const qint64 huge = 256 * 1024 * 1024;
        // %1 is the address of the checksum file and %2 the repository; both are known only during
        // the test and are filled in there.
        const QString refused = QStringLiteral("Cannot download \"%1\": the checksum file of an archive of component A "
                                               "from repository %2 is larger than 4096 bytes.");
        // 4096 bytes are still accepted as a size. The job then fails at the comparison, because
        // the padded text is no longer a bare checksum.
        QTest::newRow("at the bound") << "http" << qint64(4096) << "Cannot verify Hash";
        QTest::newRow("past the bound") << "http" << qint64(4097) << refused;
        QTest::newRow("far past the bound") << "http" << huge << refused;
        QTest::newRow("local file past the bound") << "file" << qint64(4097) << refused;
        QTest::newRow("local file far past the bound") << "file" << huge << refused;
    }

    // A checksum file larger than a checksum text fails its download at once,
    // whether or not the package announces a size, and nothing of it is left.
    void checksumBound()
    {
        QFETCH(QString, scheme);
        QFETCH(qint64, size);
        QFETCH(QString, error);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        QTemporaryDir temp;
        QTemporaryDir local;
        std::unique_ptr<Karvo::Component> component = fixture.component(QStringLiteral("A"));
        component->setLocalTempPath(temp.path());
        QVERIFY(QDir(temp.path()).mkpath(QStringLiteral("A")));
        HttpTestServer server;
        const QString repository = scheme == QLatin1String("file")
            ? QUrl::fromLocalFile(local.filePath(QStringLiteral("repo"))).toString()
            : server.url(QStringLiteral("/repo"));
        component->setRepositoryUrl(QUrl(repository));
        fixture.core()->appendRootComponent(component.release());

        const QByteArray path = "/repo/A/1.0data.7z";
        const QByteArray data = archiveData(QStringLiteral("A"));
        const bool huge = size > 1024 * 1024;
        // Pads the 40 digits with line breaks up to the wanted size: 4056 of them for 4096. In the
        // huge rows a width of 0 leaves the text as it is, and the size comes from the steps
        // below.
        const QByteArray checksum = sha1Hex(data).leftJustified(huge ? 0 : size, '\n');
        const QString url = serveArchive(server, local.path(), scheme, path, data, HttpTestServer::Route(),
                                         checksum);
        QVERIFY(!url.isEmpty());
        if (huge && scheme == QLatin1String("file")) {
            QFile companion(local.path() + QString::fromLatin1(path) + QStringLiteral(".sha1"));
            // Extends the file without writing the bytes, so 256 MiB need not be built in memory.
            QVERIFY(companion.resize(size));
        } else if (huge) {
            HttpTestServer::Route generated;
            // The route carries only a size, so the server does not have to hold a body of 256
            // MiB.
            generated.generatedSize = size;
            server.setRoute(path + ".sha1", generated);
        }

        auto job = std::make_unique<DownloadArchivesJob>(fixture.core(), QStringLiteral("downloadArchiveJob"));
        job->setAutoDelete(false);
        job->setArchivesToDownload({ { QStringLiteral("installer://A/1.0data.7z"), url } });
        job->start();
        job->waitForFinished();

        QCOMPARE(job->error(), int(Karvo::JobError::DownloadFailed));
        // The message names a local source by its path, a remote one by its address.
        const QString source = scheme == QLatin1String("file") ? QUrl(url).toLocalFile() : url;
        // The text for the row at the bound has no placeholders, so the replacements leave it
        // unchanged.
        QCOMPARE(job->errorString(), error.replace(QLatin1String("%1"), source + QStringLiteral(".sha1"))
                                          .replace(QLatin1String("%2"), repository));
        // Data may already be under way when the job gives up, so the limit is generous. Staying
        // below 64 of 256 MiB still proves that the transfer was cut off and not read to its end.
        const qint64 sent = server.bytesSent(path + ".sha1");
        QVERIFY2(sent < 64 * 1024 * 1024, qPrintable(QString::number(sent)));
        job.reset();
        QCOMPARE(MetadataFixture::filesBelow(temp.path()), QStringList());
    }

    // The remaining time is what is left divided by the speed; with a speed or a total of zero it
    // is unknown.
    void status_data()
    {
        QTest::addColumn<quint64>("received");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<quint64>("speed");
        QTest::addColumn<QString>("expected");

        const quint64 mb = 1024 * 1024;
        // The unit is written once when both amounts share it, as in "12.50 of 100.00 MB";
        // otherwise each amount carries its own.
        QTest::newRow("shared unit") << quint64(12.5 * mb) << 100 * mb << quint64(0)
            << "Downloading: 12.50 of 100.00 MB - unknown time remaining.";
        QTest::newRow("two units") << 512 * quint64(1024) << quint64(1.5 * mb) << quint64(0)
            << "Downloading: 512.00 KB of 1.50 MB - unknown time remaining.";
        // Although a speed is given, no time can be computed without a total, and only the amount
        // received is shown.
        QTest::newRow("no total") << quint64(1.5 * mb) << quint64(0) << quint64(1000)
            << "Downloading: 1.50 MB downloaded. - unknown time remaining.";
        QTest::newRow("nothing") << quint64(0) << quint64(0) << quint64(0)
            << "Downloading:  - unknown time remaining.";
        // 3600 divided by 1024 gives 3.52 KB, while the zero received stays in bytes, so both
        // units appear.
        QTest::newRow("an hour") << quint64(0) << quint64(3600) << quint64(1)
            << "Downloading: 0.00 bytes of 3.52 KB - 1 hour(s), 1 second(s) remaining.";
        QTest::newRow("ninety seconds") << quint64(0) << quint64(90) << quint64(1)
            << "Downloading: 0.00 of 90.00 bytes - 1 minute(s) remaining.";
        // 45 bytes at one byte a second leave 45 seconds, too few for a minute to be named.
        QTest::newRow("forty-five seconds") << quint64(0) << quint64(45) << quint64(1)
            << "Downloading: 0.00 of 45.00 bytes - 45 second(s) remaining.";
    }

    void status()
    {
        QFETCH(quint64, received);
        QFETCH(quint64, total);
        QFETCH(quint64, speed);
        QFETCH(QString, expected);
        // The function is static and depends on its three arguments alone, so neither a core nor a
        // server is set up.
        QCOMPARE(DownloadArchivesJob::downloadStatus(received, total, speed), expected);
    }
};

KARVO_TEST(tst_DownloadArchivesJob)
#include "tst_downloadarchivesjob.moc"
