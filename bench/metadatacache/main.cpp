// Measures the validity check of a large metadata item against sha1sum over
// the same files, and the obsolete filter of a cache of many items. Prints
// times and the peak resident memory; asserts nothing.

#include <metadata/metadatacache.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <sys/resource.h>

namespace {

// Three meta files a package make 6,000 files to check in the large item.
constexpr int packageCount = 2000;
constexpr int itemCount = 1000;
constexpr int repositoryCount = 10;
// Odd, so that the sorted times have a single middle value, at index 5 / 2 = 2.
constexpr int rounds = 5;

// Creates missing parent folders first. A short write counts as failure; empty content succeeds,
// because 0 bytes written equals its size, and the marker files rely on that.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A meta file of `size` bytes and its marker beside it.
bool writeMetaFile(const QString &path, int seed, int size, QStringList *files)
{
    // Puts the seed in front and cuts back to the exact size: seed 12 and size 6 give "12 xxx".
    // Different seeds thus give different content, as long as the size leaves room for the number
    // and the space.
    QByteArray content(size, 'x');
    content.prepend(QByteArray::number(seed) + ' ');
    content.resize(size);
    // Must follow the resize, because the marker's name has to be the checksum of the bytes that
    // are really written.
    const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
    files->append(path);
    return writeFile(path, content)
        && writeFile(QFileInfo(path).absolutePath() + QLatin1Char('/') + QLatin1String(digest)
                     + QLatin1String(".sha1"), QByteArray());
}

// Writes 3 + 12 + 6 = 21 KiB of meta files for each package, about 41 MiB in all, and collects
// their paths for sha1sum. Markers and the catalogue are not in that list.
bool writeLargeItem(const QString &dir, QStringList *files)
{
    QByteArray catalogue = "<Updates>\n<ApplicationName>{Bench}</ApplicationName>\n";
    for (int i = 0; i < packageCount; ++i) {
        const QByteArray name = "org.bench.package" + QByteArray::number(i);
        catalogue += "<PackageUpdate><Name>" + name + "</Name><Version>1.0.0</Version>"
            "<SHA1>0000000000000000000000000000000000000000</SHA1>"
            "<Script>installscript.qs</Script>"
            "<Licenses><License name=\"License\" file=\"license.txt\"/></Licenses>"
            "<UserInterfaces><UserInterface>forms/page.ui</UserInterface></UserInterfaces>"
            "</PackageUpdate>\n";
        const QString packageDir = dir + QLatin1Char('/') + QString::fromLatin1(name);
        // These names must match the script, license and form named in the catalogue entry above.
        // The form lies in a subfolder, and so does its marker.
        if (!writeMetaFile(packageDir + QLatin1String("/installscript.qs"), i, 3 * 1024, files)
                || !writeMetaFile(packageDir + QLatin1String("/license.txt"), i, 12 * 1024, files)
                || !writeMetaFile(packageDir + QLatin1String("/forms/page.ui"), i, 6 * 1024, files)) {
            return false;
        }
    }
    catalogue += "</Updates>\n";
    return writeFile(dir + QLatin1String("/Updates.xml"), catalogue);
}

// Writes small items that share a few repository paths, then the manifest that lists them by
// folder name.
bool writeManyItems(const QString &dir)
{
    QJsonArray entries;
    for (int i = 0; i < itemCount; ++i) {
        // The number in hexadecimal, padded with zeros to 40 digits: 255 becomes 38 zeros and
        // "ff". main() builds the same names to look items up, so both places must agree.
        const QString name = QStringLiteral("%1").arg(i, 40, 16, QLatin1Char('0'));
        entries.append(name);
        // With 10 paths for 1,000 items, each path is shared by 100 of them: items 3, 13 and 23
        // all hold "/repository3".
        if (!writeFile(dir + QLatin1Char('/') + name + QLatin1String("/repository.txt"),
                       "/repository" + QByteArray::number(i % repositoryCount))) {
            return false;
        }
    }
    QJsonObject manifest;
    manifest.insert(QLatin1String("items"), entries);
    manifest.insert(QLatin1String("type"), QLatin1String("Metadata"));
    manifest.insert(QLatin1String("version"), QLatin1String("1.2.0"));
    return writeFile(dir + QLatin1String("/manifest.json"), QJsonDocument(manifest).toJson());
}

// The median of `rounds` runs, in milliseconds.
double medianMs(const std::function<bool()> &run)
{
    // A run that returns false ends the measurement at once with -1, so callers can tell a failure
    // from a time.
    QList<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!run())
            return -1;
        times.append(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times.at(rounds / 2);
}

// Linux reports this value in KiB. It is a high-water mark that never falls, and it covers this
// process only, not the sha1sum child.
long peakKilobytes()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qvr.*.debug=false"));

