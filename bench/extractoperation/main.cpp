// Performs "Extract" on a generated 7z and tar.xz archive of about 20,000
// files and 200 MiB against extract() of the same archive through the
// archive interface, and undoes it against removeDirectory() of the same
// tree, in the same run; prints the best of three runs of each and the
// ratios (targets: perform at most 1.1 times extract, undo at most 1.5
// times removeDirectory).
//
// Usage: bench_extractoperation [work directory] (default: a temporary one)

#include <archive/libarchivearchive.h>
#include <common/binaryformatenginehandler.h>
#include <common/fileutils.h>
#include <operations/extractarchiveoperation.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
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

// Compressible text with some random bytes, spread over nested directories.
void generateTree(const QString &root)
{
    QRandomGenerator random(20261213);
    const qint64 averageSize = TotalBytes / FileCount;
    for (int i = 0; i < FileCount; ++i) {
        const QString dir = QStringLiteral("%1/d%2/e%3").arg(root).arg(i % 100).arg(i % 9);
        QDir().mkpath(dir);
        QByteArray content;
        const qint64 size = averageSize / 2 + random.bounded(averageSize);
        content.reserve(size + 16);
        while (content.size() < size) {
            if (random.bounded(8) == 0) {
                for (int b = 0; b < 16; ++b)
                    content.append(char(random.bounded(256)));
            } else {
                content.append("lorem ipsum dolor sit amet ");
            }
        }
        QFile file(QStringLiteral("%1/file%2.txt").arg(dir).arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("Cannot write %s", qPrintable(file.fileName()));
    }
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
    generateTree(source);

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
