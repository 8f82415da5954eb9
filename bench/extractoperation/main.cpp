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

#include <algorithm>
#include <limits>

using namespace Karvo;
using KarvoBench::out;
using KarvoBench::ratio;
using KarvoBench::timedMs;

namespace {

constexpr int FileCount = 20000;
constexpr qint64 TotalBytes = 200 * 1024 * 1024;
constexpr int Runs = 3;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QDir workDir = KarvoBench::workDirectory(temporary);
    const QString source = KarvoBench::generateSource(workDir, FileCount, TotalBytes);

    for (const QString &suffix : { QStringLiteral("7z"), QStringLiteral("tar.xz") }) {
        const QString file = workDir.filePath(QStringLiteral("bench.") + suffix);
        KarvoBench::createArchive(file, source);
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
            extract = std::min(extract, timedMs([&] {
                if (!archive.extract(target, entries))
                    qFatal("%s", qPrintable(archive.errorString()));
            }));
            archive.close();
            remove = std::min(remove, timedMs([&] { removeDirectory(target); }));

            ExtractArchiveOperation operation(nullptr);
            operation.setArguments({ archivePath, target });
            operation.backup();
            perform = std::min(perform, timedMs([&] {
                if (!operation.performOperation())
                    qFatal("%s", qPrintable(operation.errorString()));
            }));
            undo = std::min(undo, timedMs([&] { operation.undoOperation(); }));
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
