// Times the core's selection calculation and its summary over 1,000 and
// 10,000 components with up to three dependencies each, in a maintenance
// run where every third component is installed and every sixth is
// deselected. The baseline orders the same graph by a plain depth-first
// walk over names.

#include "benchcore.h"
#include "componentgraph.h"
#include "embeddedconfig.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

const int Rounds = 5;

// Component i gets i % 4 entries, so component 8 has none and component 7 has three. Each index is
// a remainder of a division by i and thus lower than i, which keeps the graph free of cycles;
// component 0 returns early because a division by zero would follow.
QStringList upToThree(int i)
{
    QStringList entries;
    if (i == 0)
        return entries;
    const int primes[] = { 7, 13, 31 };
    for (int k = 0; k < i % 4; ++k)
        entries.append(QStringLiteral("c%1").arg((i * primes[k] + k) % i));
    entries.removeDuplicates();
    return entries;
}

struct Measure
{
    qint64 calculationNs;
    qint64 baselineNs;
    // Holds -1 when the calculation failed, which main turns into a failing exit code.
    qsizetype htmlSize;
    qsizetype ordered;
};

// Every call builds its own core and components, so the large graph does not inherit any state
// from the small one.
Measure measure(int count, const QString &targetDir)
{
    const auto core = KarvoBench::createTargetCore(targetDir);
    core->setPackageManager();
    const QList<Karvo::Component *> components = KarvoBench::createComponentGraph(core.get(), count,
        [](int i) { return i % 3 == 0; }, upToThree);
    // The loop visits only the installed components. Multiples of 6 are deselected and the others
    // stay checked: 0, 6 and 12 go, 3 and 9 remain. Of 1,000 components 334 are installed and 167
    // of those are deselected.
    for (int i = 0; i < count; i += 3)
        components.at(i)->setCheckState(i % 6 == 0 ? Qt::Unchecked : Qt::Checked);

    qsizetype htmlSize = 0;
    const qint64 calculationNs = KarvoBench::bestOf(Rounds, [&] {
        // The summary is built inside the timed part, and only after a successful calculation.
        htmlSize = core->recalculateAllComponents() ? core->componentResolveReasons().size() : -1;
    });
    qsizetype ordered = 0;
    // The baseline needs no core: it asks upToThree for the same dependencies that the components
    // were given.
    const qint64 baselineNs = KarvoBench::bestOf(Rounds, [&] {
        ordered = KarvoBench::dependencyOrder(count, upToThree).size();
    });
    return { calculationNs, baselineNs, htmlSize, ordered };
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

    const Measure small = measure(1000, dir.path());
    const Measure large = measure(10000, dir.path());
    out << "recalculateAllComponents and componentResolveReasons, best of " << Rounds << " rounds each\n";
    for (const auto &[count, result] : { std::make_pair(1000, small), std::make_pair(10000, large) }) {
        out << count << " components: " << result.calculationNs / 1000000.0 << " ms, depth-first order "
            << result.baselineNs / 1000000.0 << " ms, ratio "
            << double(result.calculationNs) / double(result.baselineNs) << "x, summary of "
            << result.htmlSize << " characters\n";
    }
    // The larger graph has ten times the components, so a value near 10 means that the time grows
    // in proportion to their number.
    out << "10,000 against 1,000: " << double(large.calculationNs) / double(small.calculationNs) << "x\n";
    out << "peak " << KarvoBench::peakMemoryKiB() << " KiB\n";
    // The exit code is 0 only if both summaries have text and the baseline ordered all 10,000
    // components; a failed calculation, with its size of -1, gives 1.
    return small.htmlSize > 0 && large.htmlSize > 0 && large.ordered == 10000 ? 0 : 1;
}
