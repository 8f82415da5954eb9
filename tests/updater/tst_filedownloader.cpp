#include "testregistry.h"
#include "consoleredirect.h"
#include "embeddedconfig.h"
#include "testcore.h"
#include "fixturefiles.h"
#include "httptestserver.h"
#include "testproxyfactory.h"

#include <common/binarycontent.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <metadata/packagemanagerproxyfactory.h>
#include <updater/filedownloaderfactory.h>
#include <updater/httpdownloader.h>
#include <updater/localfiledownloader.h>

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Karvo::FileTaskItem;
using KarvoTest::HttpTestServer;
using ZvUpdater::FileDownloader;
namespace TaskRole = Karvo::TaskRole;

namespace {

// toHex() gives lower-case digits with no line end, the exact form a companion must have to pass
// verification; see verificationFails_data().
QByteArray hexSha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

// Serves a file and its companion; the companion holds the given text, or
// the file's SHA-1 when none is given.
void serve(HttpTestServer &server, const QByteArray &path, const QByteArray &body,
    const QByteArray &companion = QByteArray())
{
    HttpTestServer::Route file;
    file.body = body;
    server.setRoute(path, file);
    HttpTestServer::Route sha1;
    // The test is for null, not for empty: a companion of QByteArray("") would be served as an
    // empty body instead of being replaced by the real digest.
    sha1.body = companion.isNull() ? hexSha1(body) : companion;
    server.setRoute(path + ".sha1", sha1);
}

// The item the archive job adds: companion source and target.
FileTaskItem companionItem(const QString &source, const QString &target)
{
    // Only the target gets the suffix here, so callers pass a source that already ends in ".sha1"
    // and a target that does not. For example, "/f.7z.sha1" and "/tmp/f.7z" give an item that
    // writes to "/tmp/f.7z.sha1".
    return FileTaskItem(source, target + QLatin1String(".sha1"));
}

// Records the downloader's signals from construction on. Create it after the downloader but before
// download(), because a QSignalSpy misses whatever was emitted before it existed.
struct Spies
{
    explicit Spies(FileDownloader *downloader)
        : completed(downloader, &FileDownloader::downloadCompleted)
        , aborted(downloader, &FileDownloader::downloadAborted)
        , registered(downloader, &FileDownloader::registerFile)
        , sha1Finished(downloader, &FileDownloader::sha1DownloadFinished)
        , retried(downloader, &FileDownloader::retryFileDownload)
    {
    }

    // Counts either outcome as the end, so a wait on it stops at once on an unexpected abort
    // instead of running into its time-out. The caller has to check afterwards which of the two it
    // was.
    bool ended() const { return completed.count() + aborted.count() > 0; }

    QSignalSpy completed;
    QSignalSpy aborted;
    QSignalSpy registered;
    QSignalSpy sha1Finished;
    QSignalSpy retried;
};

// Puts an environment variable back when the scope ends. The work is in the destructor because a
// failing QCOMPARE or QVERIFY returns from the test early, and a changed variable would then leak
// into later tests.
class EnvironmentGuard
{
public:
    explicit EnvironmentGuard(const char *name)
        : m_name(name)
        , m_set(qEnvironmentVariableIsSet(name))
        , m_value(qgetenv(name))
    {
    }
    ~EnvironmentGuard()
    {
        if (m_set)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the string literals used here
    // do.
    const char *m_name;
    // Kept apart from the value so that a variable that was unset is removed again rather than
    // left behind as an empty one.
    bool m_set;
    QByteArray m_value;
};

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus "_data", so the
// servers, directories and downloaders declared inside a test are new for every row.
class TstFileDownloader : public QObject
{
    Q_OBJECT

private slots:
    void chunkSize_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QList<int>>("chunks");

        // The split expected when the variable gives no usable size: chunks of 100, so 250 items
        // come out as 100, 100 and a remainder of 50.
        const QList<int> hundreds { 100, 100, 50 };
        QTest::newRow("unset") << QByteArray() << hundreds;
        QTest::newRow("empty") << QByteArray("") << hundreds;
        QTest::newRow("zero") << QByteArray("0") << hundreds;
        QTest::newRow("negative") << QByteArray("-1") << hundreds;
        QTest::newRow("text") << QByteArray("ten") << hundreds;
        // Does not fit in a 32-bit int, so it has to end in the default as well, not in a
        // truncated number.
        QTest::newRow("too large") << QByteArray("99999999999") << hundreds;
        // Parentheses make a list of 250 ones, one chunk per item; the braces in the next row make
        // a list with the single entry 250.
        QTest::newRow("one") << QByteArray("1") << QList<int>(250, 1);
        QTest::newRow("all at once") << QByteArray("250") << QList<int> { 250 };
    }

