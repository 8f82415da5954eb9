// Times ordering 200,000 operations of 10,000 components, each depending on
// up to five others, against grouping the same operations by component and
// concatenating the groups, and prints both times and the ratio. Then times
// sorting a 10,000-long dependency chain.

#include "benchutils.h"
#include "embeddedconfig.h"

#include <common/binarycontent.h>
#include <components/component.h>
#include <core/graph.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>
#include <updater/copyoperation.h>

#include <QCoreApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>
#include <vector>

namespace {

// Each of the 200,000 operations draws its component at random from the 10,000, which makes about
// 20 operations per component on average.
const int ComponentCount = 10000;
const int OperationCount = 200000;
const int ChainLength = 10000;
const int Rounds = 5;

QString componentName(int i)
{
    return QStringLiteral("org.example.product.component%1").arg(i);
}

// The baseline ignores dependencies: it makes one pass to collect the groups and one to join them.
// Groups come out in the order in which their component first appears, and operations keep their
// order within a group, so A1 B1 A2 becomes A1 A2 B1.
QList<Karvo::Operation *> groupedByComponent(const QList<Karvo::Operation *> &operations)
{
    QList<Karvo::Operation *> result;
    QHash<QString, QList<Karvo::Operation *>> groups;
    QStringList order;
    for (Karvo::Operation *operation : operations) {
        const QString name = operation->value(QStringLiteral("component")).toString();
        QList<Karvo::Operation *> &group = groups[name];
        // A group is empty only when its name turns up for the first time, so this test has to
        // come before the append below. After it, no name would ever be recorded and the result
        // would stay empty.
        if (group.isEmpty())
            order.append(name);
        group.append(operation);
    }
    for (const QString &name : std::as_const(order))
        result.append(groups.value(name));
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nqvr.*=false"));
    QTextStream out(stdout);

    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
    QTemporaryDir target;
    if (!config.isValid() || !target.isValid())
        qFatal("Cannot prepare the core: %s", qPrintable(config.errorString()));
    // /dev/null is not a directory, so no log file can be created under the path given as
    // LogFileName.
    Karvo::PackageManagerCore core(Karvo::BinaryContent::InstallerMarker, {}, QString(),
        QLatin1String(Karvo::Protocol::DefaultSocket), QLatin1String(Karvo::Protocol::StandardKey),
        Karvo::Protocol::ProductionMode,
        { { QStringLiteral("TargetDir"), target.path() },
          { QStringLiteral("LogFileName"), QStringLiteral("/dev/null/InstallationLog.txt") } },
        true);

    // The fixed seed gives the same components, dependencies and operations on each start, so that
    // times from separate starts can be compared.
    QRandomGenerator random(20261213);
    for (int i = 0; i < ComponentCount; ++i) {
        auto *component = new Karvo::Component(&core);
        component->setValue(QStringLiteral("Name"), componentName(i));
        QStringList dependencies;
        // The count drawn is 0 to 5, and each dependency has a lower index than its component,
        // which rules out cycles: component 3 can only name 0, 1 or 2. Component 0 has nothing
        // below it, hence the test of i. The same name may be drawn twice.
        for (int d = random.bounded(6); i > 0 && d > 0; --d)
            dependencies.append(componentName(random.bounded(i)) + QLatin1String(":>=1.0"));
        component->setValue(QStringLiteral("Dependencies"), dependencies.join(QLatin1Char(',')));
        core.appendRootComponent(component);
    }

    // This vector owns the operations; the list beside it holds plain pointers for the two
    // functions under test, so the vector has to outlive both measurements.
    std::vector<std::unique_ptr<ZvUpdater::CopyOperation>> owned;
    QList<Karvo::Operation *> operations;
    for (int i = 0; i < OperationCount; ++i) {
        owned.push_back(std::make_unique<ZvUpdater::CopyOperation>(nullptr));
        owned.back()->setValue(QStringLiteral("component"),
            componentName(random.bounded(ComponentCount)));
        operations.append(owned.back().get());
    }

    Karvo::PackageManagerCorePrivate *d = Karvo::PackageManagerCorePrivate::get(&core);
    // The sizes leave the timed lambdas so that the check below can compare them with the input.
    // It compares counts only, not the order of the result.
    qsizetype sortedSize = 0;
    const qint64 ordering = KarvoBench::bestOf(Rounds, [&] {
        sortedSize = d->sortOperationsBasedOnComponentDependencies(operations).size();
    });
    qsizetype groupedSize = 0;
    const qint64 grouping = KarvoBench::bestOf(Rounds, [&] {
        groupedSize = groupedByComponent(operations).size();
    });
    if (sortedSize != OperationCount || groupedSize != OperationCount)
        qFatal("Operations were lost.");

    // The measured times are in nanoseconds; dividing by 1,000,000 turns them into milliseconds.
    out << "Ordering " << OperationCount << " operations of " << ComponentCount
        << " components: " << ordering / 1000000.0 << " ms\n";
    out << "Grouping them by component: " << grouping / 1000000.0 << " ms\n";
    out << "Ratio: " << double(ordering) / grouping << " (target: at most 3)\n";

    // Every node points to the one before it, so a single path runs through the whole graph. The
    // loop starts at 1 and adds 9,999 edges; node 0 appears only as a target, yet it has to be in
    // the sorted result for the count to reach 10,000.
    Karvo::Graph<QString> chain;
    for (int i = 1; i < ChainLength; ++i)
        chain.addEdge(componentName(i), componentName(i - 1));
    qsizetype chainSize = 0;
    const qint64 chainSort = KarvoBench::bestOf(Rounds, [&] { chainSize = chain.sort().size(); });
    if (chainSize != ChainLength)
        qFatal("The chain lost nodes.");
    out << "Sorting a chain of " << ChainLength << " nodes: " << chainSort / 1000000.0 << " ms\n";
    return 0;
}
