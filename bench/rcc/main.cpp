// Compiles a metadata-sized directory with createDefaultResourceFile and the
// same directory's project file with the toolkit's resource compiler, and
// prints the time and peak memory of each.
#include <common/errors.h>
#include <tools/rcc/rcc.h>
#include <tools/resourcefiles.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <limits>
#include <cstdio>

namespace {

// 50 MiB over 2,000 files makes an average of 26,214 bytes per file.
constexpr int FileCount = 2000;
constexpr qint64 TotalSize = 50 * 1024 * 1024;
constexpr int Runs = 3;
// When nothing executable is found at this path, main reports only the first half of the
// comparison and still succeeds.
const QString Oracle = QStringLiteral("/usr/lib/qt6/libexec/rcc");

// Half of the files are text-like and compress well, half are random.
bool generate(const QString &directory)
{
    // A fixed seed repeats the same file sizes and random contents on each start.
    QRandomGenerator generator(42);
    const qint64 average = TotalSize / FileCount;
    for (int i = 0; i < FileCount; ++i) {
        // Fifty files share a directory, which gives 40 packages; file 120 becomes
        // package2/data/file120.bin.
        const QString path = QStringLiteral("%1/package%2/data/file%3.bin")
                                 .arg(directory)
                                 .arg(i / 50)
                                 .arg(i);
        QDir().mkpath(QFileInfo(path).path());
        // Sizes run from 13,107 to 39,320 bytes, half to one and a half times the average, so the
        // total only comes close to TotalSize.
        const qint64 size = average / 2 + generator.bounded(average);
        QByteArray bytes(size, Qt::Uninitialized);
        if (i % 2 == 0) {
            generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
        } else {
            // The index walks the 46-character phrase in steps of 7, moves on by one more after
            // every 64 bytes and starts at a different place for neighbouring files. For i = 1 and
            // j = 64 it is (448 + 1 + 1) % 46 = 36. The - 1 leaves out the terminating zero byte.
            static const char words[] = "component version archive repository metadata ";
            for (qint64 j = 0; j < size; ++j)
                bytes[j] = words[(j * 7 + j / 64 + i) % (sizeof(words) - 1)];
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size)
            return false;
    }
    return true;
}

// The process's peak resident size in KiB since the last reset.
qint64 peakResident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArrayList lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // The line reads like "VmHWM:   12345 kB": dropping the six characters of the label,
        // trimming and splitting at the blank leaves 12345.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Writing 5 to clear_refs makes Linux lower the recorded peak to the current resident size. False
// means that the peak still covers the whole life of the process.
bool resetPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    const QString meta = work.filePath(QStringLiteral("meta"));
    std::printf("Generating %d files, about %lld MiB...\n", FileCount, TotalSize >> 20);
    if (!generate(meta)) {
        std::fprintf(stderr, "Cannot write the test files\n");
        return 1;
    }

    qint64 oursTime = std::numeric_limits<qint64>::max();
    qint64 oursPeak = 0;
    // This first reset only finds out whether resetting works; the report marks the peak with
    // "(process)" if it does not.
    const bool peakReset = resetPeakResident();
    for (int run = 0; run < Runs; ++run) {
        const QString output = work.filePath(QStringLiteral("ours.rcc"));
        // Without a reset in each run, the peak of generating the files or of an earlier run would
        // be carried over.
        resetPeakResident();
        QElapsedTimer timer;
        timer.start();
        try {
            KarvoTools::createDefaultResourceFile(meta, output);
        } catch (const Karvo::Error &error) {
            std::fprintf(stderr, "%s\n", qPrintable(error.message()));
            return 1;
        }
        // The report takes the fastest run for the time but the largest peak of the three for the
        // memory.
        oursTime = std::min(oursTime, timer.elapsed());
        oursPeak = std::max(oursPeak, peakResident());
    }

    // The project file goes into the same directory as the input, so it is created only after the
    // timed runs above, which therefore do not find it there.
    const QString project = work.filePath(QStringLiteral("meta/bench.qrc"));
    if (KarvoTools::createProject(project, meta) != 0)
        return 1;
    qint64 theirsTime = std::numeric_limits<qint64>::max();
    // If the compiler is missing, the loop body does not run and theirsTime keeps its maximum
    // value, which the report below takes as "not installed".
    for (int run = 0; run < Runs && QFileInfo(Oracle).isExecutable(); ++run) {
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(Oracle, { QStringLiteral("--format-version"), QStringLiteral("1"),
                                  QStringLiteral("--no-zstd"), QStringLiteral("--compress-algo"),
                                  QStringLiteral("zlib"), QStringLiteral("-binary"),
                                  QStringLiteral("-o"), work.filePath(QStringLiteral("theirs.rcc")),
                                  project });
        // The argument -1 waits without a time limit. The measured time includes starting the
        // process, which createDefaultResourceFile does not have to pay for.
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            std::fprintf(stderr, "The toolkit's resource compiler failed\n");
            return 1;
        }
        theirsTime = std::min(theirsTime, timer.elapsed());
    }
    // RUSAGE_CHILDREN covers children that have been waited for, so it is read after the loop. On
    // Linux ru_maxrss is the largest child's peak in KiB, the same unit as oursPeak.
    struct rusage children;
    getrusage(RUSAGE_CHILDREN, &children);

    std::printf("createDefaultResourceFile: %lld ms, peak %s%lld MiB, %lld bytes\n", oursTime,
        peakReset ? "" : "(process) ", oursPeak >> 10,
        QFileInfo(work.filePath(QStringLiteral("ours.rcc"))).size());
    if (theirsTime == std::numeric_limits<qint64>::max()) {
        std::printf("toolkit rcc: not installed\n");
        return 0;
    }
    std::printf("toolkit rcc:               %lld ms, peak %ld MiB, %lld bytes\n", theirsTime,
        children.ru_maxrss >> 10, QFileInfo(work.filePath(QStringLiteral("theirs.rcc"))).size());
    // Values below 1 mean that createDefaultResourceFile took less time or memory than the
    // toolkit's compiler.
    std::printf("time ratio: %.2f, memory ratio: %.2f\n", double(oursTime) / double(theirsTime),
        double(oursPeak) / double(children.ru_maxrss));
    return 0;
}
