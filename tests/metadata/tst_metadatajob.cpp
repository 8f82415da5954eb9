/*
 * Drives MetadataJob through its fetch of repository catalogues and checks what it requests, takes
 * from the cache, registers, logs and reports as errors. The network tests serve catalogues from a
 * local HTTP server, put repositories into the settings of a fixture, run the job, and then
 * compare the server's request list with the settings and the registered metadata. Other tests
 * reach single steps of the job through a probe or the meta object, without a server. Order
 * matters: environment variables are set before the job is built, repositories are configured
 * before a run, and a finished job is cancelled before it runs again.
 */
#include "consoleredirect.h"
#include "embeddedconfig.h"
#include "fixturefiles.h"
#include "httptestserver.h"
#include "logcapture.h"
#include "metadatajobfixture.h"
#include "metadatajobprobe.h"
#include "testcore.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>
#include <metadata/joberror.h>
#include <metadata/metadatajob.h>
#include <metadata/servercredentials.h>
#include <updater/filedownloaderfactory.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using Karvo::MetadataJob;
using Karvo::PackageManagerCore;
using Karvo::Repository;

using KarvoTest::MetadataJobFixture;

namespace {

// The smallest catalogue the tests use as a valid one: an application name and no packages. Some
// tests hash these exact bytes or compare a cached file with them, so the served body and this
// constant have to stay the same.
const QByteArray scCatalogue = "<Updates><ApplicationName>{AnyApplication}</ApplicationName></Updates>";

// The flag is true here, while the tests for temporary repositories build theirs from the same URL
// with false.
Repository repositoryAt(const KarvoTest::HttpTestServer &server, const QString &path)
{
    return Repository(QUrl(server.url(path)), true);
}

// The catalogue requests below a directory, query included.
QList<QByteArray> catalogueRequests(const KarvoTest::HttpTestServer &server, const QByteArray &dir)
{
    // Matches by prefix because the job appends a query to the catalogue name, so an exact
    // comparison would find nothing. The returned paths keep that query and can be passed back to
    // the server to look up a request.
    QList<QByteArray> paths;
    const QList<KarvoTest::HttpTestServer::Request> requests = server.requests();
    for (const KarvoTest::HttpTestServer::Request &request : requests) {
        if (request.path.startsWith(dir + "Updates.xml"))
            paths.append(request.path);
    }
    return paths;
}

// The directory must end in a slash, as the file name is appended directly. The route is
// registered without a query, although the job's requests carry one.
void serveCatalogue(KarvoTest::HttpTestServer &server, const QByteArray &dir,
                    const QByteArray &body = scCatalogue)
{
    KarvoTest::HttpTestServer::Route route;
    route.body = body;
    server.setRoute(dir + "Updates.xml", route);
}

// Wraps Repository elements so that the job reads them as changes to its configured repositories.
// The base catalogue has no such element and therefore never restarts a fetch.
QByteArray catalogueWithUpdates(const QByteArray &repositories)
{
    return "<Updates><ApplicationName>{AnyApplication}</ApplicationName><RepositoryUpdate>"
        + repositories + "</RepositoryUpdate></Updates>";
}

// Reduces repositories to their URLs so that comparisons do not depend on other fields, such as
// credentials or the enabled flag. An unordered set fits because the settings hold their
// repositories in a set too.
QSet<QString> urlsOf(const QSet<Repository> &repositories)
{
    QSet<QString> urls;
    for (const Repository &repository : repositories)
        urls.insert(repository.url().toString());
    return urls;
}

} // namespace