    void chunkSize()
    {
        QFETCH(QByteArray, value);
        QFETCH(QList<int>, chunks);

        EnvironmentGuard guard("QVR_DOWNLOAD_SIZE");
        // A null value stands for the "unset" row; QByteArray("") is not null and so takes the
        // other branch.
        if (value.isNull())
            qunsetenv("QVR_DOWNLOAD_SIZE");
        else
            qputenv("QVR_DOWNLOAD_SIZE", value);

        // Created after the variable is set, so the value is in place from the constructor on.
        ZvUpdater::HttpDownloader downloader;
        QList<FileTaskItem> items;
        for (int i = 0; i < 250; ++i)
            items.append(FileTaskItem(QString::number(i)));
        downloader.addFileItems(items);

        QList<int> sizes;
        QList<FileTaskItem> taken;
        // Each call hands out the next part of the queue and an empty list marks its end. Calling
        // in both the initialiser and the step keeps that empty list out of the sizes.
        for (QList<FileTaskItem> chunk = downloader.fileItemsInChunks(); !chunk.isEmpty();
             chunk = downloader.fileItemsInChunks()) {
            sizes.append(int(chunk.size()));
            taken += chunk;
        }
        QCOMPARE(sizes, chunks);
        // The item taken last must also be the one added last, which shows that chunking keeps the
        // order of the queue.
        QCOMPARE(taken.last().source(), QStringLiteral("249"));
    }

    void downloadsManyFiles_data()
    {
        QTest::addColumn<QString>("scheme");

        QTest::newRow("http") << QStringLiteral("http");
        QTest::newRow("file") << QStringLiteral("file");
    }

    // Downloads 250 archives, more than two default chunks of 100, so the downloader has to carry
    // on from chunk to chunk and still report one overall end. Both schemes must give the same
    // result.
    void downloadsManyFiles()
    {
        QFETCH(QString, scheme);

        EnvironmentGuard guard("QVR_DOWNLOAD_SIZE");
        // Makes the default chunk size apply even when the caller's environment sets another.
        qunsetenv("QVR_DOWNLOAD_SIZE");
        HttpTestServer server;
        QTemporaryDir source;
        QTemporaryDir target;
        std::unique_ptr<FileDownloader> downloader;
        if (scheme == QLatin1String("http"))
            downloader = std::make_unique<ZvUpdater::HttpDownloader>();
        else
            downloader = std::make_unique<ZvUpdater::LocalFileDownloader>();

        quint64 total = 0;
        for (int i = 0; i < 250; ++i) {
            const QByteArray name = "/" + QByteArray::number(i) + ".7z";
            // Gives each archive its own length and a letter that cycles through the alphabet, so
            // mixed-up or cut files show. The lengths 1 to 250 add up to 31375 bytes.
            const QByteArray body = QByteArray(i + 1, char('a' + i % 26));
            total += quint64(body.size());
            QString from;
            if (scheme == QLatin1String("http")) {
                serve(server, name, body);
                from = server.url(QString::fromLatin1(name + ".sha1"));
            } else {
                // mid(1) drops the leading slash that the server path needs, so "/7.7z" becomes
                // "7.7z" inside the directory.
                from = source.filePath(QString::fromLatin1(name.mid(1)));
                QVERIFY(KarvoTest::writeFile(from, body));
                QVERIFY(KarvoTest::writeFile(from + QLatin1String(".sha1"), hexSha1(body)));
                // Added only after both files are written, since until here the variable names the
                // archive itself.
                from += QLatin1String(".sha1");
            }
            downloader->addFileItem(companionItem(from, target.filePath(QString::fromLatin1(name.mid(1)))));
        }
        Spies spies(downloader.get());

        downloader->download(FileDownloader::Sha1);
        QTRY_VERIFY_WITH_TIMEOUT(spies.ended(), 60000);

        QCOMPARE(spies.aborted.count(), 0);
        QCOMPARE(spies.completed.count(), 1);
        QCOMPARE(spies.completed.at(0).at(0).toString(), scheme);
        // Once for the whole download, not once per chunk.
        QCOMPARE(spies.sha1Finished.count(), 1);
        QCOMPARE(spies.registered.count(), 250);
        QVERIFY(downloader->dataDownloded());
        // The total covers the archives only; the companions, 40 bytes each, are not counted.
        QCOMPARE(downloader->bytesReceived(), total);
        // What gets registered is the archive, so the ".sha1" that companionItem() added to the
        // target must be gone again.
        const FileTaskItem last = spies.registered.last().at(0).value<FileTaskItem>();
        QVERIFY(!last.value(TaskRole::TargetFile).toString().endsWith(QLatin1String(".sha1")));
        // File 249 has 250 bytes, and 249 % 26 is 15, which is the letter 'p'.
        QCOMPARE(KarvoTest::readFile(target.filePath(QStringLiteral("249.7z"))), QByteArray(250, 'p'));
    }

