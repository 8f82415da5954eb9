// Times building a component tree: 10,000 components loaded from generated
// catalogue entries, appended in random order under 20 parents, then their
// sizes summed. The baseline copies the same values into plain hashes and
// sorts each parent's children once.

#include "benchcore.h"
#include "embeddedconfig.h"

#include <common/packagesource.h>
#include <components/component.h>
#include <updater/update.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <numeric>
#include <memory>

namespace {

// The component count has to be a multiple of the parent count: indexes are dealt out by
// remainder, and componentPass() expects exactly 10,000 / 20 = 500 children under each parent.
const int ComponentCount = 10000;
const int ParentCount = 20;
const int Rounds = 5;

using Values = QHash<QString, QString>;

// Returns the indexes 0 to 9,999 in random order. The fixed seed makes the order repeatable, and
// both passes get the same list, so they insert in the same sequence.
QList<int> shuffledOrder()
{
    QList<int> order(ComponentCount);
    std::iota(order.begin(), order.end(), 0);
    QRandomGenerator random(20);
    std::shuffle(order.begin(), order.end(), random);
    return order;
}

// The summed size of all components, -1 when the tree is incomplete.
qint64 componentPass(Karvo::PackageManagerCore *core, const QList<ZvUpdater::Update> &updates,
    const QList<int> &order)
{
    // The parents are owned here and go away when the function returns, so freeing the tree is
    // part of each measured pass.
    std::vector<std::unique_ptr<Karvo::Component>> parents;
    for (int i = 0; i < ParentCount; ++i) {
        parents.push_back(std::make_unique<Karvo::Component>(core));
        parents.back()->setValue(QStringLiteral("Name"), QStringLiteral("parent%1").arg(i));
    }
    for (int index : order) {
        auto component = std::make_unique<Karvo::Component>(core);
        component->loadDataFromPackage(updates.at(index));
        // Index 47 goes to parent 7, since 47 % 20 is 7. The release hands the component over to
        // the parent, which has to delete it from then on.
        parents.at(index % ParentCount)->appendComponent(component.release());
    }
    qint64 size = 0;
    for (const auto &parent : parents) {
        // A child that was lost or attached twice shows up as a count other than 500 and ends the
        // pass before a sum is returned.
        if (parent->childCount() != ComponentCount / ParentCount)
            return -1;
        size += parent->updateUncompressedSize();
    }
    return size;
}

// Does the same work without component objects: it deals the entries out by the same remainder,
// turns each value into a string, sorts and sums.
qint64 baselinePass(const QList<ZvUpdater::UpdateInfo> &infos, const QList<int> &order)
{
    QList<QList<Values>> parents(ParentCount);
    for (int index : order) {
        const QHash<QString, QVariant> &data = infos.at(index).data;
        Values values;
        for (auto it = data.cbegin(); it != data.cend(); ++it)
            values.insert(it.key(), it.value().toString());
        parents[index % ParentCount].append(values);
    }
    qint64 size = 0;
    for (QList<Values> &children : parents) {
        // Higher priority comes first, and equal priorities are ordered by display name. The sum
        // does not depend on this order; the sort is here for its cost.
        std::sort(children.begin(), children.end(), [](const Values &lhs, const Values &rhs) {
            // The stored strings are compared as numbers, so priority 10 goes ahead of 9, which a
            // text comparison would reverse. A missing priority counts as 0.
            const int lhsPriority = lhs.value(QStringLiteral("SortingPriority")).toInt();
            const int rhsPriority = rhs.value(QStringLiteral("SortingPriority")).toInt();
            if (lhsPriority != rhsPriority)
                return lhsPriority > rhsPriority;
            return lhs.value(QStringLiteral("DisplayName")) < rhs.value(QStringLiteral("DisplayName"));
        });
        for (const Values &values : std::as_const(children))
            size += values.value(QStringLiteral("UncompressedSize")).toLongLong();
    }
    return size;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qvr.* = false"));
    QTextStream out(stdout);

    QTemporaryDir dir;
    QString error;
    // An empty list means failure, with the reason in the error string. The entries are read once,
    // before anything is timed.
    const QList<ZvUpdater::UpdateInfo> infos = KarvoBench::readGeneratedCatalogue(dir.path(), ComponentCount, &error);
    if (infos.isEmpty()) {
        out << error << '\n';
        return 1;
    }
    QList<ZvUpdater::Update> updates;
    const Karvo::PackageSource source{ QUrl::fromLocalFile(dir.path()), 0, false };
    // Keeps the order of the entries, so that one index means the same package in both lists and
    // the two sums can be compared.
    for (const ZvUpdater::UpdateInfo &entry : infos)
        updates.append(ZvUpdater::Update(source, entry));

    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
    if (!config.isValid()) {
        out << config.errorString() << '\n';
        return 1;
    }
    const auto core = KarvoBench::createTargetCore(dir.path());

    const QList<int> order = shuffledOrder();
    qint64 componentSize = 0;
    qint64 baselineSize = 0;
    // The passes write their sums through the captured references, so the values of the last round
    // remain for the check at the end.
    const qint64 componentNs = KarvoBench::bestOf(Rounds, [&] { componentSize = componentPass(core.get(), updates, order); });
    const qint64 baselineNs = KarvoBench::bestOf(Rounds, [&] { baselineSize = baselinePass(infos, order); });

    out << ComponentCount << " components under " << ParentCount << " parents\n";
    out << "components, append, updateUncompressedSize: " << componentNs / 1000000.0 << " ms\n";
    out << "plain hashes, one sort per parent:          " << baselineNs / 1000000.0 << " ms\n";
    out << "ratio: " << double(componentNs) / double(baselineNs) << "x (best of " << Rounds
        << " rounds each), peak " << KarvoBench::peakMemoryKiB() << " KiB\n";
    // Both passes must reach the same total. The -1 of an incomplete tree does not match a sum of
    // package sizes, so it fails here as well.
    return componentSize == baselineSize ? 0 : 1;
}
