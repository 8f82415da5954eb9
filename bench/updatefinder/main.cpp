// Times the update finder over three generated sources of 10,000 packages
// each against reading the same three catalogues one after another on one
// thread. The peak memory of each is measured in a fresh copy of this
// program ("--peak finder|sequential <folder>").

#include "benchutils.h"

#include <updater/localpackagehub.h>
#include <updater/updatefinder.h>
#include <updater/updatesinfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThreadPool>

#include <algorithm>
#include <functional>
#include <limits>

namespace {

const int PackageCount = 10000;
const int SourceCount = 3;
const int Rounds = 5;

// The writer and both passes build their paths here, so they agree on where source0 to source2
// lie.
QString sourceFolder(const QString &root, int source)
{
    return root + QStringLiteral("/source%1").arg(source);
}

// Stops at the first folder or file that cannot be written completely. The second argument of the
// generator is 0, 31 and 62 for the three sources.
bool writeSources(const QString &root)
{
    for (int source = 0; source < SourceCount; ++source) {
        if (!QDir().mkpath(sourceFolder(root, source)))
            return false;
        QFile file(sourceFolder(root, source) + QLatin1String("/Updates.xml"));
        const QByteArray xml = KarvoBench::generateCatalogue(PackageCount, source * 31);
        if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size())
            return false;
    }
    return true;
}

// The number of packages the finder keeps, -1 when it fails.
int finderPass(const QString &root)
{
    // The hub and the finder are new in each pass, so a round cannot profit from what an earlier
    // one read.
    auto hub = std::make_shared<ZvUpdater::LocalPackageHub>();
    hub->setApplicationName(QStringLiteral("bench"));
    QSet<Karvo::PackageSource> sources;
    for (int source = 0; source < SourceCount; ++source)
        sources.insert({ QUrl::fromLocalFile(sourceFolder(root, source)), source, false });

    ZvUpdater::UpdateFinder finder;
    // The finder lives on the stack and must therefore not delete itself after running.
    finder.setAutoDelete(false);
    finder.setPackageSources(sources);
    finder.setLocalPackageHub(hub);
    // Called directly, run returns here before the state and the updates are read.
    finder.run();
    return finder.isFinished() ? int(finder.updates().size()) : -1;
}

// The number of entries read, -1 when a catalogue is invalid.
int sequentialPass(const QString &root)
{
    // The catalogues are read one by one and their counts added up without merging, so three valid
    // ones of 10,000 packages give 30,000. The first invalid one ends the pass.
    int entries = 0;
    for (int source = 0; source < SourceCount; ++source) {
        ZvUpdater::UpdatesInfo info(false);
        info.setFileName(sourceFolder(root, source) + QLatin1String("/Updates.xml"));
        info.parseFile();
        if (!info.isValid())
            return -1;
        entries += info.updateInfoCount();
    }
    return entries;
}

// Starting from the largest possible value lets the first round replace it; after that only a
// faster round does. The result is in nanoseconds.
qint64 bestOf(const std::function<void()> &run)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        run();
        best = std::min(best, timer.nsecsElapsed());
    }
    return best;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qvr.* = false"));
    QTextStream out(stdout);

    const QStringList arguments = app.arguments();
    // A copy started for measuring runs a single pass over catalogues that already exist, so
    // generating them does not add to its peak. It prints just the number, and four arguments
    // include the program's own name.
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--peak")) {
        const bool finder = arguments.at(2) == QLatin1String("finder");
        const int result = finder ? finderPass(arguments.at(3)) : sequentialPass(arguments.at(3));
        // The finder has to keep 10,000 of the 30,000 packages, as the three sources offer the
        // same ones, while the sequential pass counts every entry. Any other count ends the copy
        // with 1 instead of a figure.
        if (result != (finder ? PackageCount : PackageCount * SourceCount))
            return 1;
        out << KarvoBench::peakMemoryKiB() << '\n';
        return 0;
    }

    // The folder is removed when this object is destroyed, so it has to live until the copies
    // started during the output below have read it.
    QTemporaryDir dir;
    if (!writeSources(dir.path())) {
        out << "Cannot write the catalogues into " << dir.path() << '\n';
        return 1;
    }

    // Each round overwrites these counts, so the output and the exit code use those of the last
    // round.
    int kept = 0;
    int entries = 0;
    const qint64 finderNs = bestOf([&] { kept = finderPass(dir.path()); });
    const qint64 sequentialNs = bestOf([&] { entries = sequentialPass(dir.path()); });

    out << "sources: " << SourceCount << " catalogues of " << PackageCount << " packages, "
        << QThreadPool::globalInstance()->maxThreadCount() << " pool threads\n";
    // The peaks are measured while the output is written, after all timed rounds, so the copies do
    // not compete with them for the processor.
    out << "UpdateFinder::run:           " << finderNs / 1000000.0 << " ms, peak "
        << KarvoBench::peakInChild({ QStringLiteral("finder"), dir.path() }) << " KiB, "
        << kept << " packages kept\n";
    out << "sequential parseFile x" << SourceCount << ":     " << sequentialNs / 1000000.0
        << " ms, peak "
        << KarvoBench::peakInChild({ QStringLiteral("sequential"), dir.path() }) << " KiB, "
        << entries << " entries\n";
    // A value below 1 means that the finder was faster than reading the catalogues one after
    // another.
    out << "ratio: " << double(finderNs) / double(sequentialNs) << "x (best of " << Rounds
        << " rounds each)\n";
    return kept == PackageCount && entries == PackageCount * SourceCount ? 0 : 1;
}
