/*
 * Runs TestRepository jobs against a local HTTP server, local folders and addresses that cannot
 * answer, and checks the error code and text each job ends with. In outcomes a setup word picks
 * the server's route, the proxy and the fixture's options, and the test also looks at signals,
 * requests, console output and leftover files. The other tests need only code and text and get
 * them from outcome. Every job is given its repository, started and waited for, in that order,
 * before its result is read.
 */
#include "consoleredirect.h"
#include "fixturefiles.h"
#include "httptestserver.h"
#include "metaarchivefixture.h"
#include "metadatajobfixture.h"
#include "testregistry.h"

#include <metadata/joberror.h>
#include <metadata/packagemanagerproxyfactory.h>
#include <metadata/testrepository.h>
#include <updater/filedownloaderfactory.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>

using Karvo::Repository;
using Karvo::TestRepository;
using KarvoTest::HttpTestServer;
using KarvoTest::MetadataJobFixture;

class tst_TestRepository : public QObject
{
    Q_OBJECT

    // The error code and text of a test of the repository at url.
    static std::pair<int, QString> outcome(const QString &url)
    {
        // Declared before the job so that it is destroyed after it: the job is built on the
        // fixture's core.
        MetadataJobFixture fixture;
        TestRepository test(fixture.core());
        test.setRepository(Repository(QUrl(url), false));
        test.start();
        test.waitForFinished();
        return { test.error(), test.errorString() };
    }

private slots:
    void outcomes_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");

