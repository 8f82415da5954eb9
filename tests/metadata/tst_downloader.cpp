/*
 * Runs the downloader against small local servers whose routes can stall, redirect, demand
 * credentials or send oversized bodies, then checks what came of it. Most tests set up routes,
 * build a list of items and hand it to download(), which drives one Downloader on the test
 * thread's event loop; collect() turns the finished future into an Outcome. Checks compare that
 * Outcome, the files on disk and the requests the server recorded, since a wrong number of
 * requests or a wrong header can hide behind a correct file. A few tests drive the downloader or a
 * DownloadFileTask themselves, because they need signals, a pause or a cancel during the run.
 * Routes have to be in place before the run starts.
 */
#include "testregistry.h"
#include "fixturefiles.h"
#include "httptestserver.h"
#include "../common/userinfocases.h"

#include <metadata/archivesizebound.h>
#include <metadata/authenticationrequiredexception.h>
#include <metadata/downloader.h>
#include <metadata/downloadfiletask.h>
#include <metadata/metadownloadexception.h>
#include <metadata/taskexception.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QNetworkInformation>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QFuture>
#include <QPromise>
#include <QProcess>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <thread>
#include <sys/resource.h>

using Karvo::FileTaskItem;
using Karvo::FileTaskResult;
using KarvoTest::HttpTestServer;
namespace TaskRole = Karvo::TaskRole;

namespace {

// Holds how a run ended: either the results, or the message and kind of the exception that ended
// it. An exception leaves the results empty, even if some files had arrived.
struct Outcome
{
    QList<FileTaskResult> results;
    QString error;
    // Empty after a run without an exception, otherwise "authentication", "task" or "meta", set by
    // the handler in collect() that caught it.
    QString exceptionType;
    // Carries meaning only when exceptionType is "authentication"; until then it holds a Proxy
    // placeholder, so a test that expects Server cannot pass on the initial value.
    Karvo::AuthenticationRequiredException authentication {
        Karvo::AuthenticationRequiredException::Proxy, QString() };
};

// QFuture::results() waits for the future to finish and rethrows an exception stored in it, which
// is how a failure in the downloader reaches the test. Handlers are tried from top to bottom, so a
// more specific type has to stand above any base of it. Exceptions of other types pass through to
// the caller.
Outcome collect(QFuture<FileTaskResult> future)
{
    Outcome outcome;
    try {
        outcome.results = future.results();
    } catch (const Karvo::AuthenticationRequiredException &e) {
        outcome.error = e.message();
        outcome.exceptionType = QStringLiteral("authentication");
        outcome.authentication = e;
    } catch (const Karvo::TaskException &e) {
        outcome.error = e.message();
        outcome.exceptionType = QStringLiteral("task");
    } catch (const Karvo::MetaDownloadException &e) {
        outcome.error = e.message();
        outcome.exceptionType = QStringLiteral("meta");
    }
    return outcome;
}

// Runs one downloader on this thread's event loop until it finishes.
Outcome download(const QList<FileTaskItem> &items, int deadlineMs = Karvo::Downloader::DefaultDeadlineMs,
    std::chrono::microseconds hashingDelay = {})
{
    // A QPromise cannot be copied, so the downloader works on this very object. It is declared
    // outside the inner block and therefore outlives the downloader.
    QPromise<FileTaskResult> promise;
    QFuture<FileTaskResult> future = promise.future();
    {
        Karvo::Downloader downloader;
        downloader.setDownloadDeadline(deadlineMs);
        downloader.setHashingDelay(hashingDelay);
        // The spy is connected before the run starts. Its wait() runs the event loop, which the
        // downloader needs to make progress, and succeeds only for a signal that arrives while it
        // waits.
        QSignalSpy finished(&downloader, &Karvo::Downloader::finished);
        downloader.download(promise, items, nullptr, false);
        // After 30 seconds without the signal the function returns a marker text instead of
        // calling collect(), which would block on a future that never finishes. Tests then fail on
        // the unexpected error text.
        if (!finished.wait(30000))
            return Outcome { {}, QStringLiteral("<no finished signal>"), {}, { Karvo::AuthenticationRequiredException::Proxy, {} } };
    }
    return collect(future);
}

// The seed is fixed, so two calls with the same size give the same bytes, and a shorter result is
// a prefix of a longer one. Tests that must tell files apart by content need different sizes or
// their own generator.
QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char &c : data)
        c = char(generator.bounded(256));
    return data;
}

// Sends stallAfter bytes of its body, then nothing, for stallCount requests.
HttpTestServer::Route stallingRoute(qint64 stallAfter, int stallCount)
{
    // A stallAfter of -1 with a stallCount of 0 gives a healthy route with the same 10000 bytes,
    // which lets one test mix stalled and normal files.
    HttpTestServer::Route route;
    route.body = randomBytes(10000);
    route.stallAfter = stallAfter;
    route.stallCount = stallCount;
    return route;
}

// Gives the raw 20-byte digest, not hex text, because that is the form the Checksum role of a
// result is compared in.
QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

