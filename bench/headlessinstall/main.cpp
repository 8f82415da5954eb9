#include "benchrepositoryserver.h"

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
        generateRandomFiles(writeDefaultPackage(packages, QStringLiteral("org.bench.component%1").arg(i),
                                                "Component"), quint32(i));
    }
    return packages;
}

void buildRepositoryAndInstaller(const QDir &work, const QString &packages)
{
    createRepository(packages, work.filePath(QStringLiteral("repository")));
    buildOnlineInstaller(work, packages);
}

// The same work without the installer, for one archive: fetch it and its
// ".sha1" with curl, check it with sha1sum and unpack it with bsdtar.
// Arguments: the repository URL, the archive's path in it, the target.
const char scRawStep[] = "set -e\nwork=\"$(mktemp -d)\"\n"
    "curl -sSf -o \"$work/a.tar.gz\" \"$1/$2\"\ncurl -sSf -o \"$work/a.sha1\" \"$1/$2.sha1\"\n"
    "echo \"$(cut -c1-40 \"$work/a.sha1\")  $work/a.tar.gz\" | sha1sum -c --quiet\n"
    "bsdtar -xf \"$work/a.tar.gz\" -C \"$3\"\nrm -rf \"$work\"\n";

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
    if (const int served = serveWhenAsked(); served >= 0)
        return served;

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
    const QString url = startRepositoryServer(&server, repository);
    const QString archives = listRepositoryArchives(work, repository);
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
