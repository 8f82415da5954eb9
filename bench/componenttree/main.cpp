// Times fetching a local repository of 10,000 packages without scripts into
// an empty cache and building the installer's component tree from it, against the update finder
// alone over the same repository. The peak memory of the fetch is measured
// in a fresh copy of this program ("--peak <folder>").

#include "benchcore.h"
#include "embeddedconfig.h"

#include <common/repository.h>
#include <config/settings.h>
#include <core/packagemanagercore_p.h>
#include <updater/localpackagehub.h>
#include <updater/updatefinder.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>
#include <vector>

namespace {

// The size of the generated repository, and also the exact count that both the tree and the finder
// have to reach for a successful exit.
const int PackageCount = 10000;
const int Rounds = 5;

// A core whose cache folder is its own, so that its fetch starts cold.
std::unique_ptr<Karvo::PackageManagerCore> createCore(const QString &root, int index)
{
    // The index gives each core its own target folder, with the cache inside it. Two cores with
    // the same index would share a cache, and the second fetch would no longer start from an empty
    // one.
    const QString target = root + QStringLiteral("/target%1").arg(index);
    auto core = KarvoBench::createTargetCore(target);
    Karvo::Settings &settings = Karvo::PackageManagerCorePrivate::get(core.get())->data.settings();
    settings.setLocalCachePath(target + QLatin1String("/cache"));
    settings.setDefaultRepositories({ Karvo::Repository(
        QUrl::fromLocalFile(root + QLatin1String("/repository")), true) });
    return core;
}

// The number of components built, -1 on failure.
qsizetype treePass(Karvo::PackageManagerCore *core)
{
    // A failed fetch is reported as -1, which can never equal the expected package count.
    if (!core->fetchRemotePackagesTree())
        return -1;
    // Both flags are needed to count the whole tree instead of its top level alone.
    return core->components(Karvo::PackageManagerCore::RootItems
        | Karvo::PackageManagerCore::DescendantItems).size();
}

// Runs the finder without a core, on a hub to which no installed package has been added.
qsizetype finderPass(const QString &root)
{
    auto hub = std::make_shared<ZvUpdater::LocalPackageHub>();
    hub->setApplicationName(QStringLiteral("bench"));
    ZvUpdater::UpdateFinder finder;
    // The finder lives on the stack, so it must not delete itself after the run.
    finder.setAutoDelete(false);
    finder.setPackageSources({ { QUrl::fromLocalFile(root + QLatin1String("/repository")), 0, false } });
    finder.setLocalPackageHub(hub);
    // Called directly instead of being started in another thread, so the results can be read on
    // the next line.
    finder.run();
    return finder.isFinished() ? finder.updates().size() : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qvr.* = false"));
    QTextStream out(stdout);

    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
    if (!config.isValid()) {
        out << config.errorString() << '\n';
        return 1;
    }
    const QStringList arguments = app.arguments();
    // This branch is the child process. The folder it receives already contains the repository,
    // and index 5 is free because the measured cores use 0 to 4, so its cache is cold too. It
    // prints nothing but the number, for the parent process to read.
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--peak")) {
        if (treePass(createCore(arguments.at(2), Rounds).get()) != PackageCount)
            return 1;
        out << KarvoBench::peakMemoryKiB() << '\n';
        return 0;
    }

    QTemporaryDir dir;
    if (!KarvoBench::writePlainRepository(dir.filePath(QStringLiteral("repository")), PackageCount)) {
        out << "Cannot write the repository into " << dir.path() << '\n';
        return 1;
    }
    std::vector<std::unique_ptr<Karvo::PackageManagerCore>> cores;
    // The cores are made ahead of time, so constructing them is not part of the measured fetch.
    for (int round = 0; round < Rounds; ++round)
        cores.push_back(createCore(dir.path(), round));
    qsizetype built = 0;
    qsizetype found = 0;
    int round = 0;
    // Every tree pass takes the next core and no core is used twice, which keeps each cache cold.
    // The tree function may therefore run at most five times; at() would throw on a sixth call.
    const auto [treeNs, finderNs] = KarvoBench::mediansInTurn(Rounds,
        [&] { built = treePass(cores.at(round++).get()); },
        [&] { found = finderPass(dir.path()); });

    out << PackageCount << " packages in a local repository, no scripts\n";
    out << "fetchRemotePackagesTree: " << treeNs / 1000000.0 << " ms, " << built << " components, peak "
        << KarvoBench::peakInChild({ dir.path() }) << " KiB\n";
    out << "UpdateFinder::run:       " << finderNs / 1000000.0 << " ms, " << found << " packages\n";
    out << "ratio: " << KarvoBench::ratio(treeNs, finderNs) << "x (median of " << Rounds << " rounds each)\n";
    // A failed pass left -1 in its counter, so it also ends in exit code 1.
    return built == PackageCount && found == PackageCount ? 0 : 1;
}