// Qt Test calls the private slots in the order of their declaration and runs a test once for each
// row of the slot with the same name plus "_data". The tests build their own server, fixture or
// job, so the order of the tests does not matter; only catalogueUrls keeps a value between its
// rows.
class tst_MetadataJob : public QObject
{
    Q_OBJECT

private slots:
    // The expected text ends where the job's own number starts. A configured query comes first and
    // is closed with "&", so "a=1&b=2" gives "?a=1&b=2&" followed by the number.
    void catalogueUrls_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "/repo" << "" << "/repo/Updates.xml?";
        QTest::newRow("slash") << "/repo/" << "" << "/repo/Updates.xml?";
        QTest::newRow("plain, query") << "/repo" << "a=1&b=2" << "/repo/Updates.xml?a=1&b=2&";
        QTest::newRow("slash, query") << "/repo/" << "a=1&b=2" << "/repo/Updates.xml?a=1&b=2&";
    }

    // Splits the single recorded request into the expected prefix and a numeric tail, and checks
    // both. A repository path with or without a trailing slash has to lead to the same request.
    void catalogueUrls()
    {
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QString, expected);
        // Static so that it outlives a row: the first row stores the number, and the later rows
        // must see the same one although they use new jobs. A number that changed from job to job
        // would fail here.
        static QByteArray number;

        KarvoTest::HttpTestServer server;
        serveCatalogue(server, "/repo/");
        MetadataJobFixture fixture;
        fixture.settings().setDefaultRepositories({ repositoryAt(server, path) });
        // Rows without a query leave the value unset instead of setting it to an empty text, so
        // they cover a core that has no such value.
        if (!query.isEmpty())
            fixture.core()->setValue(QStringLiteral("UrlQueryString"), query);
        fixture.run();
        QCOMPARE(fixture.job().error(), 0);

        const QList<QByteArray> requests = catalogueRequests(server, "/repo/");
        QCOMPARE(requests.count(), 1);
        QVERIFY2(requests.first().startsWith(expected.toLatin1()), requests.first());
        // For "/repo/Updates.xml?a=1&b=2&123" and the prefix up to the last "&", this leaves
        // "123". The expected text is plain ASCII, so its length in characters equals its length
        // in bytes.
        const QByteArray tail = requests.first().mid(expected.size());
        // Anchored at both ends: an empty tail or any further parameter after the number fails.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+$")).match(QString::fromLatin1(tail)).hasMatch(),
                 tail);
        if (number.isEmpty())
            number = tail;
        QCOMPARE(tail, number);
        QVERIFY(!requests.first().contains("//"));
    }

    // Only a positive number that fits an int is taken, here 250. Zero, negative numbers, text and
    // 99999999999, which is above the int maximum of 2147483647, fall back to 1000.
    void batchSize_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("zero") << QByteArray("0") << 1000;
        QTest::newRow("negative") << QByteArray("-5") << 1000;
        QTest::newRow("text") << QByteArray("abc") << 1000;
        QTest::newRow("beyond int") << QByteArray("99999999999") << 1000;
        QTest::newRow("positive") << QByteArray("250") << 250;
    }

    void batchSize()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        // The job reads the variable while it is constructed, so it has to be set before that line
        // and can be removed right after it. Removing it before the comparison keeps a failing row
        // from passing the value on to later tests.
        qputenv("QVR_METADATA_SIZE", value);
        MetadataJob job;
        qunsetenv("QVR_METADATA_SIZE");
        QCOMPARE(MetadataJobProbe::batchSize(job), expected);
    }

    void batchMessages_data()
    {
        QTest::addColumn<QByteArray>("size");
        QTest::addColumn<QStringList>("expected");
        const QString text = QStringLiteral("Retrieving information from remote repositories...");
        // Five repositories in batches of two make 2 + 2 + 1, hence three batches. The counter and
        // the spaces around the text appear only with more than one batch; the second row keeps
        // the default size, so all five fit into one.
        QTest::newRow("three batches") << QByteArray("2") << QStringList {
            QStringLiteral(" %1 1/3 ").arg(text), QStringLiteral(" %1 2/3 ").arg(text),
            QStringLiteral(" %1 3/3 ").arg(text) };
        QTest::newRow("one batch") << QByteArray() << QStringList { text };
    }

    // Serves five repositories and compares the texts of the job's info messages with the batches
    // that the size from the environment should give. However the repositories are split, there is
    // one request and one metadata item for each of them.
    void batchMessages()
    {
        QFETCH(QByteArray, size);
        QFETCH(QStringList, expected);
        KarvoTest::HttpTestServer server;
        QSet<Repository> repositories;
        for (int i = 1; i <= 5; ++i) {
            const QByteArray dir = "/r" + QByteArray::number(i) + '/';
            // The directory serves as the application name, which makes the five bodies, and with
            // them their checksums, different from each other.
            serveCatalogue(server, dir, "<Updates><ApplicationName>" + dir + "</ApplicationName></Updates>");
            repositories.insert(repositoryAt(server, QString::fromLatin1(dir)));
        }
        if (!size.isEmpty())
            qputenv("QVR_METADATA_SIZE", size);
        // The job inside the fixture takes the batch size when the fixture is built, so the
        // variable must already be set here and is dropped directly afterwards.
        MetadataJobFixture fixture;
        qunsetenv("QVR_METADATA_SIZE");
        fixture.settings().setDefaultRepositories(repositories);
        // Connected before the run, since the first message comes early in it. The text is the
        // second argument of the signal, hence at(1) below.
        QSignalSpy messages(&fixture.job(), &Job::infoMessage);
        fixture.run();
        QCOMPARE(fixture.job().error(), 0);

        QStringList texts;
        for (const QList<QVariant> &message : std::as_const(messages))
            texts.append(message.at(1).toString());
        // Takes the general opening message off the list so that the batch messages start at index
        // 0 for the next comparison.
        QCOMPARE(texts.takeFirst(), QStringLiteral("Fetching latest update information..."));
        // Compares only as many messages as the row expects; whatever the job reports after the
        // batches is left open.
        QCOMPARE(texts.mid(0, expected.count()), expected);
        QCOMPARE(server.requests().count(), 5);
        QCOMPARE(fixture.job().metadata().count(), 5);
    }

    // The requests column counts only the run under test; rows that need an earlier run to fill
    // the cache add that one later. An error text of "*" stands for any text that is not empty.
    void outcomes_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<int>("registered");
        QTest::newRow("all disabled") << "disabled" << 0 << 0 << QString() << 0;
        QTest::newRow("offline only") << "offline" << 0 << 0 << QString() << 0;
        QTest::newRow("all cached") << "cached" << 0 << 0 << QString() << 1;
        // A cached catalogue that is no longer the one its key names.
        QTest::newRow("cached, edited") << "edited" << 1 << 0 << QString() << 1;
        // One unreachable and one unreadable catalogue do not fail the run: three requests are
        // made, the error stays 0 and only the good repository is registered.
        QTest::newRow("404 and broken XML") << "broken" << 3 << 0 << QString() << 1;
        QTest::newRow("checksum differs") << "changed" << 1 << 0 << QString() << 1;
        QTest::newRow("unusable cache") << "cache" << 0 << int(Karvo::JobError::CacheFailed)
                                        << "*" << 0;
    }

    // Prepares the state named by the row, runs the job with its log captured, and then checks the
    // error, the request count, the log and the registered metadata. The row name in setup selects
    // both the preparation and the extra checks after the run.
    void outcomes()
    {
        QFETCH(QString, setup);
        QFETCH(int, requests);
        QFETCH(int, error);
        QFETCH(QString, errorText);
        QFETCH(int, registered);

        KarvoTest::HttpTestServer server;
        serveCatalogue(server, "/good/");
        KarvoTest::HttpTestServer::Route missing;
        missing.status = 404;
        server.setRoute("/missing/Updates.xml", missing);
        // The elements are never closed, so the download succeeds but the parser has to reject the
        // content.
        serveCatalogue(server, "/broken/", "<Updates><PackageUpdate>");

        QMap<QString, QByteArray> files;
        QString elements;
        if (setup == QLatin1String("offline")) {
            // Passed to the fixture constructor, unlike the repositories, because the core needs
            // its configuration when it is built.
            files.insert(QStringLiteral(":/config/config-internal.ini"), "[General]\nofflineOnly=true\n");
            elements = QStringLiteral("<AllowRepositoriesForOfflineInstaller>false"
                                      "</AllowRepositoriesForOfflineInstaller>");
        }
        MetadataJobFixture fixture(Karvo::BinaryContent::InstallerMarker, false, files, elements);
        // Checks the precondition of the offline row. A core that did not pick up the ini file
        // fails here with a clear cause instead of later at the request count.
        QVERIFY(setup != QLatin1String("offline") || fixture.core()->isOfflineOnly());
        QTemporaryDir dir;
        QString cachedCatalogue;
        Repository good = repositoryAt(server, QStringLiteral("/good"));

        if (setup == QLatin1String("disabled")) {
            good.setEnabled(false);
            fixture.settings().setDefaultRepositories({ good });
        } else if (setup == QLatin1String("offline")) {
            fixture.settings().setDefaultRepositories({ good });
        } else if (setup == QLatin1String("cached") || setup == QLatin1String("edited")) {
            // The first run has no checksum and downloads the catalogue, which puts it into the
            // cache. The second run below then has something to find.
            fixture.settings().setDefaultRepositories({ good });
            fixture.run();
            QCOMPARE(fixture.job().error(), 0);
            if (setup == QLatin1String("edited")) {
                const QList<Karvo::Metadata *> items = fixture.job().metadata();
                QCOMPARE(items.count(), 1);
                cachedCatalogue = items.first()->path() + QStringLiteral("/Updates.xml");
                // Works on a copy, since replace changes the array in place. The file keeps its
                // place in the cache, but its SHA-1 no longer matches the checksum given to the
                // repository below.
                QVERIFY(KarvoTest::writeFile(cachedCatalogue, QByteArray(scCatalogue).replace(
                    "{AnyApplication}", "{Edited}")));
            }
            // The core cancels a finished job before it fetches anew.
            fixture.core()->cancelMetaInfoJob();
            // The checksum is the hex SHA-1 of the served bytes. With it the job can look for the
            // catalogue in the cache before it asks the server.
            good.setXmlChecksum(QCryptographicHash::hash(scCatalogue, QCryptographicHash::Sha1).toHex());
            fixture.settings().setDefaultRepositories({ good });
            // The server also counted the run that filled the cache, so "cached" expects 0 + 1 = 1
            // requests in total and "edited" expects 1 + 1 = 2.
            requests += 1;
        } else if (setup == QLatin1String("broken")) {
            QUrl broken(server.url(QStringLiteral("/broken")));
            // Puts a password into the URL of the repository that fails to parse, so that the
            // check of the log further down has something to find if a message prints the full
            // URL.
            broken.setUserInfo(QStringLiteral("user:s3cr3t"));
            fixture.settings().setDefaultRepositories({ good, repositoryAt(server, QStringLiteral("/missing")),
                                                        Repository(broken, true) });
        } else if (setup == QLatin1String("changed")) {
            // Forty hex digits have the length of a SHA-1 but differ from that of the served body.
            // The job warns about the difference and still registers the catalogue.
            good.setXmlChecksum(QByteArray(40, 'a'));
            fixture.settings().setDefaultRepositories({ good });
        } else if (setup == QLatin1String("cache")) {
            const QString file = dir.filePath(QStringLiteral("file"));
            QVERIFY(KarvoTest::writeFile(file));
            // The parent of this path is a regular file, so the directory cannot be created,
            // whatever rights the user running the test has.
            fixture.settings().setLocalCachePath(file + QStringLiteral("/cache"));
            fixture.settings().setDefaultRepositories({ good });
        }

        // The message about a cache hit is a debug message and needs its category switched on. The
        // second category is enabled because the checksum warning is expected there as well.
        QLoggingCategory::setFilterRules(QStringLiteral("qvr.installer.installlog.debug=true\n"
                                                        "qvr.developer.build=true"));
        // Created after the preparation, so that messages of the run that filled the cache are not
        // counted.
        const KarvoTest::LogCapture log;
        fixture.run();
        // Reset before the first comparison, because a failing QCOMPARE returns from the function
        // and would leave the rules in force for later tests.
        QLoggingCategory::setFilterRules(QString());

        QCOMPARE(fixture.job().error(), error);
        if (errorText == QLatin1String("*"))
            QVERIFY(!fixture.job().errorString().isEmpty());
        else
            QCOMPARE(fixture.job().errorString(), errorText);
        QCOMPARE(server.requests().count(), requests);
        if (setup == QLatin1String("cached")) {
            const QStringList lines = log.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"));
            QVERIFY2(lines.filter(QStringLiteral("Loaded from cache ")).count() == 1,
                     qPrintable(lines.join(QLatin1Char('\n'))));
        }
        if (setup == QLatin1String("edited")) {
            // Compares the whole list of warnings: the edited file has to be reported by its path,
            // and nothing else may be.
            QCOMPARE(log.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog")),
                     QStringList { QStringLiteral("Unexpected checksum for file \"%1\"").arg(cachedCatalogue) });
            // The download replaced the edited file at the same path, so the cache holds the
            // served bytes again.
            QCOMPARE(KarvoTest::readFile(cachedCatalogue), scCatalogue);
        }
        if (setup == QLatin1String("changed")) {
            // The same warning is expected once in each of the two log categories, so a message
            // written twice to one of them fails as well.
            QCOMPARE(log.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog"))
                         .filter(QStringLiteral("does not match the expected value")).count(), 1);
            QCOMPARE(log.texts(QtWarningMsg, QStringLiteral("qvr.developer.build"))
                         .filter(QStringLiteral("does not match the expected value")).count(), 1);
        }
        const QList<KarvoTest::LogMessage> messages = log.messages();
        // Runs for every row, though only the "broken" one has a password in a URL.
        for (const KarvoTest::LogMessage &message : messages)
            QVERIFY2(!message.text.contains(QLatin1String("s3cr3t")), qPrintable(message.text));
        if (error == 0) {
            const QList<Karvo::Metadata *> items = fixture.job().metadata();
            QCOMPARE(items.count(), registered);
            // With three repositories configured in the "broken" row, the count alone would not
            // show which one was kept; the URL does.
            if (registered == 1)
                QCOMPARE(items.first()->repository().url(), good.url());
        }
    }

    void withoutCore()
    {
        MetadataJob job;
        // The job lives on the stack, so it must not delete itself when it finishes.
        job.setAutoDelete(false);
        QCOMPARE(job.downloadType(), Karvo::DownloadType::FetchAll);
        QVERIFY(job.hasCapability(Job::Cancelable));
        job.start();
        job.waitForFinished();
        // A missing core is reported with the code for a cancelled job; only the text tells the
        // two cases apart.
        QCOMPARE(job.error(), int(Karvo::JobError::Canceled));
        QCOMPARE(job.errorString(), QStringLiteral("Missing package manager core engine."));
    }

    // The two progress slots set the amounts the job reports; nothing of the
    // job itself connects the total one.
    void progressSlots()
    {
        MetadataJob job;
        QSignalSpy totals(&job, &Job::totalProgress);
        QSignalSpy progress(&job, &Job::progress);
        // Called by name through the meta object, so a renamed slot or a changed argument type
        // does not break the build but makes invokeMethod return false. The total is set first
        // because the progress signal below carries it.
        QVERIFY(QMetaObject::invokeMethod(&job, "setProgressTotalAmount", Q_ARG(int, 250)));
        QVERIFY(QMetaObject::invokeMethod(&job, "progressChanged", Q_ARG(int, 40)));
        QCOMPARE(job.totalAmount(), quint64(250));
        QCOMPARE(job.processedAmount(), quint64(40));
        QCOMPARE(totals.size(), 1);
        QCOMPARE(totals.first().first().toULongLong(), quint64(250));
        QCOMPARE(progress.size(), 1);
        // The third argument of the progress signal is the total amount, 250, and not the
        // processed amount of 40.
        QCOMPARE(progress.first().at(2).toULongLong(), quint64(250));
    }

    // Cancels while a reply is still held back by the server, and checks that the job ends at
    // once, cleans up and keeps its error.
    void cancelStalledBatch()
    {
        KarvoTest::HttpTestServer server;
        KarvoTest::HttpTestServer::Route stalled;
        stalled.body = scCatalogue;
        stalled.stallAfter = 0;
        stalled.stallCount = 100;
        server.setRoute("/stalled/Updates.xml", stalled);
        MetadataJobFixture fixture;
        fixture.settings().setDefaultRepositories({ repositoryAt(server, QStringLiteral("/stalled")) });

        QSignalSpy finished(&fixture.job(), &Job::finished);
        // Starts the job directly instead of using the fixture's run, which would wait for an end
        // that does not come here.
        fixture.job().start();
        // Waits until the server has seen the request, so that the cancel hits a running download
        // and not a job that is still preparing.
        QTRY_VERIFY_WITH_TIMEOUT(!server.requests().isEmpty(), 30000);
        // The paths are taken before the cancel, since they are needed to check afterwards that
        // the directory is gone.
        const QStringList directories = MetadataJobProbe::temporaryDirectories(fixture.job());
        QCOMPARE(directories.count(), 1);
        QVERIFY(QFileInfo::exists(directories.first()));

        fixture.job().cancel();
        // No event loop runs between the cancel and this line, so the finished signal must be
        // emitted inside cancel itself. The same holds for the removal of the temporary directory
        // below.
        QVERIFY(finished.count() >= 1);
        QCOMPARE(fixture.job().error(), int(Karvo::JobError::Canceled));
        QCOMPARE(fixture.job().errorString(), QStringLiteral("Metadata download canceled."));
        QVERIFY(!QFileInfo::exists(directories.first()));
        // Lets pending events run, so that late results of the cancelled download can arrive; they
        // must not replace the error.
        QTest::qWait(100);
        QCOMPARE(fixture.job().error(), int(Karvo::JobError::Canceled));
    }

    // The core cancels its job only while the repositories are not fetched.
    void coreCancelsJob_data()
    {
        QTest::addColumn<bool>("fetched");
        QTest::newRow("fetching") << false;
        QTest::newRow("fetched") << true;
    }

    // Uses a core of its own and looks into its private part, where the job and the flag for
    // fetched repositories are kept. No fetch takes place.
    void coreCancelsJob()
    {
        QFETCH(bool, fetched);
        // Declared before the core, so it is destroyed after it and the configuration stays
        // available for as long as the core lives.
        const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        Karvo::PackageManagerCorePrivate *engine = Karvo::PackageManagerCorePrivate::get(core.get());
        QCOMPARE(engine->metadataJob.core(), core.get());
        // Sets the flag directly in place of a real fetch, as it is the condition on which
        // setCanceled decides.
        engine->repositoriesFetched = fetched;

        core->setCanceled();
        QCOMPARE(core->status(), Karvo::PackageManagerCore::Canceled);
        // With repositories already fetched, setCanceled leaves the job alone and its error stays
        // 0. The call below cancels the job in both rows.
        QCOMPARE(engine->metadataJob.error(), fetched ? 0 : int(Karvo::JobError::Canceled));
        core->cancelMetaInfoJob();
        QCOMPARE(engine->metadataJob.error(), int(Karvo::JobError::Canceled));
    }

    // An "@" stands for the address of the server, whose port is known only when the test runs.
    // Two requests for /main mean that the update changed the repositories and restarted the
    // fetch; one means that it had no effect.
    void repositoryUpdates_data()
    {
        QTest::addColumn<QByteArray>("updates");
        QTest::addColumn<bool>("temporary");
        QTest::addColumn<bool>("maintainer");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("mainRequests");

        // The relative URL is resolved against the repository that lists it, so "../other" seen
        // from /main becomes /other.
        QTest::newRow("add relative") << QByteArray("<Repository action=\"add\" url=\"../other\"/>")
            << false << false << QStringList { "/main", "/gone", "/other" } << 2;
        QTest::newRow("remove") << QByteArray("<Repository action=\"remove\" url=\"@/gone\"/>")
            << false << false << QStringList { "/main" } << 2;
        // The only row that runs as a maintenance tool; it therefore also checks the ini file and
        // the credentials taken over from the update.
        QTest::newRow("replace with credentials")
            << QByteArray("<Repository action=\"replace\" oldUrl=\"@/gone\" newUrl=\"@/other\" "
                          "username=\"u\" password=\"p\" displayname=\"Other\"/>")
            << false << true << QStringList { "/main", "/other" } << 2;
        // Nothing is configured under the old URL, so there is nothing to replace. The new URL is
        // not added instead.
        QTest::newRow("unknown oldUrl")
            << QByteArray("<Repository action=\"replace\" oldUrl=\"@/nowhere\" newUrl=\"@/other\"/>")
            << false << false << QStringList { "/main", "/gone" } << 1;
        // Actions are compared with case: "Add" is not "add", and the element has no effect.
        QTest::newRow("capital action") << QByteArray("<Repository action=\"Add\" url=\"@/other\"/>")
            << false << false << QStringList { "/main", "/gone" } << 1;
        // The repository set stays as it was, so there must be no restart; restarting here would
        // read the same update again.
        QTest::newRow("replace onto itself")
            << QByteArray("<Repository action=\"replace\" oldUrl=\"@/main\" newUrl=\"@/main\"/>")
            << false << false << QStringList { "/main", "/gone" } << 1;
        // One addition is new and one is already configured. The new one is enough for a restart,
        // and the known one does not appear twice.
        QTest::newRow("temporary adds new and known")
            << QByteArray("<Repository action=\"add\" url=\"@/other\"/><Repository action=\"add\" url=\"@/main\"/>")
            << true << false << QStringList { "/main", "/other" } << 2;
    }

    void repositoryUpdates()
    {
        QFETCH(QByteArray, updates);
        QFETCH(bool, temporary);
        QFETCH(bool, maintainer);
        QFETCH(QStringList, expected);
        QFETCH(int, mainRequests);

        KarvoTest::HttpTestServer server;
        // The base address has no trailing slash, so "@/gone" becomes the server address followed
        // by "/gone". It has to be replaced before the catalogue is served.
        updates.replace("@", server.url(QString()).toLatin1());
        serveCatalogue(server, "/main/", catalogueWithUpdates(updates));
        serveCatalogue(server, "/gone/");
        serveCatalogue(server, "/other/");

        MetadataJobFixture fixture(maintainer ? Karvo::BinaryContent::PackageManagerMarker
                                   : Karvo::BinaryContent::InstallerMarker);
        // Created in all rows, so that a missing ini file in the installer rows comes from the job
        // not writing one and not from a missing directory.
        QVERIFY(QDir().mkpath(fixture.targetDir()));
        const Repository main = repositoryAt(server, QStringLiteral("/main"));
        if (temporary)
            fixture.settings().setTemporaryRepositories({ Repository(main.url(), false) }, true);
        else
            fixture.settings().setDefaultRepositories({ main, repositoryAt(server, QStringLiteral("/gone")) });

        fixture.run();
        QCOMPARE(fixture.job().error(), 0);

        QSet<QString> urls;
        for (const QString &path : std::as_const(expected))
            urls.insert(server.url(path));
        QCOMPARE(urlsOf(temporary ? fixture.settings().temporaryRepositories()
                                  : fixture.settings().defaultRepositories()), urls);
        QCOMPARE(catalogueRequests(server, "/main/").count(), mainRequests);

        const QString ini = fixture.targetDir() + QLatin1Char('/')
            + fixture.settings().maintenanceToolIniFile();
        // An installer run changes the repositories only in its settings, while the maintenance
        // tool also writes its ini file.
        QCOMPARE(QFileInfo::exists(ini), maintainer);
        if (maintainer) {
            // The update in this row carries a password, so neither the group nor others may read
            // the written file.
            QCOMPARE(QFileInfo(ini).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                     QFile::Permissions());
            const QSet<Repository> defaults = fixture.settings().defaultRepositories();
            for (const Repository &repository : defaults) {
                // The set comparison above already showed that /other is present, so this loop
                // cannot pass by finding nothing to check.
                if (repository.url() == QUrl(server.url(QStringLiteral("/other")))) {
                    QCOMPARE(repository.username(), QStringLiteral("u"));
                    QCOMPARE(repository.password(), QStringLiteral("p"));
                    QCOMPARE(repository.displayname(), QStringLiteral("Other"));
                }
            }
        }
    }

    // Two repositories that replace each other end the fetch with the second
    // one instead of restarting it without end.
    void replacementCycleEnds()
    {
        // The run fetches /main, swaps it for /other and restarts. The catalogue of /other then
        // asks for /main again, which is not followed, so each catalogue is requested once.
        KarvoTest::HttpTestServer server;
        serveCatalogue(server, "/main/", catalogueWithUpdates(QStringLiteral(
            "<Repository action=\"replace\" oldUrl=\"%1\" newUrl=\"%2\"/>")
            .arg(server.url(QStringLiteral("/main")), server.url(QStringLiteral("/other"))).toLatin1()));
        serveCatalogue(server, "/other/", catalogueWithUpdates(QStringLiteral(
            "<Repository action=\"replace\" oldUrl=\"%1\" newUrl=\"%2\"/>")
            .arg(server.url(QStringLiteral("/other")), server.url(QStringLiteral("/main"))).toLatin1()));
        MetadataJobFixture fixture;
        fixture.settings().setDefaultRepositories({ repositoryAt(server, QStringLiteral("/main")) });

        // Turns an endless cycle into a failed error check after ten seconds instead of a test
        // that hangs. The job is the context object, so the timer does nothing once the job is
        // gone.
        QTimer::singleShot(10000, &fixture.job(), [&fixture] { fixture.job().cancel(); });
        fixture.run();
        QCOMPARE(fixture.job().error(), 0);
        QCOMPARE(urlsOf(fixture.settings().defaultRepositories()),
                 QSet<QString> { server.url(QStringLiteral("/other")) });
        QCOMPARE(catalogueRequests(server, "/main/").count(), 1);
        QCOMPARE(catalogueRequests(server, "/other/").count(), 1);
        // Only the catalogue of /other remains; the one of /main was dropped together with its
        // repository.
        QCOMPARE(fixture.job().metadata().count(), 1);
    }

    // The action decides what is left at the end: "add" keeps the whole chain fetched so far,
    // "replace" only its last member.
    void repositoryUpdateChainEnds_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("temporary");

        QTest::newRow("default repositories, add") << "add" << false;
        QTest::newRow("default repositories, replace") << "replace" << false;
        QTest::newRow("temporary repositories, add") << "add" << true;
    }

    // Catalogues each of which adds (or replaces itself with) one more
    // repository restart the fetch a bounded number of times: the
    // repository updates that would restart it once more are left out with
    // a warning, and the run goes on with what it fetched.
    void repositoryUpdateChainEnds()
    {
        QFETCH(QString, action);
        QFETCH(bool, temporary);

        const int bound = Karvo::MetadataJob::MaxRepositoryUpdateRestarts;
        // Three times the bound, so the fetch stops because of the bound and not because the chain
        // runs out of catalogues.
        const int chain = 3 * bound;
        KarvoTest::HttpTestServer server;
        const auto path = [](int n) { return QStringLiteral("/r%1").arg(n); };
        for (int n = 0; n < chain; ++n) {
            // For n = 0 the path of the next repository is "/r1", which gives "../r1" for an
            // addition. A replacement names both URLs in full instead.
            const QString update = action == QLatin1String("add")
                ? QStringLiteral("<Repository action=\"add\" url=\"..%1\"/>").arg(path(n + 1))
                : QStringLiteral("<Repository action=\"replace\" oldUrl=\"%1\" newUrl=\"%2\"/>")
                      .arg(server.url(path(n)), server.url(path(n + 1)));
            serveCatalogue(server, path(n).toLatin1() + '/', catalogueWithUpdates(update.toLatin1()));
        }
        serveCatalogue(server, path(chain).toLatin1() + '/');
        MetadataJobFixture fixture;
        const Repository first = repositoryAt(server, path(0));
        if (temporary)
            fixture.settings().setTemporaryRepositories({ Repository(first.url(), false) }, true);
        else
            fixture.settings().setDefaultRepositories({ first });

        // Has to be registered before the run and match the whole text; the test also fails if the
        // message does not come. The first fetch reads /r0 and restart k adds /rk, so the update
        // that is one too many is that of the repository numbered with the bound.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Ignoring the repository updates of "
            "repository \"%1\": the fetch restarted for repository updates %2 times already.")
            .arg(server.url(path(bound))).arg(bound)));
        fixture.run();
        QCOMPARE(fixture.job().error(), 0);

        QSet<QString> expected;
        // With a bound of 3, for example, adding would leave /r0 to /r3, four repositories, while
        // replacing would leave only /r3.
        for (int n = action == QLatin1String("add") ? 0 : bound; n <= bound; ++n)
            expected.insert(server.url(path(n)));
        QCOMPARE(urlsOf(temporary ? fixture.settings().temporaryRepositories()
                                  : fixture.settings().defaultRepositories()), expected);
        // The update naming this repository was ignored, so its catalogue must not be requested at
        // all.
        QCOMPARE(catalogueRequests(server, path(bound + 1).toLatin1() + '/').count(), 0);
    }

    // A cached catalogue that adds a repository restarts the fetch and stays
    // in the cache.
    void cachedCatalogueRestarts()
    {
        // The first run fetches /main, learns of /other and restarts, which leaves both in the
        // cache. The second run starts from /main alone, this time with its checksum.
        KarvoTest::HttpTestServer server;
        const QByteArray body = catalogueWithUpdates("<Repository action=\"add\" url=\"../other\"/>");
        serveCatalogue(server, "/main/", body);
        serveCatalogue(server, "/other/");
        MetadataJobFixture fixture;
        Repository main = repositoryAt(server, QStringLiteral("/main"));
        fixture.settings().setDefaultRepositories({ main });
        fixture.run();
        QCOMPARE(fixture.job().error(), 0);
        QCOMPARE(fixture.job().metadata().count(), 2);
        fixture.core()->cancelMetaInfoJob();

        main.setXmlChecksum(QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex());
        // Sets the repositories back to /main alone. Without that, /other would still be
        // configured from the first run and the cached catalogue would have nothing to add.
        fixture.settings().setDefaultRepositories({ main });
        fixture.run();
        QCOMPARE(fixture.job().error(), 0);
        QCOMPARE(urlsOf(fixture.settings().defaultRepositories()),
                 (QSet<QString> { server.url(QStringLiteral("/main")), server.url(QStringLiteral("/other")) }));
        // Both from the first run, which restarted once; the second used the cache.
        QCOMPARE(catalogueRequests(server, "/main/").count(), 2);
        // One request in each run: only /main was given a checksum, so /other is downloaded again
        // after the restart of the second run.
        QCOMPARE(catalogueRequests(server, "/other/").count(), 2);
        const QList<Karvo::Metadata *> items = fixture.job().metadata();
        QCOMPARE(items.count(), 2);
        for (const Karvo::Metadata *item : items)
            QVERIFY(QFileInfo::exists(item->path() + QStringLiteral("/Updates.xml")));
    }

    // The packages of a run's catalogues count on the entries of its meta
    // data once per run: again after a restart for repository updates, not
    // twice, and for catalogues taken from the cache too; past the bound the
    // run fails naming the repository.
    void packagesOfRunBounded()
    {
        // Builds a catalogue with packages named p0, p1 and so on, followed by optional repository
        // updates. The packages have only a name, as just their number matters here.
        const auto catalogue = [](int packages, const QByteArray &updates) {
            QByteArray body = "<Updates><ApplicationName>{AnyApplication}</ApplicationName>";
            for (int i = 0; i < packages; ++i)
                body += "<PackageUpdate><Name>p" + QByteArray::number(i) + "</Name></PackageUpdate>";
            return body + updates + "</Updates>";
        };
        // The sizes are chosen around the limit of 100000: /main and /other make 90000 and fit,
        // and the 20000 of /third take the sum to 110000.
        const QByteArray main = catalogue(60000, "<RepositoryUpdate><Repository action=\"add\" "
                                                 "url=\"../other\"/></RepositoryUpdate>");
        const QByteArray other = catalogue(30000, QByteArray());
        const QByteArray third = catalogue(20000, QByteArray());
        KarvoTest::HttpTestServer server;
        serveCatalogue(server, "/main/", main);
        serveCatalogue(server, "/other/", other);
        serveCatalogue(server, "/third/", third);
        // Gives a repository the checksum of its body, so that the job can take the catalogue from
        // the cache. It works only for bodies that an earlier run has downloaded.
        const auto cached = [&server](const QString &path, const QByteArray &body) {
            Repository repository = repositoryAt(server, path);
            repository.setXmlChecksum(QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex());
            return repository;
        };
        MetadataJobFixture fixture;
        // Each run takes the repositories configured then.
        const auto run = [&fixture](const QSet<Repository> &repositories) {
            // On the first call this cancels a job that has not run yet; the run that follows must
            // still succeed.
            fixture.core()->cancelMetaInfoJob();
            fixture.settings().setDefaultRepositories(repositories);
            fixture.run();
        };

        // The restart reads /main a second time. Counting it twice would give 60000 + 60000 +
        // 30000 = 150000 and fail, while counting it once gives 90000.
        run({ repositoryAt(server, QStringLiteral("/main")) });
        QVERIFY2(fixture.job().error() == 0, qPrintable(fixture.job().errorString()));
        QCOMPARE(catalogueRequests(server, "/main/").count(), 2);
        QCOMPARE(fixture.job().metadata().count(), 2);

        // Both come from the cache, and /other is already configured, so there is no restart. The
        // count starts again at zero; carried over from the first run it would reach 180000.
        run({ cached(QStringLiteral("/main"), main), cached(QStringLiteral("/other"), other) });
        QVERIFY2(fixture.job().error() == 0, qPrintable(fixture.job().errorString()));
        QCOMPARE(catalogueRequests(server, "/main/").count(), 2);
        QCOMPARE(catalogueRequests(server, "/other/").count(), 1);

        // Fetched alone, so that its 20000 packages stay below the limit and its catalogue gets
        // into the cache for the last run.
        run({ repositoryAt(server, QStringLiteral("/third")) });
        QVERIFY2(fixture.job().error() == 0, qPrintable(fixture.job().errorString()));

        // All three from the cache, counted as the run starts.
        run({ cached(QStringLiteral("/main"), main), cached(QStringLiteral("/other"), other),
              cached(QStringLiteral("/third"), third) });
        QCOMPARE(fixture.job().error(), int(Karvo::JobError::DownloadFailed));
        // The repositories come from an unordered set, so any of the three may be the one that
        // passes the limit. The back reference demands that the URL and the repository in the text
        // are the same one, and the address is escaped because its dots would match any character.
        const QRegularExpression refusal(QStringLiteral("^Cannot read \"%1/(main|other|third)/Updates\\.xml\\?\\d+\": "
            "the catalogue of repository %1/\\1 lists \\d+ packages, which take the meta data of this run to more "
            "than 100000 entries\\.$").arg(QRegularExpression::escape(server.url(QString()))));
        QVERIFY2(refusal.match(fixture.job().errorString()).hasMatch(), qPrintable(fixture.job().errorString()));
        // The single request is from the run that fetched /third alone; the failing run did not
        // ask the server for it.
        QCOMPARE(catalogueRequests(server, "/third/").count(), 1);
    }

    // Sources, targets and checksums are parallel lists with one entry for each archive the job
    // should queue. Three empty lists mean that the whole catalogue has to be refused.
    void queuedItems_data()
    {
        QTest::addColumn<QString>("repositoryUrl");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<QStringList>("checksums");

        const QByteArray package = "<PackageUpdate><Name>A</Name><Version>1.0</Version>"
                                   "<SHA1>abc</SHA1><Script>s.qs</Script></PackageUpdate>";
        const auto catalogue = [](const QByteArray &children) {
            return "<Updates>" + children + "</Updates>";
        };
        // The source joins repository, package name and version; the target joins name and version
        // with dashes. The checksum is the SHA1 element of the package.
        QTest::newRow("package") << "http://h/repo" << catalogue(package)
            << QStringList { "http://h/repo/A/1.0meta.7z" } << QStringList { "A-1.0-meta.7z" }
            << QStringList { "abc" };
        // Without a URL scheme the version is left out of both names, which gives "A/meta.7z" and
        // a target with two dashes in a row.
        QTest::newRow("no scheme") << "/local/repo" << catalogue(package)
            << QStringList { "/local/repo/A/meta.7z" } << QStringList { "A--meta.7z" }
            << QStringList { "abc" };
        // A MetadataName in the catalogue replaces the archives of the single packages, and its
        // checksum is the one at catalogue level, "def" instead of "abc".
        QTest::newRow("single archive") << "http://h/repo"
            << catalogue("<SHA1>def</SHA1><MetadataName>all.7z</MetadataName>" + package)
            << QStringList { "http://h/repo/all.7z" } << QStringList { "all.7z" }
            << QStringList { "def" };
        // The value is compared without regard to case. "false" and an empty element both switch
        // checksums off, whereas a catalogue without the element keeps them on.
        QTest::newRow("Checksum TRUE") << "http://h/repo" << catalogue("<Checksum>TRUE</Checksum>" + package)
            << QStringList { "http://h/repo/A/1.0meta.7z" } << QStringList { "A-1.0-meta.7z" }
            << QStringList { "abc" };
        QTest::newRow("Checksum false") << "http://h/repo" << catalogue("<Checksum>false</Checksum>" + package)
            << QStringList { "http://h/repo/A/1.0meta.7z" } << QStringList { "A-1.0-meta.7z" }
            << QStringList { "" };
        QTest::newRow("Checksum empty") << "http://h/repo" << catalogue("<Checksum></Checksum>" + package)
            << QStringList { "http://h/repo/A/1.0meta.7z" } << QStringList { "A-1.0-meta.7z" }
            << QStringList { "" };
        // Names and versions become parts of paths, so separators of either kind and the names "."
        // and ".." are refused.
        for (const char *hostile : { "<Name>../x</Name>", "<Name>a/b</Name>", "<Name>a\\b</Name>",
                                     "<Name>.</Name>", "<Version>..</Version>" }) {
            QByteArray entry = package;
            // The second character tells the two elements apart: "N" for Name, "V" for Version.
            // The matching valid element is swapped for the refused one.
            entry.replace(hostile[1] == 'N' ? QByteArray("<Name>A</Name>") : QByteArray("<Version>1.0</Version>"),
                          hostile);
            // A valid package comes first, so the row shows that one bad entry discards the whole
            // catalogue and not just that entry.
            QTest::newRow(hostile) << "http://h/repo"
                << catalogue("<PackageUpdate><Name>B</Name></PackageUpdate>" + entry)
                << QStringList() << QStringList() << QStringList();
        }
        QTest::newRow("hostile MetadataName") << "http://h/repo"
            << catalogue("<SHA1>def</SHA1><MetadataName>../all.7z</MetadataName>")
            << QStringList() << QStringList() << QStringList();
        // "..b.7z" is a plain file name that merely starts with two dots, and the blank after the
        // comma is accepted, so the package is queued as usual.
        QTest::newRow("archives") << "http://h/repo"
            << catalogue("<PackageUpdate><Name>A</Name><Version>1.0</Version><SHA1>abc</SHA1><Script>s.qs</Script>"
                         "<DownloadableArchives>a.7z, ..b.7z,c.7z</DownloadableArchives></PackageUpdate>")
            << QStringList { "http://h/repo/A/1.0meta.7z" } << QStringList { "A-1.0-meta.7z" }
            << QStringList { "abc" };
        // The last value has a valid name before the bad one, so checking only the first entry of
        // the list would not be enough.
        for (const char *hostile : { "../../B/1.0content.7z", "..", "sub/a.7z", "a.7z,/etc/passwd" }) {
            const QByteArray archives = QByteArray("<DownloadableArchives>") + hostile + "</DownloadableArchives>";
            // chopped(16) removes the closing "</PackageUpdate>", which is 16 characters long, to
            // append more elements. The bad list comes after a valid element of the same name, so
            // repeated elements have to be checked too.
            QTest::addRow("archive %s", hostile) << "http://h/repo"
                << catalogue("<PackageUpdate><Name>B</Name><Version>1.0</Version></PackageUpdate>" + package.chopped(16)
                             + "<DownloadableArchives>a.7z</DownloadableArchives>" + archives + "</PackageUpdate>")
                << QStringList() << QStringList() << QStringList();
        }
        // A document type in front of the root element must not keep the archive names from being
        // checked.
        QTest::newRow("hostile archive, document type") << "http://h/repo"
            << "<!DOCTYPE Updates>" + catalogue(package.chopped(16)
                   + "<DownloadableArchives>../x.7z</DownloadableArchives></PackageUpdate>")
            << QStringList() << QStringList() << QStringList();
        // The meta archives of single packages are not queued in this mode, but the archive names
        // of the packages are checked all the same.
        QTest::newRow("hostile archive, single meta archive") << "http://h/repo"
            << catalogue("<SHA1>def</SHA1><MetadataName>all.7z</MetadataName><PackageUpdate><Name>A</Name>"
                         "<Version>1.0</Version><DownloadableArchives>../x.7z</DownloadableArchives></PackageUpdate>")
            << QStringList() << QStringList() << QStringList();
    }

    // Hands the parser a catalogue file as if it had just been downloaded and reads the queued
    // archives back through the probe, so no server is needed.
    void queuedItems()
    {
        QFETCH(QString, repositoryUrl);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, sources);
        QFETCH(QStringList, targets);
        QFETCH(QStringList, checksums);

        QTemporaryDir dir;
        const QString catalogue = dir.filePath(QStringLiteral("Updates.xml"));
        QVERIFY(KarvoTest::writeFile(catalogue, body));
        // Has a query like the job's real requests; the expected archive URLs show that it does
        // not end up in them.
        Karvo::FileTaskItem item(repositoryUrl + QStringLiteral("/Updates.xml?1"), catalogue);
        // The parser gets the repository from this role of the download item, and the archive URLs
        // start with its address.
        item.setValue(Karvo::TaskRole::UserRole, QVariant::fromValue(Repository(QUrl(repositoryUrl), true)));
        const Karvo::FileTaskResult result(catalogue, QByteArray(), item);

        MetadataJob job;
        const KarvoTest::LogCapture log;
        // A refused catalogue is no failure of the fetch either: the result is still Success, and
        // the refusal shows only in the log and in what is missing below.
        QCOMPARE(MetadataJobProbe::parseUpdatesXml(job, { result }), MetadataJob::FetchResult::Success);

        const QList<Karvo::FileTaskItem> items = MetadataJobProbe::metaArchiveItems(job);
        QStringList actualSources, actualTargets, actualChecksums;
        for (const Karvo::FileTaskItem &queued : items) {
            actualSources.append(queued.source());
            // The temporary directory has a different name in each run, so the targets are
            // compared relative to it.
            actualTargets.append(QDir(dir.path()).relativeFilePath(
                queued.value(Karvo::TaskRole::TargetFile).toString()));
            actualChecksums.append(QString::fromLatin1(queued.value(Karvo::TaskRole::Checksum).toByteArray()));
            // On queued archives this role holds the directory of the catalogue as text, unlike on
            // the catalogue item above, where it holds the repository.
            QCOMPARE(queued.value(Karvo::TaskRole::UserRole).toString(), QDir(dir.path()).absolutePath());
        }
        QCOMPARE(actualSources, sources);
        QCOMPARE(actualTargets, targets);
        QCOMPARE(actualChecksums, checksums);

        if (sources.isEmpty()) {
            QCOMPARE(MetadataJobProbe::newMetadataCount(job), 0);
            // Nothing may have been written next to the catalogue before it was refused, not even
            // for the valid package in front of the bad one.
            QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     QStringList { QStringLiteral("Updates.xml") });
            QVERIFY(!log.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog"))
                        .filter(QStringLiteral("Ignoring Updates.xml")).isEmpty());
        } else {
            QCOMPARE(MetadataJobProbe::newMetadataCount(job), 1);
        }
    }

    // The "%1" in the error texts is filled in by the test with the address of whoever asked for
    // the credentials.
    void serverCredentials_data()
    {
        QTest::addColumn<bool>("proxy"); // the server is a proxy that wants its own credentials
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<int>("questions");
        // One line answers both prompts: the user name, a blank and the password.
        const QByteArray wrong = "bob wrong\n";
        const int bound = Karvo::MaxCredentialsQuestions;
        const int failed = Karvo::JobError::DownloadFailed;
        QTest::newRow("typed") << false << QByteArray("alice s3cr3t\n") << 0 << QString() << 1;
        // An empty user name ends the questions at once instead of leading to another one.
        QTest::newRow("empty user") << false << QByteArray("\n") << failed
                                    << QStringLiteral("Authentication failed for %1.") << 1;
        // Uses up all questions but one with wrong answers, which shows that the last one still
        // counts.
        QTest::newRow("right at the last question") << false << wrong.repeated(bound - 1) + "alice s3cr3t\n" << 0
                                                    << QString() << bound;
        // The input goes on past the bound, so the questions must end because of the bound and not
        // because there is nothing left to read.
        QTest::newRow("wrong without end") << false << wrong.repeated(1000) << failed
                                           << QStringLiteral("Authentication failed for %1.") << bound;
        QTest::newRow("proxy, wrong without end") << true << wrong.repeated(1000) << failed
                                                  << QStringLiteral("Authentication failed for the proxy %1.") << bound;
    }

    // Types the answers through a redirected console and counts the prompts. On success it also
    // checks that the credentials were sent to the server and kept in the settings.
    void serverCredentials()
    {
        QFETCH(bool, proxy);
        QFETCH(QByteArray, input);
        QFETCH(int, error);
        QFETCH(QString, errorText);
        QFETCH(int, questions);

        KarvoTest::HttpTestServer server;
        KarvoTest::HttpTestServer::Route route;
        route.body = scCatalogue;
        route.user = "alice";
        route.password = "s3cr3t";
        server.setRoute("/secure/Updates.xml", route);
        MetadataJobFixture fixture(Karvo::BinaryContent::InstallerMarker, true);
        fixture.settings().setDefaultRepositories({ repositoryAt(server, QStringLiteral("/secure")) });
        // The proxy factory is set through a static function and so outlasts the fixture. The
        // guard also runs when a failing comparison returns early, and keeps later tests from
        // using a proxy that is gone.
        const auto dropProxy = qScopeGuard([] { ZvUpdater::FileDownloaderFactory::setProxyFactory(nullptr); });
        if (proxy) {
            // The same server plays the proxy here and asks for credentials of its own, which the
            // typed input never contains.
            server.setProxyCredentials("carol", "pr0xy");
            fixture.settings().setProxyType(Karvo::Settings::ManualProxyType);
            fixture.settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                server.port()));
        }

        // Has to be in place before the run, which reads the answers while it is fetching.
        const KarvoTest::ConsoleRedirect console(input.toStdString());
        const KarvoTest::LogCapture log;
        fixture.run();

        QCOMPARE(fixture.job().error(), error);
        // The text names what asked: the repository, or the proxy.
        const QString askedBy = proxy ? QStringLiteral("127.0.0.1:%1").arg(server.port())
                                      : server.url(QStringLiteral("/secure"));
        // An empty text is passed through as it is, because QString::arg warns when there is no
        // place marker to fill.
        QCOMPARE(fixture.job().errorString(), errorText.isEmpty() ? errorText : errorText.arg(askedBy));
        QVERIFY2(console.output().count(QStringLiteral("Username: ")) == questions, qPrintable(console.output()));
        QCOMPARE(console.output().count(QStringLiteral("Password: ")), questions);
        if (error == 0) {
            const QList<QByteArray> requests = catalogueRequests(server, "/secure/");
            // At least one request was turned away before the credentials were known, and another
            // one was sent with them.
            QVERIFY(requests.count() >= 2);
            // Looks at the last request for the catalogue, the one that succeeded. Basic
            // authentication sends the user name and password joined by a colon and encoded as
            // Base64.
            QCOMPARE(server.requests(requests.last()).last().headers.value("authorization"),
                     "Basic " + QByteArray("alice:s3cr3t").toBase64());
            const QSet<Repository> defaults = fixture.settings().defaultRepositories();
            QCOMPARE(defaults.count(), 1);
            QCOMPARE(defaults.begin()->username(), QStringLiteral("alice"));
        }
    }

    // Runs one fetch to get a real cache directory and then looks up its repository in several
    // spellings of the path.
    void repositoryForCacheDirectory()
    {
        KarvoTest::HttpTestServer server;
        serveCatalogue(server, "/good/");
        MetadataJobFixture fixture;
        const Repository good = repositoryAt(server, QStringLiteral("/good"));
        fixture.settings().setDefaultRepositories({ good });
        fixture.run();
        QCOMPARE(fixture.job().error(), 0);

        const QList<Karvo::Metadata *> items = fixture.job().metadata();
        QCOMPARE(items.count(), 1);
        const QString directory = items.first()->path();
        QCOMPARE(fixture.job().repositoryForCacheDirectory(directory).url(), good.url());
        // A trailing slash does not change the directory, so the lookup has to ignore it.
        QCOMPARE(fixture.job().repositoryForCacheDirectory(directory + QLatin1Char('/')).url(), good.url());
        const QString cache = QFileInfo(directory).path();
        // Builds a path next to the cache, such as "/x/cache2/abc" for "/x/cache/abc". It starts
        // with the same characters and ends in the same name, so comparing only a text prefix or
        // only the last part would wrongly find the repository.
        QVERIFY(!fixture.job().repositoryForCacheDirectory(cache + QStringLiteral("2/")
            + QFileInfo(directory).fileName()).isValid());
        // An unknown directory inside the cache gives an invalid repository.
        QVERIFY(!fixture.job().repositoryForCacheDirectory(cache + QStringLiteral("/none")).isValid());
    }
};

// The moc output is included after this line because a class with Q_OBJECT that is declared in a
// .cpp file needs its generated code in the same translation unit.
KARVO_TEST(tst_MetadataJob)
#include "tst_metadatajob.moc"
