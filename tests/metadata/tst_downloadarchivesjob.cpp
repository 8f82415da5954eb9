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

QByteArray archiveData(const QString &component)
{
    return "archive of " + component.toUtf8() + QByteArray(4096, 'z');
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
            const QByteArray path = "/repo/" + component.toUtf8() + "/1.0data.7z";
            QString url = server.url(QString::fromLatin1(path));
            if (scheme == QLatin1String("file")) {
                const QString file = local.path() + QString::fromLatin1(path);
                QVERIFY(KarvoTest::writeFile(file, data));
                QVERIFY(KarvoTest::writeFile(file + QStringLiteral(".sha1"), sha1Hex(data)));
                url = QUrl::fromLocalFile(file).toString();
            } else if (scheme != QLatin1String("http")) {
                url.replace(QLatin1String("http"), scheme);
            }
            HttpTestServer::Route route;
            route.body = data;
            if (setup == QLatin1String("cancel")) {
                route.stallAfter = 10;
                route.stallCount = 100;
            }
            server.setRoute(path, route);
            HttpTestServer::Route sha1;
            sha1.body = setup == QLatin1String("wrong") ? QByteArray(40, 'a') : sha1Hex(data);
            server.setRoute(path + ".sha1", sha1);
            pairs.append({ QStringLiteral("installer://%1/1.0data.7z").arg(component), url });
        }

        DownloadArchivesJob job(fixture.core(), QStringLiteral("downloadArchiveJob"));
        job.setAutoDelete(false);
        QCOMPARE(job.objectName(), QStringLiteral("downloadArchiveJob"));
        job.setArchivesToDownload(pairs);
        job.setExpectedTotalSize(quint64(archives.count() * archiveData(QStringLiteral("A")).size()));
        QSignalSpy output(&job, &DownloadArchivesJob::outputTextChanged);
        QStringList ready;
        connect(&job, &DownloadArchivesJob::hashDownloadReady, this,
                [&ready](const QString &path) { ready.append(path); });
        connect(&job, &DownloadArchivesJob::fileDownloadReady, this,
                [&ready](const QString &path) { ready.append(path); });
        if (setup == QLatin1String("cancel")) {
            QTimer::singleShot(0, &job, [&job, &server] {
                QTRY_VERIFY_WITH_TIMEOUT(!server.requests("/repo/A/1.0data.7z").isEmpty(), 30000);
                job.cancel();
            });
        }
        QSignalSpy finished(&job, &Job::finished);
        job.start();
        job.waitForFinished();

        QCOMPARE(job.error(), error);
        if (text.endsWith(QLatin1Char('*')))
            QVERIFY2(job.errorString().startsWith(text.chopped(1)), qPrintable(job.errorString()));
        else
            QCOMPARE(job.errorString(), text);
        QCOMPARE(job.numberOfDownloads(), downloads);
        if (!text.isEmpty() && !text.startsWith(QLatin1String("Download canceled")))
            QVERIFY(output.count() >= 1);

        QStringList actualSchemes;
        const QList<ZvUpdater::FileDownloader *> downloaders = job.findChildren<ZvUpdater::FileDownloader *>();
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
                QCOMPARE(authenticator.user(), QStringLiteral("u"));
                QCOMPARE(authenticator.password(), QStringLiteral("p"));
            }
        }
        actualSchemes.sort();
        QCOMPARE(actualSchemes, schemes);

        if (setup == QLatin1String("query")) {
            QVERIFY(!server.requests("/repo/A/1.0data.7z.sha1?a=1").isEmpty());
            QVERIFY(server.requests("/repo/A/1.0data.7z.sha1").isEmpty());
        }

        QStringList expectedReady;
        for (const QString &archive : std::as_const(archives)) {
            const QString component = archive.section(QLatin1Char(':'), 0, 0);
            if (component == QLatin1String("X") || (error != 0 && component != QLatin1String("A")))
                continue;
            if (downloads == 0)
                break;
            const QString path = temp.path() + QLatin1Char('/') + component + QStringLiteral("/1.0data.7z");
            expectedReady << path + QStringLiteral(".sha1") << path;
            QFile registered(QStringLiteral("installer://%1/1.0data.7z").arg(component));
            QVERIFY2(registered.open(QIODevice::ReadOnly), qPrintable(registered.errorString()));
            QCOMPARE(registered.readAll(), archiveData(component));
        }
        std::sort(ready.begin(), ready.end());
        std::sort(expectedReady.begin(), expectedReady.end());
        QCOMPARE(ready, expectedReady);
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1 + (setup == QLatin1String("cancel") ? 1 : 0));
    }

    void status_data()
    {
        QTest::addColumn<quint64>("received");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<quint64>("speed");
        QTest::addColumn<QString>("expected");

        const quint64 mb = 1024 * 1024;
        QTest::newRow("shared unit") << quint64(12.5 * mb) << 100 * mb << quint64(0)
            << "Downloading: 12.50 of 100.00 MB - unknown time remaining.";
        QTest::newRow("two units") << 512 * quint64(1024) << quint64(1.5 * mb) << quint64(0)
            << "Downloading: 512.00 KB of 1.50 MB - unknown time remaining.";
        QTest::newRow("no total") << quint64(1.5 * mb) << quint64(0) << quint64(1000)
            << "Downloading: 1.50 MB downloaded. - unknown time remaining.";
        QTest::newRow("nothing") << quint64(0) << quint64(0) << quint64(0)
            << "Downloading:  - unknown time remaining.";
        QTest::newRow("an hour") << quint64(0) << quint64(3600) << quint64(1)
            << "Downloading: 0.00 bytes of 3.52 KB - 1 hour(s), 1 second(s) remaining.";
        QTest::newRow("ninety seconds") << quint64(0) << quint64(90) << quint64(1)
            << "Downloading: 0.00 of 90.00 bytes - 1 minute(s) remaining.";
        QTest::newRow("forty-five seconds") << quint64(0) << quint64(45) << quint64(1)
            << "Downloading: 0.00 of 45.00 bytes - 45 second(s) remaining.";
    }

    void status()
    {
        QFETCH(quint64, received);
        QFETCH(quint64, total);
        QFETCH(quint64, speed);
        QFETCH(QString, expected);
        QCOMPARE(DownloadArchivesJob::downloadStatus(received, total, speed), expected);
    }
};

KARVO_TEST(tst_DownloadArchivesJob)
#include "tst_downloadarchivesjob.moc"
