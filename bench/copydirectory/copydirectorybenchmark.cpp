// Copies a generated tree of 20,000 files and 200 MiB with the
// "CopyDirectory" operation and with "cp -a" into the same file system, and
// prints the best of three runs of each and their ratio.
//
// Usage: bench_copydirectory [work directory] (default: a temporary one)

#include "benchutils.h"

#include <operations/copydirectoryoperation.h>

#include <algorithm>
#include <limits>

using KarvoBench::out;
using KarvoBench::ratio;

namespace {

// Together these give an average file size of 209,715,200 / 20,000 = 10,485 bytes, rounded down.
constexpr int FileCount = 20000;
constexpr qint64 TotalBytes = 200 * 1024 * 1024;
constexpr int Runs = 3;

// Files of varied sizes in 200 directories two levels deep.
void generateTree(const QString &root)
{
    // The fixed seed produces the same tree in every run, so results can be compared between runs.
    QRandomGenerator random(20261213);
    const qint64 averageSize = TotalBytes / FileCount;
    QByteArray block(2 * averageSize, Qt::Uninitialized);
    for (char &byte : block)
        byte = char(random.bounded(256));

    for (int i = 0; i < FileCount; ++i) {
        const QString dir = QStringLiteral("%1/d%2/e%3").arg(root).arg(i % 20).arg(i % 10);
        // Succeeds for a folder that already exists, so it can be called for each file.
        QDir().mkpath(dir);
        const qint64 size = averageSize / 2 + random.bounded(averageSize);
        QFile file(QStringLiteral("%1/file%2.bin").arg(dir).arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(block.constData() + random.bounded(averageSize), size) != size)
            qFatal("Cannot write %s", qPrintable(file.fileName()));
    }
}

// The target folder and the arguments are prepared before the clock starts. A failed copy ends the
// program, so it can never be recorded as a fast one.
qint64 copyWithOperation(const QString &source, const QString &target)
{
    QDir().mkpath(target);
    Karvo::CopyDirectoryOperation operation(nullptr);
    operation.setArguments({ source + QLatin1Char('/'), target + QLatin1Char('/') });
    return KarvoBench::timedMs([&] {
        if (!operation.performOperation())
            qFatal("%s", qPrintable(operation.errorString()));
    });
}

// The time includes starting the process. The "/." makes cp copy the contents of the source, so
// the target gets no extra "source" level, even if it already exists.
qint64 copyWithCp(const QString &source, const QString &target)
{
    return KarvoBench::timedMs([&] {
        KarvoBench::runProcess(QStringLiteral("cp"), { QStringLiteral("-a"), source + QStringLiteral("/."), target });
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QDir workDir = KarvoBench::workDirectory(temporary);

    // The flush shows this line before the long generation starts.
    out() << "Generating " << FileCount << " files of about " << TotalBytes / (1024 * 1024) << " MiB in " << workDir.path()
          << Qt::endl;
    const QString source = workDir.filePath(QStringLiteral("source"));
    generateTree(source);

    // Larger than any real time, so the first run always replaces it.
    constexpr qint64 Unmeasured = std::numeric_limits<qint64>::max();
    qint64 operation = Unmeasured;
    qint64 cp = Unmeasured;
    const QString target = workDir.filePath(QStringLiteral("target"));
    for (int run = 0; run < Runs; ++run) {
        operation = std::min(operation, copyWithOperation(source, target));
        // Each copy has to start without a target, so the tree is removed after both variants. The
        // removal lies outside the timed functions.
        QDir(target).removeRecursively();
        cp = std::min(cp, copyWithCp(source, target));
        QDir(target).removeRecursively();
    }
    out() << "cp -a " << cp << " ms; CopyDirectory " << operation << " ms, ratio " << ratio(operation, cp)
          << Qt::endl;
    return 0;
}
