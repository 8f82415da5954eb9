// Performs "Extract" on a generated 7z and tar.xz archive of about 20,000
// files and 200 MiB against extract() of the same archive through the
// archive interface, and undoes it against removeDirectory() of the same
// tree, in the same run; prints the best of three runs of each and the
// ratios (targets: perform at most 1.1 times extract, undo at most 1.5
// times removeDirectory).
//
// Usage: bench_extractoperation [work directory] (default: a temporary one)

#include "benchutils.h"

#include <archive/libarchivearchive.h>
#include <common/binaryformatenginehandler.h>
#include <common/fileutils.h>
#include <operations/extractarchiveoperation.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <limits>

using namespace Karvo;

namespace {

constexpr int FileCount = 20000;
constexpr qint64 TotalBytes = 200 * 1024 * 1024;
constexpr int Runs = 3;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

qint64 timed(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.elapsed();
}

QString ratio(qint64 time, qint64 reference)
{
    return QString::number(double(time) / double(std::max<qint64>(reference, 1)), 'f', 3);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QString work = app.arguments().size() > 1 ? app.arguments().at(1) : temporary.path();
    const QDir workDir(work);
    workDir.mkpath(QStringLiteral("."));

    out() << "Generating " << FileCount << " files of about " << TotalBytes / (1024 * 1024)
          << " MiB in " << work << Qt::endl;
    const QString source = workDir.filePath(QStringLiteral("source"));
    KarvoBench::generateTree(source, FileCount, TotalBytes);

    for (const QString &suffix : { QStringLiteral("7z"), QStringLiteral("tar.xz") }) {
        const QString file = workDir.filePath(QStringLiteral("bench.") + suffix);
        LibArchiveArchive creator(file);
        creator.setCompressionLevel(AbstractArchive::Fastest);
        if (!creator.create({ source }))
            qFatal("%s", qPrintable(creator.errorString()));
        const QString archivePath = QStringLiteral("installer://bench/bench.") + suffix;
        BinaryFormatEngineHandler::instance()->registerResource(file, archivePath);

        constexpr qint64 Unmeasured = std::numeric_limits<qint64>::max();
        qint64 extract = Unmeasured;
        qint64 perform = Unmeasured;
        qint64 remove = Unmeasured;
        qint64 undo = Unmeasured;
        quint64 entries = 0;
        const QString target = workDir.filePath(QStringLiteral("extracted"));
        for (int run = 0; run < Runs; ++run) {
            LibArchiveArchive archive(archivePath);
            if (!archive.open(QIODevice::ReadOnly))
                qFatal("%s", qPrintable(archive.errorString()));
            entries = archive.totalFiles();
            extract = std::min(extract, timed([&] {
                if (!archive.extract(target, entries))
                    qFatal("%s", qPrintable(archive.errorString()));
            }));
            archive.close();
            remove = std::min(remove, timed([&] { removeDirectory(target); }));

            ExtractArchiveOperation operation(nullptr);
            operation.setArguments({ archivePath, target });
            operation.backup();
            perform = std::min(perform, timed([&] {
                if (!operation.performOperation())
                    qFatal("%s", qPrintable(operation.errorString()));
            }));
            undo = std::min(undo, timed([&] { operation.undoOperation(); }));
            if (QFileInfo::exists(target + QStringLiteral("/source")))
                qFatal("Undo left files behind in %s", qPrintable(target));
            removeDirectory(target, true);
        }
        out() << suffix << " (" << QFileInfo(file).size() / (1024 * 1024) << " MiB, " << entries
              << " entries): extract " << extract << " ms, perform " << perform << " ms, ratio "
              << ratio(perform, extract) << " (target at most 1.1); removeDirectory " << remove
              << " ms, undo " << undo << " ms, ratio " << ratio(undo, remove)
              << " (target at most 1.5)" << Qt::endl;
        QFile::remove(file);
    }
    BinaryFormatEngineHandler::instance()->clear();
    return 0;
}
