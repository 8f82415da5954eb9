// Serves a 256 MiB file and its ".sha1" companion from 127.0.0.1 and does the
// same work twice: HttpDownloader fetches the companion, then the file, writes
// it and verifies it; curl fetches the companion, then the file through
// "tee FILE | sha1sum", and the hash is compared with the companion. Prints
// the best of three runs of each, their throughput and the ratio of times.
//
// Usage: bench_download [work directory] (default: a temporary one). Both
// write into it; a directory on tmpfs leaves the disk out.

#include "httptestserver.h"

#include <updater/httpdownloader.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 FileSize = 256 * 1024 * 1024;
constexpr int Runs = 3;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

double mibPerSecond(qint64 milliseconds)
{
    return double(FileSize) / (1024.0 * 1024.0) / (double(std::max<qint64>(milliseconds, 1)) / 1000.0);
}

// Milliseconds for one verified download, or -1 when it failed.
qint64 runDownloader(const QString &url, const QString &target)
{
    QFile::remove(target);
    ZvUpdater::HttpDownloader downloader;
    downloader.addFileItem(Karvo::FileTaskItem(url + QLatin1String(".sha1"), target + QLatin1String(".sha1")));
    QEventLoop loop;
    bool completed = false;
    QObject::connect(&downloader, &ZvUpdater::FileDownloader::downloadCompleted, &loop, [&] {
        completed = true;
        loop.quit();
    });
    QObject::connect(&downloader, &ZvUpdater::FileDownloader::downloadAborted, &loop,
        [&](Karvo::JobError, const QString &text) {
            out() << "HttpDownloader failed: " << text << Qt::endl;
            loop.quit();
        });
    QElapsedTimer timer;
    timer.start();
    downloader.download(ZvUpdater::FileDownloader::Sha1);
    loop.exec();
    return completed ? timer.elapsed() : -1;
}

// Milliseconds for the companion and "curl | tee | sha1sum", or -1 when the
// hash differs from the companion or the file is incomplete.
qint64 runCurl(const QString &url, const QString &target)
{
    QFile::remove(target);
    const QString companion = target + QLatin1String(".sha1");
    QFile::remove(companion);
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("sh"), { QStringLiteral("-c"),
        QStringLiteral("curl -s --fail -o \"$3\" \"$1.sha1\" && curl -s --fail \"$1\" "
                       "| tee \"$2\" | sha1sum"),
        QStringLiteral("sh"), url, target, companion });
    process.waitForFinished(-1);
    QFile expected(companion);
    const QByteArray hash = process.readAllStandardOutput().left(40);
    const bool verified = expected.open(QIODevice::ReadOnly) && expected.readAll() == hash;
    const qint64 elapsed = timer.elapsed();
    if (!verified || QFileInfo(target).size() != FileSize) {
        out() << "curl gave " << hash << " and " << QFileInfo(target).size() << " bytes" << Qt::endl;
        return -1;
    }
    return elapsed;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QString workDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    QDir().mkpath(workDir);

    QByteArray body(FileSize, Qt::Uninitialized);
    QRandomGenerator(1).fillRange(reinterpret_cast<quint32 *>(body.data()), FileSize / 4);
    const QByteArray sha1 = QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex();

    KarvoTest::HttpTestServer server;
    KarvoTest::HttpTestServer::Route file;
    file.body = body;
    server.setRoute("/big.bin", file);
    KarvoTest::HttpTestServer::Route companion;
    companion.body = sha1;
    server.setRoute("/big.bin.sha1", companion);
    const QString url = server.url(QStringLiteral("/big.bin"));
    const QString target = QDir(workDir).filePath(QStringLiteral("big.bin"));

    qint64 bestDownloader = std::numeric_limits<qint64>::max();
    qint64 bestCurl = std::numeric_limits<qint64>::max();
    for (int run = 0; run < Runs; ++run) {
        const qint64 downloader = runDownloader(url, target);
        const qint64 curl = runCurl(url, target);
        if (downloader < 0 || curl < 0)
            return 1;
        bestDownloader = std::min(bestDownloader, downloader);
        bestCurl = std::min(bestCurl, curl);
        out() << "run " << run + 1 << ": HttpDownloader " << downloader << " ms, curl " << curl
              << " ms" << Qt::endl;
    }
    QFile::remove(target);
    QFile::remove(target + QLatin1String(".sha1"));

    out() << Qt::fixed << qSetRealNumberPrecision(1);
    out() << "HttpDownloader, verified:      " << bestDownloader << " ms, "
          << mibPerSecond(bestDownloader) << " MiB/s" << Qt::endl;
    out() << "curl | tee | sha1sum, checked: " << bestCurl << " ms, " << mibPerSecond(bestCurl)
          << " MiB/s" << Qt::endl;
    out() << "ratio of times:                " << qSetRealNumberPrecision(2)
          << double(bestDownloader) / double(std::max<qint64>(bestCurl, 1)) << " (best of "
          << Runs << ")" << Qt::endl;
    return 0;
}
