// Times the install and uninstall calculators over 10,000 components: chains
// of 100 with versioned entries that also fan out to the first chain, and one
// chain 10,000 deep. The baseline is a bare loop doing the same component
// lookups for every dependency entry.

#include "benchcore.h"
#include "componentgraph.h"
#include "embeddedconfig.h"

#include <components/installercalculator.h>
#include <components/uninstallercalculator.h>
#include <core/packagemanagercore_p.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

const int ComponentCount = 10000;
const int Rounds = 5;

QStringList chainsAndFans(int i)
{
    QStringList entries;
    if (i % 100 != 0)
        entries.append(QStringLiteral("c%1:>=1.0").arg(i - 1));
    if (i >= 100)
        entries.append(QStringLiteral("c%1:1.0").arg(i % 100));
    return entries;
}

QStringList deepChain(int i)
{
    return i == 0 ? QStringList() : QStringList{ QStringLiteral("c%1").arg(i - 1) };
}

std::unique_ptr<Karvo::PackageManagerCore> createCore(const QString &targetDir, bool maintenance)
{
    auto core = KarvoBench::createTargetCore(targetDir);
    if (maintenance)
        core->setPackageManager();
    return core;
}

// Every entry of every component looked up once; the number found.
int lookupLoop(const Karvo::PackageManagerCore *core, const QList<Karvo::Component *> &components,
    bool local)
{
    int found = 0;
    for (const Karvo::Component *component : components) {
        const QStringList entries = local ? component->localDependencies() : component->dependencies();
        for (const QString &entry : entries)
            found += core->componentByName(entry) ? 1 : 0;
    }
    return found;
}

struct Measure
{
    QString name;
    qint64 calculatorNs;
    qint64 baselineNs;
    qsizetype resolved;
};

Measure measureInstall(const QString &name, const QString &targetDir,
    const std::function<QStringList(int)> &dependencies, bool fromTop)
{
    const auto core = createCore(targetDir, false);
    const QList<Karvo::Component *> components = KarvoBench::createComponentGraph(core.get(),
        ComponentCount, [](int) { return false; }, dependencies);
    const QList<Karvo::Component *> input = fromTop ? QList<Karvo::Component *>{ components.last() } : components;
    qsizetype resolved = 0;
    const qint64 calculatorNs = KarvoBench::bestOf(Rounds, [&] {
        Karvo::InstallerCalculator calculator(core.get(), {});
        resolved = calculator.solve(input) ? calculator.resolvedComponents().size() : -1;
    });
    int found = 0;
    const qint64 baselineNs = KarvoBench::bestOf(Rounds, [&] { found = lookupLoop(core.get(), components, false); });
    return { name, calculatorNs, baselineNs, found > 0 ? resolved : -1 };
}

Measure measureUninstall(const QString &name, const QString &targetDir,
    const std::function<QStringList(int)> &dependencies)
{
    const auto core = createCore(targetDir, true);
    const QList<Karvo::Component *> components = KarvoBench::createComponentGraph(core.get(),
        ComponentCount, [](int) { return true; }, dependencies);
    const QHash<QString, QStringList> localDependants =
        Karvo::PackageManagerCorePrivate::get(core.get())->localDependencyHash;
    qsizetype resolved = 0;
    const qint64 calculatorNs = KarvoBench::bestOf(Rounds, [&] {
        Karvo::UninstallerCalculator calculator(core.get(), {}, localDependants, {});
        resolved = calculator.solve({ components.first() }) ? calculator.resolvedComponents().size() : -1;
    });
    int found = 0;
    const qint64 baselineNs = KarvoBench::bestOf(Rounds, [&] { found = lookupLoop(core.get(), components, true); });
    return { name, calculatorNs, baselineNs, found > 0 ? resolved : -1 };
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qvr.* = false"));
    QTextStream out(stdout);

    QTemporaryDir dir;
    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
    if (!dir.isValid() || !config.isValid()) {
        out << "Cannot set up the installer configuration: " << config.errorString() << '\n';
        return 1;
    }

    const QList<Measure> measures = {
        measureInstall(QStringLiteral("install, chains and fans"), dir.path(), chainsAndFans, false),
        measureInstall(QStringLiteral("install, chain 10,000 deep"), dir.path(), deepChain, true),
        measureUninstall(QStringLiteral("uninstall, chains and fans"), dir.path(), chainsAndFans),
        measureUninstall(QStringLiteral("uninstall, chain 10,000 deep"), dir.path(), deepChain)
    };

    bool complete = true;
    out << ComponentCount << " components, best of " << Rounds << " rounds each\n";
    for (const Measure &measure : measures) {
        out << measure.name << ": " << measure.calculatorNs / 1000000.0 << " ms, lookup loop "
            << measure.baselineNs / 1000000.0 << " ms, ratio "
            << double(measure.calculatorNs) / double(measure.baselineNs) << "x, "
            << measure.resolved << " resolved\n";
        complete = complete && measure.resolved == ComponentCount;
    }
    out << "peak " << KarvoBench::peakMemoryKiB() << " KiB\n";
    return complete ? 0 : 1;
}
