// Times the install and uninstall calculators over 10,000 components: chains
// of 100 with versioned entries that also fan out to the first chain, and one
// chain 10,000 deep. The baseline is a bare loop doing the same component
// lookups for every dependency entry. Then the removability check of
// "remove" over a recorded chain c, c.c, c.c.c … 30 deep, and a chain of
// 10,000 aliases, each requiring the next, built and solved; their baselines
// look up each component or alias of the chain once by name.

#include "benchcore.h"
#include "componentgraph.h"
#include "embeddedconfig.h"

#include <components/aliassource.h>
#include <components/componentalias.h>
#include <components/installercalculator.h>
#include <components/uninstallercalculator.h>
#include <core/packagemanagercore_p.h>
#include <updater/localpackagehub.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

const int ComponentCount = 10000;
const int ChainDepth = 30;
const int AliasCount = 10000;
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
    qsizetype expected = ComponentCount;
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

// The name at the depth of the chain c, c.c, c.c.c …
QString chainName(int depth)
{
    return QStringList(depth, QStringLiteral("c")).join(QLatin1Char('.'));
}

// The chain recorded as installed in targetDir and read back as the tree of
// a maintenance tool, into the component model the check asks; "resolved" is
// the depth when every member may go.
Measure measureRemoveCheck(const QString &targetDir)
{
    ZvUpdater::LocalPackageHub hub;
    hub.setFileName(targetDir + QLatin1String("/components.xml"));
    hub.setApplicationName(QStringLiteral("Product"));
    hub.setApplicationVersion(QStringLiteral("1.0"));
    for (int depth = 1; depth <= ChainDepth; ++depth) {
        hub.addPackage(chainName(depth), QStringLiteral("1.0"), chainName(depth), {}, QString(), 0, {}, {},
            false, false, 0, QString(), true, false, QString());
    }
    const auto core = createCore(targetDir, true);
    core->defaultComponentModel();
    const QString name = QStringLiteral("remove check, chain %1 deep").arg(ChainDepth);
    if (!hub.writeToDisk() || !core->fetchLocalPackagesTree())
        return { name, 0, 1, -1, ChainDepth };

    bool removable = false;
    const qint64 calculatorNs = KarvoBench::bestOf(Rounds, [&] {
        removable = core->componentUninstallableFromCommandLine(QStringLiteral("c"));
    });
    int found = 0;
    const qint64 baselineNs = KarvoBench::bestOf(Rounds, [&] {
        found = 0;
        for (int depth = 1; depth <= ChainDepth; ++depth)
            found += core->componentByName(chainName(depth)) ? 1 : 0;
    });
    return { name, calculatorNs, baselineNs, removable ? found : -1, ChainDepth };
}

// Aliases a0 … a<count-1>, each requiring the next; the first one requires
// the component "x", the last one "z".
QByteArray aliasChain(int count)
{
    QByteArray xml = "<Aliases>";
    for (int i = 0; i < count; ++i) {
        xml += "<Alias><Name>a" + QByteArray::number(i) + "</Name>";
        if (i + 1 < count)
            xml += "<RequiredAliases>a" + QByteArray::number(i + 1) + "</RequiredAliases>";
        if (i == 0 || i + 1 == count)
            xml += QByteArray("<RequiredComponents>") + (i == 0 ? "x" : "z") + "</RequiredComponents>";
        xml += "</Alias>";
    }
    return xml + "</Aliases>";
}

// The chain of aliases over a core with the components "x" and "z": built
// from its definition file as a command asking for a0 builds it, then solved
// alone by a new calculator. "resolved" counts the aliases built and, when
// solved, the components the calculator resolved.
QList<Measure> measureAliasChain(const QString &targetDir)
{
    const QString built = QStringLiteral("aliases, chain of %1 built").arg(AliasCount);
    const QString solved = QStringLiteral("aliases, chain of %1 solved").arg(AliasCount);
    const QString file = targetDir + QLatin1String("/aliases.xml");
    const QByteArray xml = aliasChain(AliasCount);
    QFile definitions(file);
    if (!definitions.open(QIODevice::WriteOnly) || definitions.write(xml) != xml.size())
        return { { built, 0, 1, -1, AliasCount }, { solved, 0, 1, -1, 2 } };
    definitions.close();

    const auto core = createCore(targetDir, false);
    QList<Karvo::Component *> components;
    for (const QString &name : { QStringLiteral("x"), QStringLiteral("z") }) {
        auto *component = new Karvo::Component(core.get());
        component->setValue(QStringLiteral("Name"), name);
        component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
        core->appendRootComponent(component);
        components.append(component);
    }
    core->defaultComponentModel();
    emit core->finishAllComponentsReset(components);
    core->addAliasSource(Karvo::AliasSource(Karvo::AliasSource::SourceFileFormat::Xml, file, -1));
    Karvo::PackageManagerCorePrivate *d = Karvo::PackageManagerCorePrivate::get(core.get());
    d->requestedComponentNames = QStringList{ QStringLiteral("a0") };

    bool ok = false;
    const qint64 buildNs = KarvoBench::bestOf(Rounds, [&] { ok = d->buildComponentAliases(); });
    const qsizetype aliases = ok ? d->aliasesByName.size() : -1;
    int found = 0;
    const qint64 lookupNs = KarvoBench::bestOf(Rounds, [&] {
        found = 0;
        for (int i = 0; i < AliasCount; ++i)
            found += d->aliasesByName.value(QStringLiteral("a%1").arg(i)) ? 1 : 0;
    });

    Karvo::ComponentAlias *first = d->aliasesByName.value(QStringLiteral("a0"));
    qsizetype resolved = -1;
    const qint64 solveNs = KarvoBench::bestOf(Rounds, [&] {
        Karvo::InstallerCalculator calculator(core.get(), {});
        resolved = first && calculator.solve(QList<Karvo::ComponentAlias *>{ first })
            ? calculator.resolvedComponents().size() : -1;
    });
    return { { built, buildNs, lookupNs, found > 0 ? aliases : -1, AliasCount },
        { solved, solveNs, lookupNs, found > 0 ? resolved : -1, 2 } };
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

    const QString chainDir = dir.filePath(QStringLiteral("chain"));
    const QString aliasDir = dir.filePath(QStringLiteral("aliases"));
    QList<Measure> measures = {
        measureInstall(QStringLiteral("install, chains and fans"), dir.path(), chainsAndFans, false),
        measureInstall(QStringLiteral("install, chain 10,000 deep"), dir.path(), deepChain, true),
        measureUninstall(QStringLiteral("uninstall, chains and fans"), dir.path(), chainsAndFans),
        measureUninstall(QStringLiteral("uninstall, chain 10,000 deep"), dir.path(), deepChain)
    };
    if (!QDir().mkpath(chainDir) || !QDir().mkpath(aliasDir)) {
        out << "Cannot make the directories in " << dir.path() << '\n';
        return 1;
    }
    measures.append(measureRemoveCheck(chainDir));
    measures.append(measureAliasChain(aliasDir));

    bool complete = true;
    out << ComponentCount << " components unless named, best of " << Rounds << " rounds each\n";
    for (const Measure &measure : measures) {
        out << measure.name << ": " << measure.calculatorNs / 1000000.0 << " ms, lookup loop "
            << measure.baselineNs / 1000000.0 << " ms, ratio "
            << double(measure.calculatorNs) / double(measure.baselineNs) << "x, "
            << measure.resolved << " resolved\n";
        complete = complete && measure.resolved == measure.expected;
    }
    out << "peak " << KarvoBench::peakMemoryKiB() << " KiB\n";
    return complete ? 0 : 1;
}