// An empty user leaves the Authenticator role unset, which differs from storing an empty
// authenticator: it stands for an item that has no credentials.
FileTaskItem itemWithCredentials(const QString &source, const QString &target,
    const QString &user, const QString &password)
{
    FileTaskItem item(source, target);
    if (!user.isEmpty()) {
        QAuthenticator authenticator;
        authenticator.setUser(user);
        authenticator.setPassword(password);
        item.setValue(TaskRole::Authenticator, QVariant::fromValue(authenticator));
    }
    return item;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the same name plus "_data" supplies
// its rows instead of running as a test. The type and name in a QFETCH have to match an addColumn
// in that slot, or the test aborts.
class TstDownloader : public QObject
{
    Q_OBJECT

private slots:
    // The status column is not sent to the server. It only tells the test whether to expect the
    // restart message: 200 means the range was ignored, 206 that it was honoured.
    void resumesAfterStall_data()
    {
        QTest::addColumn<bool>("honourRange");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("files");

        QTest::newRow("server honours Range") << true << 206 << 1;
        QTest::newRow("server ignores Range") << false << 200 << 1;
        QTest::newRow("server honours Range, three files") << true << 206 << 3;
        QTest::newRow("server ignores Range, three files") << false << 200 << 3;
    }

    // The first answer stops after 50000 of 300000 bytes, and the downloader has to ask again once
    // its one-second deadline passes. With a range the remaining 250000 bytes are appended;
    // without one the full body comes again, so both the file and the running hash have to start
    // over. Either way the file and checksum must match the whole body.
    void resumesAfterStall()
    {
        QFETCH(bool, honourRange);
        QFETCH(int, status);
        QFETCH(int, files);

        HttpTestServer server;
        HttpTestServer::Route route;
        route.body = randomBytes(300000);
        route.stallAfter = 50000;
        route.stallCount = 1;
        route.honourRange = honourRange;
        QTemporaryDir dir;
        QList<FileTaskItem> items;
        for (int file = 0; file < files; ++file) {
            const QString name = QStringLiteral("big%1.7z").arg(file);
            server.setRoute("/" + name.toUtf8(), route);
            items.append(FileTaskItem(server.url(QLatin1Char('/') + name), dir.filePath(name)));
        }

        // The restart message is a debug message, so its category has to be enabled for it to
        // reach the test. Filter rules are global to the process and must be reset afterwards.
        QLoggingCategory::setFilterRules(QStringLiteral("qvr.server.debug=true"));
        if (status == 200) {
            // Each ignoreMessage() call consumes one matching message, and Qt Test fails the test
            // if it never arrives. One call per file thus asserts that each file reported its own
            // restart.
            for (int file = 0; file < files; ++file) {
                QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Download was resumed. Server does "
                    "not support Range requests for \"big%1.7z\" - restarting download the file from "
                    "beginning.").arg(file)));
            }
        }
        const Outcome outcome = download(items, 1000);
        // The rules are reset before the first check, because a failing QVERIFY or QCOMPARE
        // returns from the function at once and would leave them set for later tests.
        QLoggingCategory::setFilterRules(QString());

        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results.size(), files);
        for (int file = 0; file < files; ++file) {
            const QList<HttpTestServer::Request> requests = server.requests("/big" + QByteArray::number(file) + ".7z");
            QCOMPARE(requests.size(), 2);
            QVERIFY(!requests.at(0).headers.contains("range"));
            // Bytes 0 to 49999 are already on disk, so the resume has to begin at offset 50000.
            // The header is expected even from a server that ignores it, since the client learns
            // that only from the answer.
            QCOMPARE(requests.at(1).headers.value("range"), QByteArray("bytes=50000-"));
            QCOMPARE(KarvoTest::readFile(items.at(file).value(TaskRole::TargetFile).toString()), route.body);
        }
        // Results can be checked without matching them to an item, because the files share one
        // body and so one checksum.
        for (const FileTaskResult &result : outcome.results)
            QCOMPARE(result.value(TaskRole::Checksum).toByteArray(), sha1(route.body));
    }

    // Hashing that lags behind the data still sees every byte in order, also
    // across a resume, a restart of the file and a redirect.
    void slowHashing_data()
    {
        // A negative value means the route never stalls; the test derives a stall count of 0 from
        // it, and 1 otherwise.
        QTest::addColumn<qint64>("stallAfter");
        QTest::addColumn<bool>("honourRange");
        QTest::addColumn<bool>("redirected");

        QTest::newRow("straight") << qint64(-1) << true << false;
        QTest::newRow("resumed with a range") << qint64(300000) << true << false;
        QTest::newRow("restarted without a range") << qint64(300000) << false << false;
        QTest::newRow("redirected") << qint64(-1) << true << true;
    }

    void slowHashing()
    {
        QFETCH(qint64, stallAfter);
        QFETCH(bool, honourRange);
        QFETCH(bool, redirected);

        HttpTestServer server;
        HttpTestServer::Route route;
        route.body = randomBytes(1024 * 1024);
        route.stallAfter = stallAfter;
        route.stallCount = stallAfter < 0 ? 0 : 1;
        route.honourRange = honourRange;
        server.setRoute("/slow.7z", route);
        // The redirect has a short body of its own. Those bytes must reach neither the file nor
        // the hash, which the comparison with the final body alone would reveal.
        HttpTestServer::Route moved;
        moved.status = 302;
        moved.location = "/slow.7z";
        moved.body = "moved";
        server.setRoute("/old.7z", moved);

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("slow.7z"));
        const QString source = server.url(redirected ? QStringLiteral("/old.7z")
                                                     : QStringLiteral("/slow.7z"));
        // The file starts over while blocks from before the stall still wait.
        const Outcome outcome = download({ FileTaskItem(source, target) }, 300,
                                         std::chrono::milliseconds(50));

        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        // Lagging hashing must not be taken for a stalled network. An undisturbed transfer
        // therefore shows one request, and a real stall exactly two: the original and one more.
        QCOMPARE(server.requests("/slow.7z").size(), stallAfter < 0 ? 1 : 2);
        QCOMPARE(outcome.results.size(), 1);
        QCOMPARE(outcome.results.at(0).value(TaskRole::Checksum).toByteArray(), sha1(route.body));
        QCOMPARE(KarvoTest::readFile(target), route.body);
    }

    // Both rows run the same transfer, once over plain HTTP and once over TLS, since waiting for
    // the hashing has to work with either transport.
    void slowHashingOfALargeFile_data()
    {
        QTest::addColumn<bool>("tls");

        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    // A file larger than what the checksum queue and the reply hold at once:
    // the network waits for the hashing and still delivers every byte once.
    void slowHashingOfALargeFile()
    {
        QFETCH(bool, tls);

        HttpTestServer server(tls ? HttpTestServer::Tls : HttpTestServer::Plain);
        HttpTestServer::Route route;
        route.body = QByteArray(24 * 1024 * 1024, Qt::Uninitialized);
        // fillRange() writes 32-bit words, hence the division by 4: 25165824 bytes are 6291456
        // words. A size that is not a multiple of 4 would leave its last bytes uninitialized.
        QRandomGenerator(11).fillRange(reinterpret_cast<quint32 *>(route.body.data()),
                                       route.body.size() / 4);
        server.setRoute("/large.7z", route);

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("large.7z"));
        const Outcome outcome = download({ FileTaskItem(server.url(QStringLiteral("/large.7z")), target) },
                                         Karvo::Downloader::DefaultDeadlineMs, std::chrono::microseconds(300));

        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        // A second request would mean that the pause in reading, caused by slow hashing, had run
        // into the stall deadline and triggered a resume.
        QCOMPARE(server.requests("/large.7z").size(), 1);
        QCOMPARE(outcome.results.size(), 1);
        QCOMPARE(outcome.results.at(0).value(TaskRole::Checksum).toByteArray(), sha1(route.body));
        QCOMPARE(KarvoTest::readFile(target), route.body);
    }

    void severalLargeFiles_data()
    {
        QTest::addColumn<bool>("tls");

        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    // Several large files while hashing lags: they are fetched side by side
    // (when the first one is done, the server has been asked for others
    // already), and each arrives whole with its own hash.
    void severalLargeFiles()
    {
        // The run is driven here and not through download(), because the test has to listen to
        // fileDownloaded while the transfers are still going on.
        QFETCH(bool, tls);

        constexpr int Files = 4;
        HttpTestServer server(tls ? HttpTestServer::Tls : HttpTestServer::Plain);
        QTemporaryDir dir;
        QList<FileTaskItem> items;
        // Maps each target path to the body it should hold, so that results can be matched by
        // target whatever order the files finish in.
        QHash<QString, QByteArray> bodies;
        for (int file = 0; file < Files; ++file) {
            HttpTestServer::Route route;
            // Sizes start at 6291456 bytes and grow by 1000 per file, which keeps them multiples
            // of 4 for fillRange(). With a seed per file as well, data or a hash delivered to the
            // wrong file is noticed.
            route.body = QByteArray(6 * 1024 * 1024 + file * 1000, Qt::Uninitialized);
            QRandomGenerator(quint32(file)).fillRange(reinterpret_cast<quint32 *>(route.body.data()),
                                                      route.body.size() / 4);
            const QString name = QStringLiteral("large%1.7z").arg(file);
            server.setRoute("/" + name.toUtf8(), route);
            items.append(FileTaskItem(server.url(QLatin1Char('/') + name), dir.filePath(name)));
            bodies.insert(dir.filePath(name), route.body);
        }

        QPromise<FileTaskResult> promise;
        QFuture<FileTaskResult> future = promise.future();
        // The value -1 means that no file has finished yet; after the first one it holds a count.
        int requestedWhenFirstDone = -1;
        {
            Karvo::Downloader downloader;
            downloader.setHashingDelay(std::chrono::microseconds(200));
            // On the first finished file this counts how many of the four paths the server has
            // already been asked for; later signals return early. The lambda refers to local
            // variables, which are declared outside the block and so outlive the downloader and
            // its connection.
            connect(&downloader, &Karvo::Downloader::fileDownloaded, this, [&] {
                if (requestedWhenFirstDone >= 0)
                    return;
                // Replaces the -1 marker before counting. Without it the sum would be one too low.
                requestedWhenFirstDone = 0;
                for (const QString &target : bodies.keys()) {
                    const QByteArray path = "/" + QFileInfo(target).fileName().toUtf8();
                    requestedWhenFirstDone += server.requests(path).isEmpty() ? 0 : 1;
                }
            });
            QSignalSpy finished(&downloader, &Karvo::Downloader::finished);
            downloader.download(promise, items, nullptr, false);
            QVERIFY(finished.wait(30000));
        }
        // Read only after the block has ended, when the downloader is already destroyed, so the
        // results have to live in the future alone.
        const Outcome outcome = collect(future);

        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        // How much of each has reached the disk depends on the machine's load:
        // while hashing lags, the queue's memory bound stops all reading.
        QVERIFY2(requestedWhenFirstDone >= 2, qPrintable(QString::number(requestedWhenFirstDone)));
        QCOMPARE(outcome.results.size(), Files);
        for (const FileTaskResult &result : outcome.results) {
            const QString target = result.value(TaskRole::TargetFile).toString();
            // take() below removes a body once it has been compared, so a second result for the
            // same target fails here. Together with the result count of four this proves that each
            // file is reported exactly once.
            QVERIFY2(bodies.contains(target), qPrintable(target));
            // The checksum has to be compared before the file is, because the file comparison
            // takes the body out of the hash.
            QCOMPARE(result.value(TaskRole::Checksum).toByteArray(), sha1(bodies.value(target)));
            QCOMPARE(KarvoTest::readFile(target), bodies.take(target));
            QCOMPARE(server.requests("/" + QFileInfo(target).fileName().toUtf8()).size(), 1);
        }
    }

    // The stalling column says how many files, counted from the first, are served by the broken
    // route; the remaining ones get a healthy one.
    void givesUpOnEndlessStall_data()
    {
        QTest::addColumn<qint64>("stallAfter");
        QTest::addColumn<bool>("honourRange");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("stalling");

        QTest::newRow("no data") << qint64(0) << true << false << 1 << 1;
        // Every request starts the file over and breaks off at the same place.
        QTest::newRow("same bytes again without a range") << qint64(5000) << false << false << 1 << 1;
        // Every resume brings a few bytes more, far too few to finish.
        QTest::newRow("a few bytes, then a reset") << qint64(50) << true << true << 1 << 1;
        QTest::newRow("no data, three files") << qint64(0) << true << false << 3 << 3;
        QTest::newRow("a few bytes, then a reset, three files") << qint64(50) << true << true << 3 << 3;
        // The others arrive; the stalled one still ends the run.
        QTest::newRow("one of three files stalls") << qint64(5000) << false << false << 3 << 1;
    }

    // Checks that the downloader stops retrying a file that never completes. In the rows with 50
    // bytes per answer a resume does gain data, yet 10000 bytes would take 200 answers, so such
    // small gains must not renew the allowance of retries. The number of requests shows whether
    // they did.
    void givesUpOnEndlessStall()
    {
        QFETCH(qint64, stallAfter);
        QFETCH(bool, honourRange);
        QFETCH(bool, reset);
        QFETCH(int, files);
        QFETCH(int, stalling);

        HttpTestServer server;
        // A stall count of 100 only needs to exceed the number of requests the downloader may
        // send; otherwise the route would turn healthy and the run could succeed.
        HttpTestServer::Route stalled = stallingRoute(stallAfter, 100);
        stalled.honourRange = honourRange;
        stalled.resetAfterStall = reset;
        QTemporaryDir dir;
        QList<FileTaskItem> items;
        // With several stalled files it is not fixed which one uses up its retries first, so the
        // error may name any address in this list.
        QStringList stalledUrls;
        for (int file = 0; file < files; ++file) {
            const QString name = QStringLiteral("stuck%1.7z").arg(file);
            server.setRoute("/" + name.toUtf8(), file < stalling ? stalled : stallingRoute(-1, 0));
            items.append(FileTaskItem(server.url(QLatin1Char('/') + name), dir.filePath(name)));
            if (file < stalling)
                stalledUrls.append(items.last().source());
        }
        const Outcome outcome = download(items, 150);

        QCOMPARE(outcome.exceptionType, QStringLiteral("task"));
        // The address between the quotes is captured and looked up in the list. The text after the
        // colon is left open, as it depends on how the connection failed.
        const QRegularExpressionMatch match = QRegularExpression(
            QStringLiteral("^Network error while downloading '([^']*)': ")).match(outcome.error);
        QVERIFY2(match.hasMatch() && stalledUrls.contains(match.captured(1)), qPrintable(outcome.error));
        // This holds even where two of three files arrive, because results() throws and collect()
        // never receives a list.
        QVERIFY(outcome.results.isEmpty());
        // The toolkit may send a request once more by itself when its
        // connection breaks.
        const int downloaderRequests = 1 + Karvo::Downloader::MaxResumesWithoutProgress;
        // A stalled file needs its first request plus the permitted resumes. If the constant were
        // 3, that would be exactly 4 requests, or 4 to 8 in the rows with a reset, where each may
        // be sent twice.
        for (int file = 0; file < files; ++file) {
            const qsizetype requests = server.requests("/stuck" + QByteArray::number(file) + ".7z").size();
            if (file >= stalling) {
                // A healthy file is fetched once; the retries of its stalled neighbour must not
                // cause it to be requested again.
                QCOMPARE(requests, 1);
                continue;
            }
            QVERIFY2(requests >= downloaderRequests && requests <= (reset ? 2 : 1) * downloaderRequests,
                     qPrintable(QString::number(requests)));
        }
    }

    void redirects_data()
    {
        QTest::addColumn<QList<QByteArray>>("chain");
        QTest::addColumn<QString>("error");

        QTest::newRow("chain to data") << QList<QByteArray> { "/r1", "/r2", "/data" } << QString();
        QTest::newRow("loop") << QList<QByteArray> { "/a", "/b", "/a", "/b" }
                              << QStringLiteral("Redirect loop detected for \"%1\".");
    }

    // Each address in the chain redirects to the next one, and the last serves data unless an
    // error is expected. The loop row repeats its addresses only to produce both routes: /a leads
    // to /b and /b back to /a.
    void redirects()
    {
        QFETCH(QList<QByteArray>, chain);
        QFETCH(QString, error);

        HttpTestServer server;
        for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
            HttpTestServer::Route route;
            route.status = 302;
            route.location = chain.at(i + 1);
            route.body = "moved";
            server.setRoute(chain.at(i), route);
        }
        if (error.isEmpty()) {
            HttpTestServer::Route data;
            data.body = "payload";
            server.setRoute(chain.last(), data);
        }

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("file.7z"));
        const Outcome outcome = download({ FileTaskItem(server.url(QString::fromLatin1(chain.first())), target) });

        if (!error.isEmpty()) {
            // The request goes to /a, then to /b, whose answer points back to /a. The error names
            // /b, the address that closed the loop, and not the one first requested.
            QCOMPARE(outcome.error, error.arg(server.url(QStringLiteral("/b"))));
            return;
        }
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results.size(), 1);
        QCOMPARE(KarvoTest::readFile(target), QByteArray("payload"));
        // The item inside the result carries the address the data finally came from, so a request
        // for /r1 is reported with /data as its source.
        QCOMPARE(outcome.results.at(0).value(TaskRole::TaskItem).value<FileTaskItem>().source(),
            server.url(QStringLiteral("/data")));
    }

    // Each row fills one of the two text columns. A text in "error" means the run fails with it; a
    // text in "dropped" means the run succeeds, with a warning and a result that holds the text.
    void boundsAcrossRedirects_data()
    {
        QTest::addColumn<QByteArray>("requested");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("dropped");

        QTest::newRow("catalogue") << QByteArray("/repo/Updates.xml") << QString()
            << QStringLiteral("The file \"%1\" is larger than 256 MiB.");
        QTest::newRow("checksum") << QByteArray("/repo/a.7z.sha1")
            << QStringLiteral("Cannot download \"%1\": the checksum file is larger than 4096 bytes.") << QString();
        QTest::newRow("meta archive") << QByteArray("/repo/A/1.0meta.7z")
            << QStringLiteral("meta data too large") << QString();
    }

    // A bounded download stays bounded when it is redirected to a name that
    // carries no bound: the bound follows the request, and its refusal names
    // the file requested.
    void boundsAcrossRedirects()
    {
        QFETCH(QByteArray, requested);
        QFETCH(QString, error);
        QFETCH(QString, dropped);

        HttpTestServer server;
        HttpTestServer::Route moved;
        moved.status = 302;
        // The new name has neither the catalogue's file name nor a checksum or archive suffix, so
        // a limit looked up again from the redirected address would be lost.
        moved.location = "/stream";
        server.setRoute(requested, moved);
        HttpTestServer::Route endless;
        // This is 4 GiB, far beyond the three limits, so a download that lost its limit would show
        // up in the number of bytes sent.
        endless.generatedSize = qint64(4) << 30;
        server.setRoute("/stream", endless);

        QTemporaryDir dir;
        const QString target = dir.filePath(QFileInfo(QString::fromLatin1(requested)).fileName());
        FileTaskItem item(server.url(QString::fromLatin1(requested)), target);
        // Sets a limit of 1048576 bytes together with the message to fail with. Only the meta
        // archive row keeps it; the others clear it just below, so their limits must come from the
        // downloader.
        item.setValue(TaskRole::SizeBound, QVariant::fromValue(std::make_shared<Karvo::ArchiveSizeBound>(
            qint64(1) << 20, QStringLiteral("meta data too large"))));
        if (!requested.endsWith("meta.7z"))
            item.setValue(TaskRole::SizeBound, QVariant());
        const QString source = item.source();
        if (!dropped.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(dropped.arg(source)));
        const Outcome outcome = download({ item });

        // replace() is used because some of these texts have no place marker: arg() would print a
        // warning for them, while replace() leaves them unchanged.
        QCOMPARE(outcome.error, QString(error).replace(QLatin1String("%1"), source));
        if (!dropped.isEmpty()) {
            QCOMPARE(outcome.results.size(), 1);
            QCOMPARE(outcome.results.first().value(TaskRole::ErrorText).toString(), dropped.arg(source));
        }
        QVERIFY(!QFileInfo::exists(target));
        // The limit here is 512 MiB: the largest bound of 256 MiB plus generous room for data
        // already buffered on its way when the refusal comes.
        QVERIFY2(server.bytesSent("/stream") < qint64(512) << 20, qPrintable(QString::number(server.bytesSent("/stream"))));
    }

    // The first two rows sit on either side of the limit; the long one shows that the cost of a
    // refusal does not grow with the chain.
    void redirectChains_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("followed");

        QTest::newRow("20 redirects") << 20 << true;
        QTest::newRow("21 redirects") << 21 << false;
        QTest::newRow("a chain without end") << 1000 << false;
    }

    // A chain of redirects that never repeats an address is followed a
    // bounded number of times, then fails naming the address requested.
    void redirectChains()
    {
        QFETCH(int, hops);
        QFETCH(bool, followed);

        HttpTestServer server;
        // The first route is /file.7z, which leads to /hop1, then /hop1 leads to /hop2, and so on
        // until the last hop serves the data. With 20 hops that makes 20 redirects and a 21st
        // request that receives the payload.
        for (int i = 0; i < hops; ++i) {
            HttpTestServer::Route route;
            route.status = 302;
            route.location = "/hop" + QByteArray::number(i + 1);
            server.setRoute(i == 0 ? QByteArray("/file.7z") : "/hop" + QByteArray::number(i), route);
        }
        HttpTestServer::Route data;
        data.body = "payload";
        server.setRoute("/hop" + QByteArray::number(hops), data);

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("file.7z"));
        const QString source = server.url(QStringLiteral("/file.7z"));
        const Outcome outcome = download({ FileTaskItem(source, target) });

        if (followed) {
            QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
            QCOMPARE(KarvoTest::readFile(target), QByteArray("payload"));
            return;
        }
        QCOMPARE(outcome.error, QStringLiteral("Cannot download \"%1\": it is redirected more than 20 times.")
                                    .arg(source));
        // The original request and 20 followed redirects make 21 requests. The 21st answer is one
        // more redirect, which is refused without another request, for a chain of 21 and of 1000
        // alike.
        QCOMPARE(server.requests().size(), 21);
        QVERIFY(!QFileInfo::exists(target));
    }

    // A redirect keeps its scheme family and never carries credentials to
    // another origin. The item always holds credentials for the first server.
    void redirectPolicy_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("refused");

        QTest::newRow("to a local file") << "file" << true;
        QTest::newRow("to ftp") << "ftp" << true;
        QTest::newRow("https to http") << "https to http" << true;
        QTest::newRow("to another port") << "other port" << false;
        QTest::newRow("to a new path") << "same origin" << false;
    }

    // Sends a redirect from one server to a place chosen by the row and checks whether it is
    // followed and which credentials travel along. The plain server starts the chain except in the
    // downgrade row, where the TLS server does. The third server differs from the plain one only
    // in its port, which is enough to make it another origin.
    void redirectPolicy()
    {
        QFETCH(QString, kind);
        QFETCH(bool, refused);

        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("local.txt"));
        // The local file really exists, so the refusal cannot be explained by a missing file, and
        // its content can be checked afterwards.
        QVERIFY(KarvoTest::writeFile(local, "local content"));

        HttpTestServer plain;
        HttpTestServer tls(HttpTestServer::Tls);
        HttpTestServer other;
        HttpTestServer &first = kind == QLatin1String("https to http") ? tls : plain;

        // Both plain servers protect the same path with the same credentials. If these were
        // wrongly passed on to the other origin, the download would succeed and the test would
        // notice.
        HttpTestServer::Route secured;
        secured.body = "payload";
        secured.user = "anna";
        secured.password = "s3cret";
        plain.setRoute("/secure", secured);
        other.setRoute("/secure", secured);

        QString location;
        if (kind == QLatin1String("file"))
            location = QUrl::fromLocalFile(local).toString();
        else if (kind == QLatin1String("ftp"))
            location = QStringLiteral("ftp://127.0.0.1:%1/secure").arg(other.port());
        else if (kind == QLatin1String("https to http"))
            location = plain.url(QStringLiteral("/secure"));
        else if (kind == QLatin1String("other port"))
            location = other.url(QStringLiteral("/secure"));
        else
            location = QStringLiteral("/secure");
        HttpTestServer::Route moved;
        moved.status = 302;
        moved.location = location.toUtf8();
        moved.body = "moved";
        first.setRoute("/start", moved);

        QString source = first.url(QStringLiteral("/start"));
        // Puts a user name and password into the address in front of the host, in addition to
        // those stored in the item. Both routes by which credentials could travel or end up in a
        // message are covered this way.
        source.insert(source.indexOf(QLatin1String("127.0.0.1")), QLatin1String("anna:s3cret@"));
        const QString target = dir.filePath(QStringLiteral("file.7z"));
        const Outcome outcome = download({ itemWithCredentials(source, target,
            QStringLiteral("anna"), QStringLiteral("s3cret")) });

        QVERIFY2(!outcome.error.contains(QLatin1String("s3cret")), qPrintable(outcome.error));
        if (refused) {
            QCOMPARE(outcome.exceptionType, QStringLiteral("task"));
            // Resolves the location against the starting address, since the error shows a full
            // target. An absolute location, as in the refused rows, comes out unchanged.
            const QString resolved = QUrl(first.url(QStringLiteral("/start"))).resolved(QUrl(location)).toString();
            // The expected text uses the starting address without its user information, so the
            // message must have been stripped of it.
            QCOMPARE(outcome.error, QStringLiteral("Redirect from \"%1\" to \"%2\" refused.")
                .arg(first.url(QStringLiteral("/start")), resolved));
            QVERIFY(!QFileInfo::exists(target));
            // Refusing has to happen before any contact. The downgrade row points to the plain
            // server and the FTP row to the port of the other one, so an attempt would be recorded
            // there.
            QVERIFY(plain.requests("/secure").isEmpty());
            QVERIFY(other.requests().isEmpty());
            QCOMPARE(KarvoTest::readFile(local), QByteArray("local content"));
            return;
        }

        if (kind == QLatin1String("other port")) {
            // The other origin asks for credentials and gets none, so the run ends by requesting
            // them, although the item holds a pair that this server would have accepted.
            QCOMPARE(outcome.exceptionType, QStringLiteral("authentication"));
            QCOMPARE(outcome.error, QStringLiteral("tolvane at 127.0.0.1"));
            const QList<HttpTestServer::Request> requests = other.requests("/secure");
            QCOMPARE(requests.size(), 1);
            QVERIFY(!requests.at(0).headers.contains("authorization"));
            QVERIFY(!QFileInfo::exists(target));
            return;
        }
        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        // Within the same origin the stored credentials are used. The last request is examined
        // because an earlier one may have gone out without the header and been challenged.
        QCOMPARE(plain.requests("/secure").last().headers.value("authorization"),
            "Basic " + QByteArray("anna:s3cret").toBase64());
        QCOMPARE(KarvoTest::readFile(target), QByteArray("payload"));
    }

    void withoutUserInfo_data()
    {
        addUserInfoCases();
    }

    // Checks the plain text function alone, with no server involved. The shared case list supplies
    // both the input and the expected text.
    void withoutUserInfo()
    {
        QFETCH(QString, text);
        QFETCH(QString, withoutUserInfo);

        QCOMPARE(Karvo::Downloader::withoutUserInfo(text), withoutUserInfo);
    }

    // Lost connectivity pauses the run, but the stall deadline still ends it
    // when the network never returns.
    void pausedDownloadKeepsItsDeadline()
    {
        // Builds the downloader directly, because the test has to act in the middle of a run. The
        // promise is declared before the downloader and is therefore destroyed after it.
        HttpTestServer server;
        const HttpTestServer::Route route = stallingRoute(100, 100);
        server.setRoute("/paused.7z", route);

        QTemporaryDir dir;
        const QString url = server.url(QStringLiteral("/paused.7z"));
        QPromise<FileTaskResult> promise;
        QFuture<FileTaskResult> future = promise.future();
        Karvo::Downloader downloader;
        downloader.setDownloadDeadline(500);
        QSignalSpy finished(&downloader, &Karvo::Downloader::finished);
        QSignalSpy disconnected(&downloader, &Karvo::Downloader::networkDisconnected);
        downloader.download(promise, { FileTaskItem(url, dir.filePath(QStringLiteral("paused.7z"))) },
            nullptr, false);
        // Waits until the request has reached the server, so that the pause hits a transfer
        // already under way and not one still being set up.
        QTRY_VERIFY(!server.requests("/paused.7z").isEmpty());

        QElapsedTimer timer;
        timer.start();
        // Calls the slot by name, as if the system had reported a lost network. The downloader
        // lives on this thread, so the call is direct and its signal has already been counted by
        // the next check. The call returns false if no slot matches the name and argument type.
        QVERIFY(QMetaObject::invokeMethod(&downloader, "onReachabilityChanged",
            Q_ARG(QNetworkInformation::Reachability, QNetworkInformation::Reachability::Disconnected)));
        QCOMPARE(disconnected.count(), 1);
        QVERIFY(finished.wait(3000));
        // The deadline is 500 ms, so ending within 1000 ms leaves room for only one of them.
        // Retrying while paused would take longer and would also show up as further requests.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        // The run ended because of the deadline, not because the connection came back, so the
        // downloader still counts as paused.
        QVERIFY(downloader.isDownloadPaused());
        QCOMPARE(server.requests("/paused.7z").size(), 1);

        const Outcome outcome = collect(future);
        QCOMPARE(outcome.exceptionType, QStringLiteral("task"));
        QCOMPARE(outcome.error, QStringLiteral("Network error while downloading '%1': No data received.").arg(url));
    }

    // The request count shows how the credentials are used: a first request without them is
    // challenged, and a second one carries them. Refused credentials also stop at 2, so the same
    // wrong pair is not tried again.
    void authentication_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("requestCount");
        QTest::addColumn<QString>("error");

        QTest::newRow("stored credentials") << QStringLiteral("anna") << QStringLiteral("s3cret") << 2 << QString();
        QTest::newRow("refused credentials") << QStringLiteral("anna") << QStringLiteral("wrong") << 2
                                             << QStringLiteral("tolvane at 127.0.0.1");
        QTest::newRow("no credentials") << QString() << QString() << 1 << QStringLiteral("tolvane at 127.0.0.1");
    }

    void authentication()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, requestCount);
        QFETCH(QString, error);

        HttpTestServer server;
        HttpTestServer::Route route;
        route.body = "secret data";
        route.user = "anna";
        route.password = "s3cret";
        server.setRoute("/secure.7z", route);

        QTemporaryDir dir;
        const Outcome outcome = download({ itemWithCredentials(server.url(QStringLiteral("/secure.7z")),
            dir.filePath(QStringLiteral("secure.7z")), user, password) });

        const QList<HttpTestServer::Request> requests = server.requests("/secure.7z");
        QCOMPARE(requests.size(), requestCount);
        // Even with stored credentials the first request goes out bare; they are sent only after
        // the server has asked.
        QVERIFY(!requests.at(0).headers.contains("authorization"));
        QCOMPARE(outcome.error, error);
        if (error.isEmpty()) {
            QCOMPARE(KarvoTest::readFile(dir.filePath(QStringLiteral("secure.7z"))), route.body);
            return;
        }
        QCOMPARE(outcome.exceptionType, QStringLiteral("authentication"));
        // The exception must say that the server asked, not a proxy. Proxy is also what an
        // untouched Outcome holds, so this check cannot pass by accident.
        QCOMPARE(outcome.authentication.type(), Karvo::AuthenticationRequiredException::Server);
        // The exception carries the item back with an authenticator that names the realm, so the
        // caller can tell what the credentials are for.
        const QAuthenticator asked = outcome.authentication.taskItem().value(TaskRole::Authenticator)
            .value<QAuthenticator>();
        QCOMPARE(asked.realm(), QStringLiteral("tolvane"));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("secure.7z"))));
    }

    // An empty exception type means the error is tolerated and the run succeeds. A page size of 0
    // leaves the path without a route.
    void networkErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exceptionType");
        QTest::addColumn<int>("errorPageSize");

        QTest::newRow("missing archive") << QStringLiteral("/missing.7z") << QStringLiteral("task") << 0;
        QTest::newRow("missing meta archive") << QStringLiteral("/repo/A_META.7z") << QStringLiteral("meta") << 0;
        QTest::newRow("missing catalogue is tolerated") << QStringLiteral("/repo/updates.xml") << QString() << 0;
        QTest::newRow("missing catalogue with a query is tolerated") << QStringLiteral("/repo/Updates.xml?a=1&7")
                                                                    << QString() << 0;
        // The catalogue's name appears here only inside a directory name. Tolerance has to depend
        // on the file name itself, or a missing package archive would pass unnoticed.
        QTest::newRow("missing archive of a package named like the catalogue")
            << QStringLiteral("/repo/org.updates.xmltool/1.0.0data.7z") << QStringLiteral("task") << 0;
        // More than a reply holds before it waits for its reader.
        QTest::newRow("large error page") << QStringLiteral("/gone.7z") << QStringLiteral("task")
                                          << 12 * 1024 * 1024;
    }

    // The target already has content before the run, which makes it visible if a failed download
    // opens or truncates it. The address carries user information, so the messages can be checked
    // for it as well.
    void networkErrors()
    {
        QFETCH(QString, path);
        QFETCH(QString, exceptionType);
        QFETCH(int, errorPageSize);

        HttpTestServer server;
        if (errorPageSize > 0) {
            HttpTestServer::Route gone;
            gone.status = 404;
            gone.body = QByteArray(errorPageSize, 'x');
            server.setRoute(path.toLatin1(), gone);
        }
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("kept"));
        QVERIFY(KarvoTest::writeFile(target, "previous content"));
        QString source = server.url(path);
        source.insert(source.indexOf(QLatin1String("127.0.0.1")), QLatin1String("anna:s3cret@"));

        if (exceptionType.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\"Network error while downloading")));
        const Outcome outcome = download({ FileTaskItem(source, target) });

        QCOMPARE(outcome.exceptionType, exceptionType);
        // The error page never replaces what the target held.
        QCOMPARE(KarvoTest::readFile(target), QByteArray("previous content"));
        // A tolerated catalogue gives a result without a file that says why.
        QString error = outcome.error;
        // A tolerated failure leaves its text in the single result, while other failures leave it
        // in the exception. Taking it from the right place lets both kinds share the checks on the
        // wording below.
        if (exceptionType.isEmpty()) {
            QCOMPARE(outcome.results.size(), 1);
            QCOMPARE(outcome.results.first().value(TaskRole::TargetFile).toString(), QString());
            error = outcome.results.first().value(TaskRole::ErrorText).toString();
        } else {
            QVERIFY(outcome.results.isEmpty());
        }
        // The expected address is the one without user information, although the item was given
        // the longer form.
        QVERIFY2(error.startsWith(QStringLiteral("Network error while downloading '%1': ")
            .arg(server.url(path))), qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("s3cret")), qPrintable(error));
    }

    // For a checksum companion the downloaded text itself ends up in the item's Checksum, while
    // its bytes are not hashed: the result then holds the digest of empty input. In the other rows
    // the item's Checksum stays empty and the digest covers the body.
    void targets_data()
    {
        QTest::addColumn<QString>("targetName");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("itemChecksum");
        QTest::addColumn<QByteArray>("hashedData");

        const QByteArray hex("a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("archive") << QStringLiteral("a.7z") << QByteArray("abc") << QByteArray() << QByteArray("abc");
        QTest::newRow("companion") << QStringLiteral("a.7z.sha1") << hex << hex << QByteArray();
        QTest::newRow("empty body") << QStringLiteral("empty.7z") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("no target") << QString() << QByteArray("abc") << QByteArray() << QByteArray("abc");
    }

    void targets()
    {
        QFETCH(QString, targetName);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, itemChecksum);
        QFETCH(QByteArray, hashedData);

        HttpTestServer server;
        HttpTestServer::Route route;
        route.body = body;
        server.setRoute("/file", route);

        QTemporaryDir dir;
        // An empty target leaves the choice of file to the downloader, and the path has to be
        // learned from the result.
        const QString target = targetName.isEmpty() ? QString() : dir.filePath(targetName);
        const Outcome outcome = download({ FileTaskItem(server.url(QStringLiteral("/file")), target) });

        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results.size(), 1);
        const FileTaskResult &result = outcome.results.at(0);
        const QString written = result.value(TaskRole::TargetFile).toString();
        if (!target.isEmpty())
            QCOMPARE(written, target);
        QVERIFY2(QFileInfo(written).isFile(), qPrintable(written));
        QCOMPARE(KarvoTest::readFile(written), body);
        QCOMPARE(result.value(TaskRole::Checksum).toByteArray(), sha1(hashedData));
        QCOMPARE(result.value(TaskRole::TaskItem).value<FileTaskItem>().value(TaskRole::Checksum).toByteArray(),
            itemChecksum);
        // A file chosen by the downloader may lie outside the temporary directory, which would not
        // clean it up, so it is removed here.
        if (target.isEmpty())
            QFile::remove(written);
    }

    void writeFailures_data()
    {
        QTest::addColumn<bool>("directory");
        QTest::addColumn<QString>("error");

        QTest::newRow("target is a directory") << true
                                               << QStringLiteral("Target file \"%1\" already exists but is not a file.");
        QTest::newRow("file size limit reached") << false << QStringLiteral("Writing to file \"%1\" failed: ");
    }

    // Provokes two failures: a directory that stands where the file should go, and a write that
    // fails halfway. The second uses a size limit of 50000 bytes against a body of 100000, so the
    // transfer itself starts normally.
    void writeFailures()
    {
        QFETCH(bool, directory);
        QFETCH(QString, error);

        HttpTestServer server;
        HttpTestServer::Route route;
        route.body = randomBytes(100000);
        server.setRoute("/file.7z", route);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("file.7z"));
        if (directory)
            QVERIFY(QDir().mkdir(target));

        // Writes past 50000 bytes fail with EFBIG instead of raising SIGXFSZ.
        rlimit previous {};
        // The limit applies to the whole process, so the old value is saved first. Only the soft
        // limit is lowered; the hard limit stays, which is what allows the old value to be
        // restored without special rights.
        getrlimit(RLIMIT_FSIZE, &previous);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = previous;
        limited.rlim_cur = 50000;
        if (!directory)
            setrlimit(RLIMIT_FSIZE, &limited);
        const Outcome outcome = download({ FileTaskItem(server.url(QStringLiteral("/file.7z")), target) });
        // Limit and signal handler are restored before the first check. A failing check returns at
        // once, and later tests would then be unable to write larger files.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, oldHandler);

        QCOMPARE(outcome.exceptionType, QStringLiteral("task"));
        // Only the beginning is compared, since the system's own description of a failed write
        // follows it.
        QVERIFY2(outcome.error.startsWith(error.arg(QDir::toNativeSeparators(target))), qPrintable(outcome.error));
        QVERIFY(outcome.results.isEmpty());
    }

    // The last column limits how much the server may get rid of. An announced length can be
    // refused from the headers alone, so 64 MiB is ample; without one, 256 MiB must arrive first,
    // so 512 MiB is allowed. The local file has no server, and its 0 is not used.
    void oversizedCatalogue_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<qint64>("maxSent");

        // What the network and the reply hold besides comes on top; without a
        // refusal the server would send without end.
        const qint64 mib = 1024 * 1024;
        QTest::newRow("announced beyond 256 MiB") << QStringLiteral("announced") << 64 * mib;
        QTest::newRow("sent beyond 256 MiB without a length") << QStringLiteral("streamed") << 512 * mib;
        QTest::newRow("local file beyond 256 MiB") << QStringLiteral("file") << qint64(0);
    }

    // A catalogue is read whole later on: its download stops as soon as it
    // is known to be larger than what is read, and leaves nothing behind.
    void oversizedCatalogue()
    {
        QFETCH(QString, source);
        QFETCH(qint64, maxSent);

        // Answers one request with endless data, announced as 300 MiB or not
        // at all, and prints how much it could send.
        static const char script[] = R"(
import socket, sys
announced = int(sys.argv[1])
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
connection, _ = server.accept()
connection.recv(65536)
head = b'HTTP/1.1 200 OK\r\nConnection: close\r\n'
if announced >= 0:
    head += b'Content-Length: %d\r\n' % announced
connection.sendall(head + b'\r\n')
block, sent = b'<' * 65536, 0
try:
    while announced < 0 or sent < announced:
        connection.sendall(block)
        sent += len(block)
except OSError:
    pass
print(sent, flush=True)
)";
        QTemporaryDir dir;
        QString url;
        QProcess server;
        if (source == QLatin1String("file")) {
            const QString local = dir.filePath(QStringLiteral("repo/Updates.xml"));
            QVERIFY(KarvoTest::writeFile(local, "<Updates>"));
            // Grows the nine bytes just written to 314572800, which is beyond the limit of
            // 268435456, without having to write out that much data.
            QVERIFY(QFile::resize(local, 300 * 1024 * 1024));
            url = QUrl::fromLocalFile(local).toString();
        } else {
            // Passes the length to announce, or -1 for an answer without one. The test needs a
            // python3 that can be found on the search path.
            server.start(QStringLiteral("python3"), { QStringLiteral("-c"), QString::fromLatin1(script),
                QString::number(source == QLatin1String("announced") ? 300 * 1024 * 1024 : -1) });
            // The script lets the system pick a port and prints it once it is listening, so as
            // soon as this line can be read the server accepts connections.
            QVERIFY(server.waitForReadyRead(10000));
            url = QStringLiteral("http://127.0.0.1:%1/repo/Updates.xml")
                      .arg(QString::fromLatin1(server.readLine().trimmed()));
        }
        const QString target = dir.filePath(QStringLiteral("Updates.xml"));

        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("The file \"%1\" is larger than 256 MiB.")
                                                         .arg(url)));
        const Outcome outcome = download({ FileTaskItem(url, target) });

        QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
        QCOMPARE(outcome.results.size(), 1);
        QCOMPARE(outcome.results.first().value(TaskRole::ErrorText).toString(),
            QStringLiteral("The file \"%1\" is larger than 256 MiB.").arg(url));
        QVERIFY(!QFileInfo::exists(target));
        if (source == QLatin1String("file"))
            return;
        // The script ends when its connection breaks or when it has sent all it announced, and
        // only then prints its count. Reading before that could return nothing.
        QVERIFY(server.waitForFinished(30000));
        const qint64 sent = server.readAll().trimmed().toLongLong();
        // Text that is not a number converts to 0, so demanding a positive count also catches a
        // script that failed before reporting.
        QVERIFY2(sent > 0 && sent <= maxSent, qPrintable(QString::number(sent)));
    }

    // Puts an address with an unclosed bracket between two valid ones. The run has to end at the
    // broken entry with the third never requested, and the message must show the address without
    // its user information. What happens to the first file is left open.
    void invalidSourceStopsTheList()
    {
        HttpTestServer server;
        HttpTestServer::Route route;
        route.body = "one";
        server.setRoute("/one", route);
        server.setRoute("/three", route);

        QTemporaryDir dir;
        const Outcome outcome = download({ FileTaskItem(server.url(QStringLiteral("/one")), dir.filePath(QStringLiteral("1"))),
            FileTaskItem(QStringLiteral("http://anna:s3cret@[::1"), dir.filePath(QStringLiteral("2"))),
            FileTaskItem(server.url(QStringLiteral("/three")), dir.filePath(QStringLiteral("3"))) });

        QVERIFY2(outcome.error.startsWith(QLatin1String("Invalid source URL \"http://[::1\": ")),
            qPrintable(outcome.error));
        QVERIFY(!outcome.error.contains(QLatin1String("s3cret")));
        QVERIFY(server.requests("/three").isEmpty());
    }

    // Gives one item no credentials and the other a wrong pair, then sets a correct pair on the
    // task. The headers show who wins: the task's pair serves the item without its own, while the
    // item's wrong pair is kept and ends the run.
    void taskCarriesItsAuthenticator()
    {
        // Two servers, so that no credentials cached for one reach the other.
        HttpTestServer shared;
        HttpTestServer own;
        HttpTestServer::Route route;
        route.body = "data";
        route.user = "anna";
        route.password = "s3cret";
        shared.setRoute("/a.7z", route);
        own.setRoute("/b.7z", route);

        QTemporaryDir dir;
        Karvo::DownloadFileTask task({ FileTaskItem(shared.url(QStringLiteral("/a.7z")), dir.filePath(QStringLiteral("a"))),
            itemWithCredentials(own.url(QStringLiteral("/b.7z")), dir.filePath(QStringLiteral("b")),
                QStringLiteral("anna"), QStringLiteral("wrong")) });
        QAuthenticator authenticator;
        authenticator.setUser(QStringLiteral("anna"));
        authenticator.setPassword(QStringLiteral("s3cret"));
        task.setAuthenticator(authenticator);
        task.setProgressValueInBytes(true);
        QSignalSpy progress(&task, &Karvo::DownloadFileTask::progressChanged);

        QPromise<FileTaskResult> promise;
        QFuture<FileTaskResult> future = promise.future();
        // join() blocks this thread, so the task and the servers have to complete their exchange
        // without its event loop.
        std::thread(&Karvo::DownloadFileTask::doTask, &task, std::ref(promise)).join();
        const Outcome outcome = collect(future);

        QCOMPARE(outcome.error, QStringLiteral("tolvane at 127.0.0.1"));
        QCOMPARE(shared.requests("/a.7z").last().headers.value("authorization"),
            "Basic " + QByteArray("anna:s3cret").toBase64());
        // If the task's pair had replaced the item's, this header would differ and the run would
        // have succeeded.
        QCOMPARE(own.requests("/b.7z").last().headers.value("authorization"),
            "Basic " + QByteArray("anna:wrong").toBase64());
        QTRY_VERIFY(progress.count() > 0);
    }

    // More items than requests run at once, one tolerated missing catalogue
    // among them: every other item arrives whole, and the byte progress
    // still counts the files that finished long before.
    void longList()
    {
        HttpTestServer server;
        QTemporaryDir dir;
        QList<FileTaskItem> items;
        QHash<QString, QByteArray> expected;
        quint64 totalBytes = 0;
        // Three times the number of parallel downloads forces waiting items to move up as others
        // finish. The missing catalogue sits inside the first group, so a tolerated failure also
        // has to free its place.
        for (int i = 0; i < 3 * Karvo::Downloader::MaxActiveDownloads; ++i) {
            const QString name = QStringLiteral("/%1.7z").arg(i);
            if (i == Karvo::Downloader::MaxActiveDownloads / 2) {
                items.append(FileTaskItem(server.url(QStringLiteral("/repo/Updates.xml")),
                                          dir.filePath(QStringLiteral("Updates.xml"))));
                continue;
            }
            HttpTestServer::Route route;
            // Bodies of equal size would be identical here, because the generator's seed is fixed.
            // Adding the index gives each file its own length and thereby its own content.
            route.body = randomBytes(1000 + i);
            server.setRoute(name.toUtf8(), route);
            const QString target = dir.filePath(name.mid(1));
            items.append(FileTaskItem(server.url(name), target));
            expected.insert(target, route.body);
            totalBytes += quint64(route.body.size());
        }

        Karvo::DownloadFileTask task(items);
        task.setProgressValueInBytes(true);
        QSignalSpy progress(&task, &Karvo::DownloadFileTask::progressChanged);
        QPromise<FileTaskResult> promise;
        QFuture<FileTaskResult> future = promise.future();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\"Network error while downloading")));
        std::thread(&Karvo::DownloadFileTask::doTask, &task, std::ref(promise)).join();
        const Outcome outcome = collect(future);

        QCOMPARE(outcome.error, QString());
        // The extra result belongs to the tolerated catalogue, which is reported without a target
        // file and skipped in the loop below.
        QCOMPARE(outcome.results.size(), expected.size() + 1);
        for (const FileTaskResult &result : outcome.results) {
            const QString target = result.value(TaskRole::TargetFile).toString();
            if (target.isEmpty())
                continue;
            QVERIFY2(expected.contains(target), qPrintable(target));
            // Taking the body out after comparing it means that a target reported twice fails the
            // check above.
            QCOMPARE(KarvoTest::readFile(target), expected.take(target));
        }
        // The progress signals cross to this thread as queued events.
        QTRY_VERIFY(!progress.isEmpty());
        // The last value must equal the sum of the body sizes. It would fall short if finished
        // files dropped out of the total.
        QCOMPARE(progress.last().first().toULongLong(), totalBytes);
    }

    void cancelEndsTheRun_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("temporary");

        QTest::newRow("one file") << 1 << false;
        QTest::newRow("three files") << 3 << false;
        // Nobody else knows the names of files the run chose itself.
        QTest::newRow("files without a target") << 2 << true;
    }

    // Starts a run that cannot finish soon, cancels it from outside and checks that the task
    // returns promptly. Each route stalls after 100 of 10000 bytes, so the transfers are still
    // open at that moment.
    void cancelEndsTheRun()
    {
        QFETCH(int, files);
        QFETCH(bool, temporary);

        HttpTestServer server;
        QTemporaryDir dir;
        const QByteArray oldTemp = qgetenv("TMPDIR");
        // Points temporary files at the test's own directory, so that files whose names the run
        // picks itself can be counted and checked for removal.
        qputenv("TMPDIR", QFile::encodeName(dir.path()));
        // The guard restores the variable on each way out, including the early return of a failed
        // check, since the environment is shared by the whole process.
        const auto restoreTemp = qScopeGuard([&oldTemp] { qputenv("TMPDIR", oldTemp); });
        QList<FileTaskItem> items;
        for (int file = 0; file < files; ++file) {
            const QString name = QStringLiteral("slow%1.7z").arg(file);
            server.setRoute("/" + name.toUtf8(), stallingRoute(100, 1));
            items.append(FileTaskItem(server.url(QLatin1Char('/') + name),
                temporary ? QString() : dir.filePath(name)));
        }
        Karvo::DownloadFileTask task(items);
        QSignalSpy progress(&task, &Karvo::DownloadFileTask::progressChanged);
        QPromise<FileTaskResult> promise;
        QFuture<FileTaskResult> future = promise.future();
        std::thread thread(&Karvo::DownloadFileTask::doTask, &task, std::ref(promise));
        // Waiting for the requests, and then for the files, makes sure the cancel meets transfers
        // that have begun and not a run that is still starting.
        QTRY_COMPARE(server.requests().size(), files);
        QVERIFY(!task.progressValueInBytes());
        // Every file has its first bytes.
        QTRY_COMPARE(QDir(dir.path()).entryList(QDir::Files).size(), files);

        QElapsedTimer timer;
        timer.start();
        // Cancelling only marks the future; the task has to notice that and leave doTask() before
        // join() can return. The time measured covers both.
        future.cancel();
        thread.join();
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(future.isCanceled());
        // Byte counting is off and no file was completed, so the few bytes that arrived must not
        // have been reported as progress.
        QCOMPARE(progress.count(), 0);
        // Only files the run named itself have to be gone. What is left of files with a given
        // target is not checked here.
        if (temporary)
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }
};

// Registers the class with the shared test registry. The generated file is included after it
// because a class with Q_OBJECT defined in a source file needs its meta-object code in the same
// unit.
KARVO_TEST(TstDownloader)
#include "tst_downloader.moc"
