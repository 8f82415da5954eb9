#ifndef BENCHUTILS_H
#define BENCHUTILS_H

#include <archive/libarchivearchive.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace KarvoBench {

// A catalogue of count packages for any application, named
// org.example.product.component<i>; versions vary with versionSeed.
inline QByteArray generateCatalogue(int count, int versionSeed = 0)
{
    QByteArray xml = "<Updates>\n <ApplicationName>{AnyApplication}</ApplicationName>\n"
                     " <ApplicationVersion>1.0.0</ApplicationVersion>\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray number = QByteArray::number(i);
        xml += " <PackageUpdate>\n"
               "  <Name>org.example.product.component" + number + "</Name>\n"
               "  <DisplayName>Component " + number + "</DisplayName>\n"
               "  <DisplayName xml:lang=\"de\">Komponente " + number + "</DisplayName>\n"
               "  <Description>The component number " + number
             + " of the example product, with its libraries and tools.</Description>\n"
               "  <Version inheritVersionFrom=\"\">1.2." + QByteArray::number((i + versionSeed) % 97)
             + "-1</Version>\n"
               "  <ReleaseDate>2024-03-07</ReleaseDate>\n"
               "  <Default>" + (i % 3 ? "false" : "true") + "</Default>\n"
               "  <SortingPriority>" + QByteArray::number(i % 50) + "</SortingPriority>\n"
               "  <Dependencies>org.example.product.component" + QByteArray::number(i / 2)
             + ", org.example.product.base</Dependencies>\n"
               "  <Script>installscript.qs</Script>\n"
               "  <UpdateFile CompressedSize=\"" + QByteArray::number(i * 1024)
             + "\" UncompressedSize=\"" + QByteArray::number(i * 4096) + "\" OS=\"Any\"/>\n"
               "  <DownloadableArchives>content.7z,extra.7z</DownloadableArchives>\n"
               "  <SHA1>3b5d3c7d207e37dceeedd301e35e2e58408f0e9" + QByteArray::number(i % 10)
             + "</SHA1>\n"
               " </PackageUpdate>\n";
    }
    return xml + "</Updates>\n";
}

// fileCount files of about totalBytes together below root, spread over
// nested directories: text from a small vocabulary with some random bytes,
// compressible, but not trivially so.
inline void generateTree(const QString &root, int fileCount, qint64 totalBytes)
{
    QRandomGenerator random(20261213);
    QList<QByteArray> words;
    for (int i = 0; i < 2000; ++i) {
        QByteArray word;
        const int length = 2 + random.bounded(10);
        for (int c = 0; c < length; ++c)
            word.append(char('a' + random.bounded(26)));
        words.append(word);
    }

    const qint64 averageSize = totalBytes / fileCount;
    const int spread = qMax(40, fileCount / 200);
    for (int i = 0; i < fileCount; ++i) {
        const QString dir = QStringLiteral("%1/d%2/e%3").arg(root).arg(i % spread).arg(i % 7);
        QDir().mkpath(dir);
        QByteArray content;
        const qint64 size = averageSize / 2 + random.bounded(averageSize);
        content.reserve(size + 16);
        while (content.size() < size) {
            if (random.bounded(8) == 0) {
                for (int b = 0; b < 16; ++b)
                    content.append(char(random.bounded(256)));
            } else {
                content.append(words.at(random.bounded(words.size()))).append(' ');
            }
        }
        QFile file(QStringLiteral("%1/file%2.txt").arg(dir).arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("Cannot write %s", qPrintable(file.fileName()));
    }
}

inline QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// The work directory named by the first argument, else the temporary one;
// made where missing.
inline QDir workDirectory(const QTemporaryDir &temporary)
{
    const QStringList arguments = QCoreApplication::arguments();
    const QDir dir(arguments.size() > 1 ? arguments.at(1) : temporary.path());
    dir.mkpath(QStringLiteral("."));
    return dir;
}

// Generates the tree of generateTree() as "source" in the work directory,
// says so, and returns its path.
inline QString generateSource(const QDir &work, int fileCount, qint64 totalBytes)
{
    out() << "Generating " << fileCount << " files of about " << totalBytes / (1024 * 1024) << " MiB in "
          << work.path() << Qt::endl;
    const QString source = work.filePath(QStringLiteral("source"));
    generateTree(source, fileCount, totalBytes);
    return source;
}

// An archive of the tree at the path, in the format its suffix names, made
// with the fastest compression; a failure ends the benchmark.
inline void createArchive(const QString &archivePath, const QString &tree)
{
    Karvo::LibArchiveArchive creator(archivePath);
    creator.setCompressionLevel(Karvo::AbstractArchive::Fastest);
    if (!creator.create({ tree }))
        qFatal("%s", qPrintable(creator.errorString()));
}

// Peak resident memory of this process, in KiB.
inline qint64 peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Runs this program again with "--peak" and the arguments; the child prints
// its peak memory.
inline qint64 peakInChild(const QStringList &arguments)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), QStringList{ QStringLiteral("--peak") } + arguments);
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return -1;
    return child.readAllStandardOutput().trimmed().toLongLong();
}

// Runs the program to its end; a failure ends the benchmark.
inline void runProcess(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
}

// The milliseconds that run takes.
inline qint64 timedMs(const std::function<void()> &run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return timer.elapsed();
}

// time against reference, to three places.
inline QString ratio(qint64 time, qint64 reference)
{
    return QString::number(double(time) / double(std::max<qint64>(reference, 1)), 'f', 3);
}

// The shortest of rounds runs, in nanoseconds.
inline qint64 bestOf(int rounds, const std::function<void()> &run)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        run();
        best = std::min(best, timer.nsecsElapsed());
    }
    return best;
}

// The median of times; reorders them.
inline qint64 median(std::vector<qint64> &times)
{
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

// The median times of first and second, in nanoseconds, run in turn rounds
// times each so that a changing load falls on both alike. A given report
// gets each round's times as they come.
inline std::pair<qint64, qint64> mediansInTurn(int rounds, const std::function<void()> &first,
    const std::function<void()> &second, const std::function<void(int, qint64, qint64)> &report = {})
{
    const auto elapsed = [](const std::function<void()> &run) {
        QElapsedTimer timer;
        timer.start();
        run();
        return timer.nsecsElapsed();
    };
    std::vector<qint64> firstTimes;
    std::vector<qint64> secondTimes;
    for (int round = 0; round < rounds; ++round) {
        firstTimes.push_back(elapsed(first));
        secondTimes.push_back(elapsed(second));
        if (report)
            report(round, firstTimes.back(), secondTimes.back());
    }
    return { median(firstTimes), median(secondTimes) };
}

} // namespace KarvoBench

#endif // BENCHUTILS_H