    QTemporaryDir root;
    const QString itemDir = root.filePath(QStringLiteral("item"));
    QStringList files;
    if (!writeLargeItem(itemDir, &files)) {
        std::fprintf(stderr, "Cannot write the item fixture.\n");
        return 1;
    }

    // One object serves all the runs, so anything it keeps between calls would benefit the later
    // ones.
    const Karvo::Metadata item(itemDir);
    const double validMs = medianMs([&item] { return item.isValid(); });
    // The time includes starting the process. Its output goes to the null device, so that
    // thousands of lines are not collected in memory here.
    const double sha1sumMs = medianMs([&files] {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral("sha1sum"), files);
        return process.waitForFinished(-1) && process.exitCode() == 0;
    });
    std::printf("isValid() of %d packages, %lld meta files: %.1f ms (median of %d)\n",
                packageCount, static_cast<long long>(files.size()), validMs, rounds);
    // A failed baseline is -1, and dividing by it would print a meaningless factor, so the ratio
    // becomes 0.00 then. Otherwise 90 ms against 60 ms prints 1.50x.
    std::printf("sha1sum over the same files:           %.1f ms (%.2fx)\n", sha1sumMs,
                sha1sumMs > 0 ? validMs / sha1sumMs : 0.0);
    std::printf("peak memory: %ld KiB\n", peakKilobytes());

    const QString cacheDir = root.filePath(QStringLiteral("cache"));
    if (!writeManyItems(cacheDir)) {
        std::fprintf(stderr, "Cannot write the cache fixture.\n");
        return 1;
    }
    // Created after the manifest and the items are on disk, so that the cache has them to find.
    Karvo::MetadataCache cache(cacheDir);
    // One item per repository path is in use.
    for (int i = 0; i < repositoryCount; ++i) {
        // Rebuilds the folder names of items 0 to 9. The result of the lookup is used directly, so
        // each of these names has to exist in the cache.
        const QByteArray name = QByteArray::number(i, 16).rightJustified(40, '0');
        // The path of the address equals the text in the item's repository.txt, so item 3 gets the
        // path that items 13 and 23 hold too.
        cache.itemByChecksum(name)->setRepository(Karvo::Repository(
            QUrl(QStringLiteral("https://example.com/repository%1").arg(i)), false));
    }
    // The first run reads what later runs find cached.
    QElapsedTimer coldTimer;
    coldTimer.start();
    qsizetype obsolete = cache.obsoleteItems().size();
    const double coldMs = coldTimer.nsecsElapsed() / 1e6;
    // Always returns true, so the median cannot be -1 here. The count is overwritten in each run,
    // and the last one is printed.
    const double obsoleteMs = medianMs([&cache, &obsolete] {
        obsolete = cache.obsoleteItems().size();
        return true;
    });
    std::printf("obsoleteItems() over %d items: first run %.1f ms, then %.1f ms (median of %d); "
                "%lld obsolete\n", itemCount, coldMs, obsoleteMs, rounds,
                static_cast<long long>(obsolete));
    // The peak since the program started, so it can only equal or exceed the figure printed after
    // the first part.
    std::printf("peak memory: %ld KiB\n", peakKilobytes());
    return 0;
}