        QTest::newRow("empty URL") << "empty" << int(Karvo::JobError::BadRepositoryUrl)
                                   << "Empty repository URL.";
        QTest::newRow("silent server") << "silent" << int(Karvo::JobError::Canceled)
                                       << "Timeout while testing repository \"Silent\".";
        // A star at the end makes outcomes compare only the text before it, because the parser's
        // own message follows there.
        QTest::newRow("broken XML") << "broken" << int(Karvo::JobError::UpdatesXmlUnreadable)
                                    << "Cannot parse Updates.xml: *";
        QTest::newRow("any well-formed file") << "good" << 0 << "";
        QTest::newRow("401 answered") << "answered" << 0 << "";
        QTest::newRow("401 rejected") << "rejected" << int(Karvo::JobError::Canceled)
                                      << "Download canceled.";
        QTest::newRow("proxy asks") << "proxy" << int(Karvo::JobError::Canceled)
                                    << "Download canceled.";
    }

    void outcomes()
    {
        QFETCH(QString, setup);
        QFETCH(int, error);
        QFETCH(QString, text);

        HttpTestServer server;
        HttpTestServer::Route route;
        route.body = "<Anything/>";
        if (setup == QLatin1String("silent")) {
            route.stallAfter = 0;
            route.stallCount = 100;
        } else if (setup == QLatin1String("broken")) {
            route.body = "<Updates><PackageUpdate>";
        } else if (setup == QLatin1String("answered") || setup == QLatin1String("rejected")) {
            route.user = "alice";
            route.password = "s3cr3t";
        }
        server.setRoute("/repo/Updates.xml", route);

        const QTemporaryDir temp;
        // Temporary files go to a folder of this test's own, so that the listing at the end sees
        // nothing but what the job left behind.
        const QByteArray oldTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        // Runs on every way out, also when a failed QCOMPARE returns early. Both the environment
        // variable and the proxy factory belong to the whole process and would otherwise leak into
        // later rows and tests.
        const auto restoreTemp = qScopeGuard([&oldTemp] {
            qputenv("TMPDIR", oldTemp);
            ZvUpdater::FileDownloaderFactory::setProxyFactory(nullptr);
        });

        // The second argument is all that sets the answered row apart from the rejected one:
        // route, password and console input are the same in both.
        MetadataJobFixture fixture(Karvo::BinaryContent::InstallerMarker,
                                   setup == QLatin1String("answered"));
        if (setup == QLatin1String("proxy")) {
            // The test server plays the proxy as well: the manual proxy set below points at its
            // own port, and it now asks for credentials in that role.
            server.setProxyCredentials("alice", "s3cr3t");
            fixture.settings().setProxyType(Karvo::Settings::ManualProxyType);
            fixture.settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
                QStringLiteral("127.0.0.1"), server.port()));
        }
        Repository repository(QUrl(server.url(QStringLiteral("/repo"))), false);
        if (setup == QLatin1String("empty"))
            repository = Repository(QUrl(), false);
        // Set after the possible replacement above, which would overwrite it. The timeout text
        // quotes this name.
        repository.setDisplayName(QStringLiteral("Silent"));

        TestRepository test(fixture.core());
        // Pins the default of ten seconds before the silent row shortens it to one, which keeps
        // that row quick.
        QCOMPARE(test.attemptTimeout(), 10000);
        if (setup == QLatin1String("silent"))
            test.setAttemptTimeout(1000);
        test.setRepository(repository);
        QSignalSpy finished(&test, &Job::finished);
        const KarvoTest::ConsoleRedirect console("alice s3cr3t\n");
        test.start();
        test.waitForFinished();

        QCOMPARE(test.error(), error);
        if (text.endsWith(QLatin1Char('*')))
            QVERIFY2(test.errorString().startsWith(text.chopped(1)), qPrintable(test.errorString()));
        else
            QCOMPARE(test.errorString(), text);
        // Keeps the event loop running a little longer, so that a finished signal emitted twice
        // would be counted before the check below.
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
        // An empty URL has to be turned down before anything goes over the network.
        if (setup == QLatin1String("empty"))
            QVERIFY(server.requests().isEmpty());
        if (setup == QLatin1String("answered")) {
            // The credentials typed at the console end up in the job's repository, where a caller
            // can read them after the test.
            QCOMPARE(test.repository().username(), QStringLiteral("alice"));
            QCOMPARE(test.repository().password(), QStringLiteral("s3cr3t"));
            const QList<HttpTestServer::Request> requests = server.requests();
            // At least two requests: one that the server refused with 401 and one that carries the
            // credentials.
            QVERIFY(requests.count() >= 2);
            QCOMPARE(requests.last().headers.value("authorization"),
                     "Basic " + QByteArray("alice:s3cr3t").toBase64());
            // Every attempt asks for the catalogue under a new number.
            QVERIFY(requests.first().path != requests.last().path);
        }
        // The credentials lay ready as console input in these rows too, so empty output shows that
        // the job gave up without asking for them.
        if (setup == QLatin1String("rejected") || setup == QLatin1String("proxy"))
            QVERIFY(console.output().isEmpty());
        // The downloaded catalogue does not stay behind, not even from a
        // canceled download, which ends on its own a little later.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QCOMPARE(QDir(temp.path()).entryList(QDir::Files), QStringList());
    }

    // The download's own reason reaches the job's text, whatever the kind
    // of failure.
    void reportsDownloadErrors_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");

        QTest::newRow("404") << "404" << "server replied: Not Found";
        // A URL that looks like a meta archive's fails the same way.
        QTest::newRow("404 below a folder named _meta") << "404 _meta" << "server replied: Not Found";
        QTest::newRow("500") << "500" << "server replied: Internal Server Error";
        QTest::newRow("connection refused") << "refused" << "Connection refused";
        QTest::newRow("missing local folder") << "missing folder" << "No such file or directory";
        QTest::newRow("unknown scheme") << "unknown scheme" << "Protocol \"nosuch\" is unknown";
    }

    void reportsDownloadErrors()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);

        HttpTestServer server;
        HttpTestServer::Route failing;
        failing.status = 500;
        failing.body = "broken";
        // Only the 500 row keeps the address of this route; each other kind replaces url below.
        server.setRoute("/repo/Updates.xml", failing);
        QTemporaryDir local;

        QString url = server.url(QStringLiteral("/repo"));
        if (kind == QLatin1String("404")) {
            url = server.url(QStringLiteral("/none"));
        } else if (kind == QLatin1String("404 _meta")) {
            url = server.url(QStringLiteral("/none_meta"));
        } else if (kind == QLatin1String("refused")) {
            // Listening makes the system hand out a free port. The server is destroyed at the end
            // of this block, so the job later connects to a port where nobody listens.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QStringLiteral("http://127.0.0.1:%1/repo").arg(closed.serverPort());
        } else if (kind == QLatin1String("missing folder")) {
            // The temporary folder exists, but nothing creates "missing" inside it.
            url = QUrl::fromLocalFile(local.filePath(QStringLiteral("missing"))).toString();
        } else if (kind == QLatin1String("unknown scheme")) {
            url = QStringLiteral("nosuch://127.0.0.1/repo");
        }

        const auto [error, errorString] = outcome(url);
        QCOMPARE(error, int(Karvo::JobError::DownloadFailed));
        // The job adds a query of digits to the catalogue's address, as in "/none/Updates.xml?17",
        // hence the \d+. Address and reason are escaped because their dots and question marks
        // would act as operators, and both go into one arg call so that a percent sign in the
        // first is not taken for a placeholder.
        const QRegularExpression text(QStringLiteral("^Network error while downloading '%1/Updates\\.xml\\?\\d+': .*%2.*\\.$")
            .arg(QRegularExpression::escape(url), QRegularExpression::escape(reason)));
        QVERIFY2(text.match(errorString).hasMatch(), qPrintable(errorString));
    }

    // A catalogue too large to be read fails the test with its own reason.
    void oversizedCatalogue()
    {
        QTemporaryDir dir;
        const QString catalogue = dir.filePath(QStringLiteral("repo/Updates.xml"));
        QVERIFY(KarvoTest::writeFile(catalogue, "<Updates>"));
        // Growing the file by resize needs no 300 MiB of data to be written here; where the file
        // system supports it, the rest is a hole. The size lies above the limit of 256 MiB named
        // in the expected text.
        QVERIFY(QFile::resize(catalogue, 300 * 1024 * 1024));
        const QString url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("repo"))).toString();

        const auto [error, errorString] = outcome(url);
        // The content is an unclosed element, yet the code is DownloadFailed and not
        // UpdatesXmlUnreadable: the size is reported, not a parse error.
        QCOMPARE(error, int(Karvo::JobError::DownloadFailed));
        const QRegularExpression text(QStringLiteral("^The file \"%1/Updates\\.xml\\?\\d+\" is larger than 256 MiB\\.$")
            .arg(QRegularExpression::escape(url)));
        QVERIFY2(text.match(errorString).hasMatch(), qPrintable(errorString));
    }
};

KARVO_TEST(tst_TestRepository)
#include "tst_testrepository.moc"
