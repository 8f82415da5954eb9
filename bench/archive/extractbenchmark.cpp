// Extracts a generated 7z and tar.xz archive of about 200 MiB in several
// thousand files with LibArchiveArchive and with "bsdtar -xf" into the same
// file system, and prints the best of three runs of each and their ratios:
// once as extract(dirPath), which counts the entries on a second reader
// beside the extraction, and once as extract(dirPath, total) with the count
// already known.
//
// Usage: bench_archive_extract [work directory] (default: a temporary one)

#include "benchutils.h"

#include <archive/libarchivearchive.h>

#include <algorithm>
#include <limits>

using namespace Karvo;
using KarvoBench::out;
using KarvoBench::ratio;

namespace {

constexpr int FileCount = 4000;
constexpr qint64 TotalBytes = 200 * 1024 * 1024;
constexpr int Runs = 3;

// A total of 0 extracts through extract(dirPath), which counts beside.
qint64 extractWithArchive(const QString &archivePath, const QString &target, quint64 total)
{
    LibArchiveArchive archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly))
        qFatal("%s", qPrintable(archive.errorString()));
    QElapsedTimer timer;
    timer.start();
    if (!(total ? archive.extract(target, total) : archive.extract(target)))
        qFatal("%s", qPrintable(archive.errorString()));
    return timer.elapsed();
}

qint64 extractWithBsdtar(const QString &archivePath, const QString &target)
{
    QDir().mkpath(target);
    return KarvoBench::timedMs([&] {
        KarvoBench::runProcess(QStringLiteral("bsdtar"),
                               { QStringLiteral("-xf"), archivePath, QStringLiteral("-C"), target });
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QDir workDir = KarvoBench::workDirectory(temporary);
    const QString source = KarvoBench::generateSource(workDir, FileCount, TotalBytes);

    for (const QString &suffix : { QStringLiteral("7z"), QStringLiteral("tar.xz") }) {
        const QString archivePath = workDir.filePath(QStringLiteral("bench.") + suffix);
        KarvoBench::createArchive(archivePath, source);

        LibArchiveArchive counter(archivePath);
        counter.open(QIODevice::ReadOnly);
        const quint64 total = counter.totalFiles();

        constexpr qint64 Unmeasured = std::numeric_limits<qint64>::max();
        qint64 counting = Unmeasured;
        qint64 counted = Unmeasured;
        qint64 bsdtar = Unmeasured;
        const QString target = workDir.filePath(QStringLiteral("extracted"));
        for (int run = 0; run < Runs; ++run) {
            counting = std::min(counting, extractWithArchive(archivePath, target, 0));
            QDir(target).removeRecursively();
            counted = std::min(counted, extractWithArchive(archivePath, target, total));
            QDir(target).removeRecursively();
            bsdtar = std::min(bsdtar, extractWithBsdtar(archivePath, target));
            QDir(target).removeRecursively();
        }
        out() << suffix << " (" << QFileInfo(archivePath).size() / (1024 * 1024) << " MiB, "
              << total << " entries): bsdtar -xf " << bsdtar << " ms; extract(dirPath) "
              << counting << " ms, ratio " << ratio(counting, bsdtar)
              << "; extract(dirPath, total) " << counted << " ms, ratio " << ratio(counted, bsdtar)
              << Qt::endl;
        QFile::remove(archivePath);
    }
    return 0;
}
