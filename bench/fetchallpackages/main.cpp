// Times building the package manager's component tree from 10,000 offered
// packages (1,000 of them with tree names that move their children) and
// 2,000 installed records, from the start of the rebuild to its finish
// signal, against creating the same components and hashing them by name.

#include "benchcore.h"
#include "embeddedconfig.h"

#include <common/repository.h>
#include <components/component.h>
#include <config/settings.h>
#include <core/packagemanagercore_p.h>
#include <updater/localpackagehub.h>
#include <updater/update.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>

#include <limits>

namespace {

const int PackageCount = 10000;
// With 10,000 packages this gives 1,000 that carry a tree name.
const int TreeNameEvery = 10;
const int InstalledCount = 2000;
const int Rounds = 5;

// Saves the records as components.xml in targetDir, the same directory that main() later hands to
// createTargetCore(). A false result makes main() stop before anything is timed.
bool writeInstalled(const QString &targetDir)
{
    ZvUpdater::LocalPackageHub hub;
    hub.setFileName(targetDir + QLatin1String("/components.xml"));
    hub.setApplicationName(QStringLiteral("Product"));
    hub.setApplicationVersion(QStringLiteral("1.0"));
    for (int i = 0; i < InstalledCount; ++i) {
        // The factor 5 spreads the records over the whole index range: i = 1 gives component5 and
        // i = 1999 gives component9995, still below PackageCount.
        const QString name = QStringLiteral("org.example.product.component%1").arg(i * 5);
        hub.addPackage(name, QStringLiteral("1.2.0-1"), name, {}, QString(), 0, {}, {}, false, false, 0,
            QString(), true, false, QString());
    }
    return hub.writeToDisk();
}

// The number of components made, which the baseline must match.
qsizetype baselinePass(Karvo::PackageManagerCore *core, const QList<ZvUpdater::Update *> &remotes,
    const QMap<QString, ZvUpdater::LocalPackage> &locals)
{
    // Names must be unique within each list: a repeated one would replace the earlier pointer,
    // which would then be missing from the count and from the deletion below.
    QHash<QString, Karvo::Component *> components;
    for (const ZvUpdater::Update *update : remotes) {
        auto *component = new Karvo::Component(core);
        component->loadDataFromPackage(*update);
        components.insert(component->name(), component);
    }
    // Kept apart from the offered ones, so a name found in both lists counts twice: 10,000 offered
    // and 2,000 installed packages make 12,000 components.
    QHash<QString, Karvo::Component *> installed;
    for (const ZvUpdater::LocalPackage &package : locals) {
        auto *component = new Karvo::Component(core);
        component->loadDataFromPackage(package);
        installed.insert(component->name(), component);
    }
    const qsizetype count = components.size() + installed.size();
    // Deletion is part of the timed pass, so the baseline covers destroying the components too,
    // and no round leaves its components to the next.
    qDeleteAll(components);
    qDeleteAll(installed);
    return count;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qvr.* = false"));
    QTextStream out(stdout);

    QTemporaryDir dir;
    const QString repository = dir.filePath(QStringLiteral("repository"));
    if (!KarvoBench::writePlainRepository(repository, PackageCount, TreeNameEvery) || !writeInstalled(dir.path())) {
        out << "Cannot write the repository or the installed records into " << dir.path() << '\n';
        return 1;
    }
    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
    if (!config.isValid()) {
        out << config.errorString() << '\n';
        return 1;
    }
    const auto core = KarvoBench::createTargetCore(dir.path());
    // A reference into the core's own data, so the cache path and the repository set through it
    // must be in place before the first fetch.
    Karvo::Settings &settings = Karvo::PackageManagerCorePrivate::get(core.get())->data.settings();
    settings.setLocalCachePath(dir.filePath(QStringLiteral("cache")));
    settings.setDefaultRepositories({ Karvo::Repository(QUrl::fromLocalFile(repository), true) });
    core->setPackageManager();

    QElapsedTimer timer;
    // The largest value lets std::min take the first round's time unconditionally.
    qint64 buildNs = std::numeric_limits<qint64>::max();
    // Each reset restarts the timer, which keeps the work that fetchRemotePackagesTree() does
    // before this signal out of the result.
    QObject::connect(core.get(), &Karvo::PackageManagerCore::startAllComponentsReset, core.get(),
        [&timer] { timer.start(); });
    QObject::connect(core.get(), &Karvo::PackageManagerCore::finishAllComponentsReset, core.get(),
        [&timer, &buildNs] { buildNs = std::min(buildNs, timer.nsecsElapsed()); });
    for (int round = 0; round < Rounds; ++round) {
        if (!core->fetchRemotePackagesTree()) {
            out << "Fetch failed: " << core->error() << '\n';
            return 1;
        }
    }
    // Root and descendant items together count the tree at every depth, wherever a tree name has
    // moved a component.
    const qsizetype built = core->components(Karvo::PackageManagerCore::RootItems
        | Karvo::PackageManagerCore::DescendantItems).size();

    // Both lists are taken once, outside the timing, so the baseline starts from data already
    // loaded.
    const QList<ZvUpdater::Update *> remotes = core->remotePackages();
    const QMap<QString, ZvUpdater::LocalPackage> locals = core->localInstalledPackages();
    qsizetype made = 0;
    const qint64 baselineNs = KarvoBench::bestOf(Rounds, [&] { made = baselinePass(core.get(), remotes, locals); });

    out << remotes.size() << " offered packages (every " << TreeNameEvery << "th with a moving tree name), "
        << locals.size() << " installed records\n";
    out << "fetchAllPackages (reset to finish): " << buildNs / 1000000.0 << " ms, " << built << " components\n";
    out << "components made and hashed by name: " << baselineNs / 1000000.0 << " ms, " << made << " components\n";
    out << "ratio: " << double(buildNs) / double(baselineNs) << "x (best of " << Rounds << " rounds each), peak "
        << KarvoBench::peakMemoryKiB() << " KiB\n";
    // The installed records must not add components of their own: any total other than 10,000
    // fails the run, though the figures are printed first.
    return built == PackageCount ? 0 : 1;
}
