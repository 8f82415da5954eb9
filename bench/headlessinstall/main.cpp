#include "benchinstaller.h"
#include "httptestserver.h"

#include <common/errors.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QThread>

#include <sys/resource.h>

using namespace KarvoBench;

namespace {

const int scComponents = 50;
const int scFilesPerComponent = 40;
const qint64 scBytesPerComponent = 8 * 1024 * 1024;
const int scRounds = 2;

// Files of random bytes, so that the archives are as large as their content
// and the download weighs as much as the unpacking.
void generateRandomFiles(const QString &root, quint32 seed)
{
    QDir().mkpath(root);
    QRandomGenerator random(seed);
    QByteArray content(scBytesPerComponent / scFilesPerComponent, Qt::Uninitialized);
    for (int i = 0; i < scFilesPerComponent; ++i) {
        random.fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
        writeText(QStringLiteral("%1/file%2.bin").arg(root).arg(i), content);
    }
}

// Package folders of scComponents components, all installed by default, with
// one archive each of about scBytesPerComponent.
QString generatePackages(const QDir &work)
{
    const QString packages = work.filePath(QStringLiteral("packages"));
    out() << "Generating " << scComponents << " components of " << scFilesPerComponent << " random files, "
          << scComponents * scBytesPerComponent / (1024 * 1024) << " MiB" << Qt::endl;
    for (int i = 0; i < scComponents; ++i) {
        const QString name = QStringLiteral("org.bench.component%1").arg(i);
        const QDir package(packages + QLatin1Char('/') + name);
        package.mkpath(QStringLiteral("meta"));
        writeText(package.filePath(QStringLiteral("meta/package.xml")),
            "<?xml version=\"1.0\"?>\n<Package><DisplayName>Component</DisplayName>"
            "<Version>1.0.0</Version><ReleaseDate>2026-01-01</ReleaseDate>"
            "<Default>true</Default></Package>\n");
        generateRandomFiles(package.filePath(QStringLiteral("data/") + name), quint32(i));
    }
    return packages;
}

void buildRepositoryAndInstaller(const QDir &work, const QString &packages)
{
    createRepository(packages, work.filePath(QStringLiteral("repository")));
    buildOnlineInstaller(work, packages);
}

// Serves the repository from memory on loopback until stopped: run as a
// process of its own ("--serve <repository>"), so that neither side waits for
// the server and the memory it holds counts for no one else (a child forked
// from a large process starts with that size). Prints its URL.
int serve(const QString &repository)
{
    KarvoTest::HttpTestServer server;
    QDirIterator it(repository, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            qFatal("Cannot read %s", qPrintable(file.fileName()));
        KarvoTest::HttpTestServer::Route route;
        route.body = file.readAll();
        server.setRoute('/' + QDir(repository).relativeFilePath(file.fileName()).toUtf8(), route);
    }
    out() << server.url(QString()) << Qt::endl;
    return QCoreApplication::exec();
}

// Starts the server process for the repository; returns its URL.
QString startServer(QProcess *server, const QString &repository)
{
    server->start(QCoreApplication::applicationFilePath(), { QStringLiteral("--serve"), repository });
    if (!server->waitForReadyRead(60000))
        qFatal("The repository server did not start: %s", server->readAllStandardError().constData());
    return QString::fromUtf8(server->readLine().trimmed());
}

// The same work without the installer, for one archive: fetch it and its
// ".sha1" with curl, check it with sha1sum and unpack it with bsdtar.
// Arguments: the repository URL, the archive's path in it, the target.
const char scRawStep[] = "set -e\nwork=\"$(mktemp -d)\"\n"
    "curl -sSf -o \"$work/a.tar.gz\" \"$1/$2\"\ncurl -sSf -o \"$work/a.sha1\" \"$1/$2.sha1\"\n"
    "echo \"$(cut -c1-40 \"$work/a.sha1\")  $work/a.tar.gz\" | sha1sum -c --quiet\n"
    "bsdtar -xf \"$work/a.tar.gz\" -C \"$3\"\nrm -rf \"$work\"\n";

// Writes the paths of the component archives in the repository, one a line,
// into a file in the work directory and returns its path.
QString listArchives(const QDir &work, const QString &repository)
{
    QByteArray list;
    QDirIterator it(repository, { QStringLiteral("*.tar.gz") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        list += QDir(repository).relativeFilePath(it.next()).toUtf8() + '\n';
    const QString file = work.filePath(QStringLiteral("archives.txt"));
    writeText(file, list);
    return file;
}

// The milliseconds the raw steps take for every archive of the list, at most
// jobs of them at a time.
qint64 timedRawPipeline(int jobs, const QString &archives, const QString &url, const QString &target)
{
    QDir().mkpath(target);
    return timedMs([&] {
        runProcess(QStringLiteral("xargs"), { QStringLiteral("-a"), archives, QStringLiteral("-P"),
            QString::number(jobs), QStringLiteral("-I{}"), QStringLiteral("sh"), QStringLiteral("-c"),
            QLatin1String(scRawStep), QStringLiteral("sh"), url, QStringLiteral("{}"), target });
    });
}

qint64 childrenPeakKiB()
{
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--serve"))
        return serve(arguments.at(2));

    const QTemporaryDir temporary;
    const QDir work = workDirectory(temporary);
    qputenv("HOME", work.filePath(QStringLiteral("home")).toLocal8Bit());
    try {
        buildRepositoryAndInstaller(work, generatePackages(work));
    } catch (const Karvo::Error &error) {
        qFatal("%s", qPrintable(error.message()));
    }

    QProcess server;
    const QString repository = work.filePath(QStringLiteral("repository"));
    const QString url = startServer(&server, repository);
    const QString archives = listArchives(work, repository);
    const int cores = QThread::idealThreadCount();

    // In turn, so that a changing load falls on all three alike.
    qint64 installer = std::numeric_limits<qint64>::max();
    qint64 serial = installer;
    qint64 parallel = installer;
    qint64 installerPeak = 0;
    for (int round = 0; round < scRounds; ++round) {
        const QString suffix = QString::number(round);
        const qint64 installTime = timedMs([&] {
            runProcess(work.filePath(QStringLiteral("bench-installer")), { QStringLiteral("--set-temp-repository"),
                url, QStringLiteral("--root"), work.filePath(QStringLiteral("installed") + suffix),
                QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
                QStringLiteral("install") });
        });
        installerPeak = std::max(installerPeak, childrenPeakKiB());
        const qint64 serialTime = timedRawPipeline(1, archives, url, work.filePath(QStringLiteral("serial") + suffix));
        const qint64 parallelTime = timedRawPipeline(cores, archives, url,
            work.filePath(QStringLiteral("parallel") + suffix));
        out() << "round " << round + 1 << ": headless install " << installTime << " ms, serial " << serialTime
              << " ms, parallel " << parallelTime << " ms" << Qt::endl;
        installer = std::min(installer, installTime);
        serial = std::min(serial, serialTime);
        parallel = std::min(parallel, parallelTime);
    }
    server.kill();
    server.waitForFinished();

    out() << "best of " << scRounds << " rounds:" << Qt::endl;
    out() << "headless install: " << installer << " ms, peak memory " << installerPeak << " KiB" << Qt::endl;
    out() << "raw pipeline (curl, sha1sum, bsdtar), one archive after another: " << serial << " ms" << Qt::endl;
    out() << "raw pipeline, " << cores << " archives at a time (xargs -P " << cores << "): " << parallel << " ms"
          << Qt::endl;
    out() << "ratio to the parallel pipeline: " << ratio(installer, parallel) << " (target: within 1.5)" << Qt::endl;
    out() << "ratio to the serial pipeline: " << ratio(installer, serial) << " (target: under 0.5)" << Qt::endl;
    return 0;
}
