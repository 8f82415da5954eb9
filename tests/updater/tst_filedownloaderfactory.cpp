/*
 * Checks which schemes FileDownloaderFactory knows, which downloader class it creates for each,
 * and how a proxy factory set on it reaches new downloaders. The proxy factory is static state
 * shared by every creation in the process. A downloader gets its copy when it is created, so the
 * order of setProxyFactory() and create() decides the result, and cleanup() resets that state
 * between tests.
 */
#include "testregistry.h"
#include "testproxyfactory.h"

#include <updater/filedownloaderfactory.h>
#include <updater/httpdownloader.h>
#include <updater/localfiledownloader.h>

#include <QSslSocket>
#include <QTest>

using ZvUpdater::FileDownloader;
using ZvUpdater::FileDownloaderFactory;

class TstFileDownloaderFactory : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and data row, even a failed one, so no proxy
    // factory carries over to the next.
    void cleanup()
    {
        FileDownloaderFactory::setProxyFactory(nullptr);
    }

    void supportedSchemes()
    {
        // Without TLS the "https" entry cannot be expected, so the exact list is compared only
        // where TLS is available.
        if (!QSslSocket::supportsSsl())
            QSKIP("No TLS backend on this machine.");
        QCOMPARE(FileDownloaderFactory::supportedSchemes(),
            QStringList({ QStringLiteral("file"), QStringLiteral("ftp"), QStringLiteral("http"), QStringLiteral("https") }));
    }

    void create_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QByteArray>("className");

        QTest::newRow("file") << QStringLiteral("file") << true << QByteArray("ZvUpdater::LocalFileDownloader");
        QTest::newRow("ftp") << QStringLiteral("ftp") << true << QByteArray("ZvUpdater::HttpDownloader");
        QTest::newRow("http") << QStringLiteral("http") << true << QByteArray("ZvUpdater::HttpDownloader");
        // The two lookups differ here: the scheme check accepts "HTTP", while create() gives null.
        // An empty class name stands for that null.
        QTest::newRow("upper case") << QStringLiteral("HTTP") << true << QByteArray();
        QTest::newRow("unknown") << QStringLiteral("gopher") << false << QByteArray();
        QTest::newRow("empty") << QString() << false << QByteArray();
    }

    void create()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, supported);
        QFETCH(QByteArray, className);

        QCOMPARE(FileDownloaderFactory::isSupportedScheme(scheme), supported);
        QObject parent;
        // The parent owns the downloader and deletes it at the end of the scope, so the test does
        // not.
        FileDownloader *downloader = FileDownloaderFactory::instance().create(scheme, &parent);
        if (className.isEmpty()) {
            QVERIFY(!downloader);
            return;
        }
        QVERIFY(downloader);
        QCOMPARE(downloader->metaObject()->className(), className.constData());
        QCOMPARE(downloader->scheme(), scheme);
        QCOMPARE(downloader->parent(), &parent);
    }

    // Each factory carries an id as its second argument, which tells whose copy a downloader
    // holds. Replacing or clearing the shared factory must not touch downloaders that already
    // exist.
    void proxyFactoryCopies()
    {
        FileDownloaderFactory::setProxyFactory(new TestProxyFactory(1, 1));
        std::unique_ptr<FileDownloader> first(FileDownloaderFactory::instance().create(QStringLiteral("http"), nullptr));
        std::unique_ptr<FileDownloader> second(FileDownloaderFactory::instance().create(QStringLiteral("http"), nullptr));
        FileDownloaderFactory::setProxyFactory(new TestProxyFactory(1, 2));
        std::unique_ptr<FileDownloader> third(FileDownloaderFactory::instance().create(QStringLiteral("http"), nullptr));
        FileDownloaderFactory::setProxyFactory(nullptr);
        std::unique_ptr<FileDownloader> fourth(FileDownloaderFactory::instance().create(QStringLiteral("http"), nullptr));

        const auto idOf = [](const FileDownloader &downloader) {
            // The returned factory belongs to the caller and is freed here. The cast holds because
            // only TestProxyFactory objects are set in this test; -1 means that there is none.
            std::unique_ptr<ZvUpdater::FileDownloaderProxyFactory> factory(downloader.proxyFactory());
            return factory ? static_cast<TestProxyFactory *>(factory.get())->id() : -1;
        };
        QCOMPARE(idOf(*first), 1);
        QCOMPARE(idOf(*second), 1);
        QCOMPARE(idOf(*third), 2);
        QCOMPARE(idOf(*fourth), -1);

        // A clone takes over the scheme but not the proxy factory, so it needs its own before it
        // can use a proxy.
        std::unique_ptr<FileDownloader> clone(first->clone(nullptr));
        QCOMPARE(idOf(*clone), -1);
        QCOMPARE(clone->scheme(), QStringLiteral("http"));
    }
};

KARVO_TEST(TstFileDownloaderFactory)
#include "tst_filedownloaderfactory.moc"