    // Both rows hold the right digest of the served body in a different form. They must fail,
    // because the comparison is exact: neither case nor trailing white space is ignored.
    void verificationFails_data()
    {
        QTest::addColumn<QByteArray>("companion");

        const QByteArray body("archive");
        QTest::newRow("upper case") << hexSha1(body).toUpper();
        QTest::newRow("line break") << hexSha1(body) + '\n';
    }

    // The companion stays wrong, so the downloader uses up its attempts: three tries, hence two
    // retries, and then an abort with nothing registered.
    void verificationFails()
    {
        QFETCH(QByteArray, companion);

        HttpTestServer server;
        serve(server, "/f.7z", "archive", companion);
        QTemporaryDir target;
        ZvUpdater::HttpDownloader downloader;
        // The query checks how the archive address is derived: ".sha1" is removed from the path
        // while "?token=1" stays, giving "/f.7z?token=1".
        downloader.addFileItem(companionItem(server.url(QStringLiteral("/f.7z.sha1?token=1")),
            target.filePath(QStringLiteral("f.7z"))));
        Spies spies(&downloader);

        // One expected warning for each attempt. An ignoreMessage() call covers a single message,
        // and a message that does not arrive fails the test, so this also pins the number of
        // attempts.
        for (int i = 0; i < 3; ++i) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                "^Hash verification error while downloading http://127\\.0\\.0\\.1:\\d+/f\\.7z\\?token=1\\.")));
        }
        downloader.download(FileDownloader::Sha1);
        QTRY_VERIFY_WITH_TIMEOUT(spies.ended(), 30000);

        QCOMPARE(spies.aborted.count(), 1);
        QCOMPARE(spies.aborted.at(0).at(0).value<Karvo::JobError>(), Karvo::DownloadFailed);
        QCOMPARE(spies.aborted.at(0).at(1).toString(), QStringLiteral("Cannot verify Hash"));
        // The third failure aborts instead of announcing another retry.
        QCOMPARE(spies.retried.count(), 2);
        QCOMPARE(spies.retried.at(0).at(0).toString(), QStringLiteral("f.7z"));
        QCOMPARE(spies.registered.count(), 0);
        // The companion is requested again with each attempt, not just the archive, so a digest
        // corrected on the server can take effect.
        QCOMPARE(server.requests("/f.7z.sha1?token=1").size(), 3);
        QCOMPARE(server.requests("/f.7z?token=1").size(), 3);
        QVERIFY(downloader.isDownloadAborted());
    }

    // Starts with one good archive and one whose companion holds the digest of other content. Only
    // the second may be fetched again, and it must succeed once the server offers a matching
    // digest.
    void fetchesOnlyFailedFilesAgain()
    {
        HttpTestServer server;
        serve(server, "/good.7z", "good");
        serve(server, "/bad.7z", "bad content", hexSha1("other"));
        QTemporaryDir target;
        ZvUpdater::HttpDownloader downloader;
        downloader.addFileItem(companionItem(server.url(QStringLiteral("/good.7z.sha1")), target.filePath(QStringLiteral("good.7z"))));
        downloader.addFileItem(companionItem(server.url(QStringLiteral("/bad.7z.sha1")), target.filePath(QStringLiteral("bad.7z"))));
        Spies spies(&downloader);
        // Runs directly inside the emission, so the corrected companion is in place before the
        // downloader goes on. The server is declared before the downloader and outlives it, which
        // keeps the captured reference valid.
        connect(&downloader, &FileDownloader::retryFileDownload, this, [&server] {
            serve(server, "/bad.7z", "bad content");
        });

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Hash verification error while downloading .*/bad\\.7z\\. This can be")));
        downloader.download(FileDownloader::Sha1);
        QTRY_VERIFY_WITH_TIMEOUT(spies.ended(), 30000);

        QCOMPARE(spies.completed.count(), 1);
        QCOMPARE(spies.retried.count(), 1);
        QCOMPARE(spies.registered.count(), 2);
        // The good archive is registered first, as the other one passes only on its second
        // attempt.
        QCOMPARE(spies.registered.at(0).at(0).value<FileTaskItem>().value(TaskRole::TargetFile).toString(),
            target.filePath(QStringLiteral("good.7z")));
        QCOMPARE(server.requests("/good.7z").size(), 1);
        QCOMPARE(server.requests("/bad.7z").size(), 2);
        // Bytes of the rejected attempt count too: 4 for "good" plus twice 11 for "bad content"
        // makes 26.
        QCOMPARE(downloader.bytesReceived(), quint64(4 + 2 * 11));
        QCOMPARE(KarvoTest::readFile(target.filePath(QStringLiteral("bad.7z"))), QByteArray("bad content"));
    }

    // The messages are only the expected beginnings of the error text; "%1" stands for the
    // server's base address, known only once the server runs.
    void failures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");

        QTest::newRow("missing archive") << QStringLiteral("archive") << QStringLiteral("Network error while downloading '%1/f.7z': ");
        QTest::newRow("server credentials") << QStringLiteral("credentials") << QStringLiteral("tolvane at 127.0.0.1");
        QTest::newRow("proxy credentials") << QStringLiteral("proxy") << QStringLiteral("Missing proxy credentials.");
    }

    void failures()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);

        // Only the companion gets a route. Without credentials in play its request succeeds and
        // the following one for the archive fails, which is the "missing archive" row.
        HttpTestServer server;
        HttpTestServer::Route companion;
        companion.body = hexSha1("x");
        if (failure == QLatin1String("credentials"))
            companion.user = "anna";
        server.setRoute("/f.7z.sha1", companion);
        QTemporaryDir target;
        ZvUpdater::HttpDownloader downloader;
        if (failure == QLatin1String("proxy")) {
            server.setProxyCredentials("alice", "s3cr3t");
            downloader.setProxyFactory(new TestProxyFactory(server.port()));
            QTest::ignoreMessage(QtWarningMsg, "Proxy requires authentication.");
        }
        downloader.addFileItem(companionItem(server.url(QStringLiteral("/f.7z.sha1")), target.filePath(QStringLiteral("f.7z"))));
        Spies spies(&downloader);

        downloader.download(FileDownloader::Sha1);
        QTRY_VERIFY_WITH_TIMEOUT(spies.ended(), 30000);
        // Keeps the event loop running a little longer, so that a second abort or a late
        // completion would still be counted below.
        QTest::qWait(50);

        QCOMPARE(spies.completed.count(), 0);
        QCOMPARE(spies.aborted.count(), 1);
        QCOMPARE(spies.aborted.at(0).at(0).value<Karvo::JobError>(), Karvo::DownloadFailed);
        const QString text = spies.aborted.at(0).at(1).toString();
        // arg() is called only when there is a marker to fill, as QString prints a warning
        // otherwise.
        const QString expected = message.contains(QLatin1String("%1")) ? message.arg(server.url(QString())) : message;
        QVERIFY2(text.startsWith(expected), qPrintable(text));
    }

    void retriesWithAcceptedProxyCredentials_data()
    {
        QTest::addColumn<bool>("withCore");

        QTest::newRow("own factory") << false;
        QTest::newRow("core's factory") << true;
    }

    // The proxy refuses the first request, the credentials come from the redirected console, and
    // the download must then go through. With the core's factory, the accepted credentials must
    // also reach the core, so that later queries to it carry them.
    void retriesWithAcceptedProxyCredentials()
    {
        QFETCH(bool, withCore);

        HttpTestServer server;
        server.setProxyCredentials("alice", "s3cr3t");
        serve(server, "/f.7z", "archive");
        // Declared before the core and the downloader, because the proxy factories take a pointer
        // to it and must not be left with a dangling one.
        Karvo::Settings settings;
        settings.setProxyType(Karvo::Settings::ManualProxyType);
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port());
        settings.setHttpProxy(proxy);

        const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
        // Both rows build the core, but only the withCore row connects it to the downloader.
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const std::unique_ptr<Karvo::PackageManagerCore> core
            = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {}, true);

        QTemporaryDir target;
        ZvUpdater::HttpDownloader downloader;
        if (withCore) {
            core->setProxyFactory(new Karvo::PackageManagerProxyFactory(&settings, true));
            downloader.setPackageManagerCore(core.get());
            downloader.setProxyFactory(core->proxyFactory());
        } else {
            downloader.setProxyFactory(new Karvo::PackageManagerProxyFactory(&settings, true));
        }
        downloader.addFileItem(companionItem(server.url(QStringLiteral("/f.7z.sha1")), target.filePath(QStringLiteral("f.7z"))));
        Spies spies(&downloader);

        // Has to be a named object that exists before download(): an unnamed temporary would be
        // gone by the end of this statement, before any credentials are asked for.
        const KarvoTest::ConsoleRedirect console("alice s3cr3t\n");
        QTest::ignoreMessage(QtWarningMsg, "Proxy requires authentication.");
        downloader.download(FileDownloader::Sha1);
        QTRY_VERIFY_WITH_TIMEOUT(spies.ended(), 30000);
        // Clears the process-wide factory before the comparisons, since a failing one returns at
        // once and could leave later tests with a factory that points to the local settings.
        ZvUpdater::FileDownloaderFactory::setProxyFactory(nullptr);

        QCOMPARE(spies.aborted.count(), 0);
        QCOMPARE(spies.completed.count(), 1);
        QCOMPARE(spies.registered.count(), 1);
        QCOMPARE(KarvoTest::readFile(target.filePath(QStringLiteral("f.7z"))), QByteArray("archive"));
        // The last request is the one to look at, as earlier ones may have been sent without
        // credentials. Basic authentication is the Base64 form of "user:password".
        QCOMPARE(server.requests("/f.7z").last().headers.value("proxy-authorization"),
            "Basic " + QByteArray("alice:s3cr3t").toBase64());
        if (withCore) {
            // The caller owns the factory it gets here, so it is held in a unique_ptr.
            const std::unique_ptr<ZvUpdater::FileDownloaderProxyFactory> kept(core->proxyFactory());
            const QList<QNetworkProxy> proxies = kept->queryProxy(QNetworkProxyQuery(server.url(QStringLiteral("/f.7z"))));
            // value(0) gives a default proxy for an empty list, so the comparison fails instead of
            // reading out of range.
            QCOMPARE(proxies.value(0).user(), QStringLiteral("alice"));
        }
    }

    // Pins the names that string-based connections and invocations rely on; renaming, reordering
    // or adding a method of FileDownloader has to be matched here.
    void metaObjectInterface()
    {
        const QMetaObject &base = FileDownloader::staticMetaObject;
        QStringList signatures;
        // Starting at methodOffset() leaves out the methods inherited from QObject.
        for (int i = base.methodOffset(); i < base.methodCount(); ++i)
            signatures.append(QString::fromLatin1(base.method(i).methodSignature()));
        // moc records parameter types as the header spells them, which is why JobError appears
        // without its namespace next to Karvo::FileTaskItem.
        QCOMPARE(signatures, QStringList({ QStringLiteral("downloadCompleted(QString)"),
            QStringLiteral("downloadAborted(JobError,QString)"),
            QStringLiteral("registerFile(Karvo::FileTaskItem)"), QStringLiteral("setProcessedAmount()"),
            QStringLiteral("fileDownloaded(QString,QString)"), QStringLiteral("networkDisconnected()"),
            QStringLiteral("sha1DownloadFinished()"), QStringLiteral("retryFileDownload(QString)"),
            QStringLiteral("doDownload(DownloadType)"), QStringLiteral("shaDownloadTaskFinished()"),
            QStringLiteral("archiveDownloadTaskFinished()") }));
        QCOMPARE(base.propertyCount() - base.propertyOffset(), 1);
        QCOMPARE(base.property(base.propertyOffset()).name(), "scheme");

        ZvUpdater::HttpDownloader http;
        // qt_metacast() finds the class itself and its bases by name, and gives null for the
        // sibling class.
        QCOMPARE(http.qt_metacast("ZvUpdater::FileDownloader"), static_cast<void *>(&http));
        QCOMPARE(http.qt_metacast("ZvUpdater::LocalFileDownloader"), nullptr);
        const QMetaObject *own = http.metaObject();
        // The subclass adds one entry of its own, its doDownload(), under the same signature as in
        // the base.
        QCOMPARE(own->methodCount() - own->methodOffset(), 1);
        QCOMPARE(own->indexOfMethod("doDownload(DownloadType)"), own->methodOffset());
        // setProperty() returns true only for a property declared with Q_PROPERTY; for a mere
        // dynamic one it would return false.
        QVERIFY(http.setProperty("scheme", QStringLiteral("https")));
        QCOMPARE(http.scheme(), QStringLiteral("https"));

        QByteArray error;
        // The streamed error code must have the same bytes as a 32-bit 150278, which fixes both
        // its value and its width.
        QDataStream(&error, QIODevice::WriteOnly) << Karvo::DownloadFailed;
        QByteArray number;
        QDataStream(&number, QIODevice::WriteOnly) << qint32(150278);
        QCOMPARE(error, number);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after
// it.
KARVO_TEST(TstFileDownloader)
#include "tst_filedownloader.moc"
