/*
 * Checks the order that a dependency graph and the engine's sorting of operations produce, and how
 * both report a cycle. Graph rows are small scripts of calls, which build() replays on a graph and
 * on a plain edge map, so the sorted result can be judged without asking the graph itself. Most
 * data-driven checks run under several hash seeds and build their objects anew each time, because
 * a container keeps the seed it was made with.
 */
#include "binaryfixture.h"
#include "corefixture.h"
#include "probeoperation.h"
#include "testregistry.h"

#include <core/graph.h>
#include <core/packagemanagercore_p.h>

#include <QHashSeed>
#include <QTest>

#include <functional>
#include <memory>

using Karvo::Graph;
using Karvo::Operation;
using Karvo::PackageManagerCorePrivate;
using KarvoTest::ProbeOperation;

namespace {

// Runs the check once with the fixed hash seed and several times with
// random ones, so that no result leans on one iteration order.
void underSeveralSeeds(const std::function<void()> &check)
{
    // The fixed seed comes first, so that one of the runs can be repeated exactly.
    QHashSeed::setDeterministicGlobalSeed();
    check();
    // A failed check inside the lambda returns only from the lambda; without this test the loop
    // would go on after a failure.
    for (int i = 0; i < 4 && !QTest::currentTestFailed(); ++i) {
        QHashSeed::resetRandomGlobalSeed();
        check();
    }
    // Needed when the first check fails: the loop is then skipped and the fixed seed would stay in
    // force for later tests.
    QHashSeed::resetRandomGlobalSeed();
}

// "node X" is addNode(X); "edges X Y Z" is addEdges(X, {Y, Z}).
struct BuiltGraph
{
    // The graph under test beside an independent record of the edges it should hold.
    Graph<QString> graph;
    QHash<QString, QSet<QString>> edges;
};

// Replays the calls on the graph and mirrors their effect in the edge map. For "edges X Y Z" the
// words left after the two takes are Y and Z; for "edges X" none are left and the map gets no key.
void build(BuiltGraph *built, const QStringList &calls)
{
    for (const QString &call : calls) {
        QStringList words = call.split(QLatin1Char(' '));
        const QString kind = words.takeFirst();
        const QString node = words.takeFirst();
        if (kind == QLatin1String("node")) {
            built->graph.addNode(node);
            // Replaces earlier edges of the node, as addNode is expected to do: after "edges X Y
            // Z" and "node X" nothing of Y or Z remains.
            built->edges.insert(node, {});
        } else {
            built->graph.addEdges(node, words);
            for (const QString &dependency : std::as_const(words))
                built->edges[node].insert(dependency);
        }
    }
}

} // namespace

class tst_OperationOrdering : public QObject
{
    Q_OBJECT

private slots:
    // The nodes column is compared after sorting both sides, so its order within a row carries no
    // meaning. The cyclePairs column lists each acceptable pair as "dependant,dependency"; an
    // empty one means that no cycle may be found.
    void graph_data()
    {
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("nodes");
        QTest::addColumn<QStringList>("cyclePairs");

        QTest::newRow("empty") << QStringList() << QStringList() << QStringList();
        QTest::newRow("lone node") << QStringList { "node X" } << QStringList { "X" } << QStringList();
        // Y never gets edges of its own, yet it has to appear in the result.
        QTest::newRow("dependency that is no key") << QStringList { "edges X Y" }
            << QStringList { "X", "Y" } << QStringList();
        QTest::newRow("chain") << QStringList { "edges X Y", "edges Y Z" }
            << QStringList { "Z", "Y", "X" } << QStringList();
        QTest::newRow("chain built backwards") << QStringList { "edges Y Z", "edges X Y" }
            << QStringList { "Z", "Y", "X" } << QStringList();
        // The same edge given three times must not repeat Y or look like a cycle.
        QTest::newRow("repeated edge") << QStringList { "edges X Y Y", "edges X Y" }
            << QStringList { "Y", "X" } << QStringList();
        QTest::newRow("diamond") << QStringList { "edges A B C", "edges B D", "edges C D", "node D" }
            << QStringList { "A", "B", "C", "D" } << QStringList();
        // Adding an empty list of edges does not create the node, so X is absent and only Y comes
        // out.
        QTest::newRow("empty edge list") << QStringList { "edges X", "node Y" }
            << QStringList { "Y" } << QStringList();
        QTest::newRow("addNode after addEdges") << QStringList { "edges X Y Z", "node X" }
            << QStringList { "X" } << QStringList();
        // A node that depends on itself counts as a cycle and is named on both sides of the pair.
        QTest::newRow("self-loop") << QStringList { "edges X X" } << QStringList()
            << QStringList { "X,X" };
        QTest::newRow("two nodes on each other") << QStringList { "edges X Y", "edges Y X" }
            << QStringList() << QStringList { "X,Y", "Y,X" };
        // Z hangs off the cycle without being part of it, so it must not be named in the pair.
        QTest::newRow("cycle beside a branch") << QStringList { "edges Y Z X", "edges X Y" }
            << QStringList() << QStringList { "X,Y", "Y,X" };
    }

    // Without a cycle every node comes once, after its dependencies; a cycle
    // names a dependant and the node it depends on.
    void graph()
    {
        QFETCH(QStringList, calls);
        QFETCH(QStringList, nodes);
        QFETCH(QStringList, cyclePairs);

        underSeveralSeeds([&] {
            BuiltGraph built;
            build(&built, calls);
            // Sorting is what finds a cycle; the flag and the pair are read only after it.
            const QStringList sorted = built.graph.sort();
            QCOMPARE(built.graph.cycleDetected(), !cyclePairs.isEmpty());
            if (!cyclePairs.isEmpty()) {
                const QPair<QString, QString> pair = built.graph.cyclePair();
                QVERIFY2(cyclePairs.contains(pair.first + QLatin1Char(',') + pair.second),
                    qPrintable(pair.first + QLatin1Char(',') + pair.second));
                // The pair must also be a real edge in the stated direction: first depends on
                // second.
                QVERIFY(built.edges.value(pair.first).contains(pair.second));
                // Leaves the lambda only. With a cycle the sorted list itself is not judged.
                return;
            }
            QStringList sortedNodes = sorted;
            sortedNodes.sort();
            QStringList expectedNodes = nodes;
            expectedNodes.sort();
            // Has to come before the check of positions: a dependency that was absent would have
            // index -1 and so pass as standing before its dependant.
            QCOMPARE(sortedNodes, expectedNodes);
            for (auto it = built.edges.cbegin(); it != built.edges.cend(); ++it) {
                for (const QString &dependency : it.value())
                    QVERIFY(sorted.indexOf(dependency) < sorted.indexOf(it.key()));
            }
            // A second sort starts afresh and agrees.
            QCOMPARE(built.graph.sort().size(), sorted.size());
            QVERIFY(!built.graph.cycleDetected());
        });
    }

    // Far longer than any stack could hold as recursion.
    void deepChain()
    {
        // Each number depends on the one below it, so just one order is valid: 0 first and 199999
        // last. Node 0 occurs only as a dependency, which is why the loop starts at 1 and the size
        // is still 200000.
        Graph<QString> graph;
        const int length = 200000;
        for (int i = 1; i < length; ++i)
            graph.addEdge(QString::number(i), QString::number(i - 1));
        const QStringList sorted = graph.sort();
        QCOMPARE(sorted.size(), length);
        QCOMPARE(sorted.first(), QStringLiteral("0"));
        QCOMPARE(sorted.last(), QString::number(length - 1));
    }

    void ordering_data()
    {
        // Components as "name:dependency,dependency"; operations as
        // "component/label", an empty component for none.
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QStringList>("expected");

        // The version after the second colon does not hide that Y is meant. Within a component the
        // given order stays: X/1 before X/2.
        QTest::newRow("dependency with a version first")
            << QStringList { "X:Y:>=1.0", "Y:" }
            << QStringList { "X/1", "Y/1", "X/2", "Y/2" }
            << QStringList { "Y/1", "Y/2", "X/1", "X/2" };
        // Operations without a component move to the front, /a before /b as they were given.
        QTest::newRow("no component first, in given order")
            << QStringList { "X:" }
            << QStringList { "X/1", "/a", "X/2", "/b" }
            << QStringList { "/a", "/b", "X/1", "X/2" };
        // Names that no component bears and none depends on go to the end, grouped by name: gone/2
        // moves up beside gone/1, ahead of other/1.
        QTest::newRow("unknown component last")
            << QStringList { "X:Y", "Y:" }
            << QStringList { "gone/1", "X/1", "other/1", "Y/1", "gone/2" }
            << QStringList { "Y/1", "X/1", "gone/1", "gone/2", "other/1" };
        // Z is no component, but X names it as a dependency, so its operation still goes before
        // that of X.
        QTest::newRow("dependency named by no component")
            << QStringList { "X:Z" }
            << QStringList { "X/1", "Z/1" }
            << QStringList { "Z/1", "X/1" };
        QTest::newRow("chain") << QStringList { "A:B", "B:C", "C:" }
            << QStringList { "A/1", "B/1", "C/1" }
            << QStringList { "C/1", "B/1", "A/1" };
        QTest::newRow("empty") << QStringList { "A:B", "B:" } << QStringList() << QStringList();
    }

    void ordering()
    {
        QFETCH(QStringList, components);
        QFETCH(QStringList, operations);
        QFETCH(QStringList, expected);

        underSeveralSeeds([&] {
            KarvoTest::CoreFixture fixture;
            QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
            for (const QString &entry : std::as_const(components)) {
                // Splits at the first colon only: "X:Y:>=1.0" gives the name X and the
                // dependencies "Y:>=1.0".
                const qsizetype colon = entry.indexOf(QLatin1Char(':'));
                // The release gives up the fixture's smart pointer, as the core is handed a bare
                // one.
                fixture.core()->appendRootComponent(fixture.component(entry.left(colon),
                    { { QStringLiteral("Dependencies"), entry.mid(colon + 1) } }).release());
            }
            // Keeps the probes alive while the list holds bare pointers to them. The vector may
            // grow, since that moves the smart pointers and not the probes.
            std::vector<std::unique_ptr<ProbeOperation>> owned;
            QList<Operation *> list;
            for (const QString &entry : std::as_const(operations)) {
                owned.push_back(std::make_unique<ProbeOperation>(entry));
                // The part before the slash: "X/1" gives X, "/a" an empty component.
                owned.back()->setValue(QStringLiteral("component"), entry.section(QLatin1Char('/'), 0, 0));
                list.append(owned.back().get());
            }
            QStringList names;
            const QList<Operation *> sorted = PackageManagerCorePrivate::get(fixture.core())
                ->sortOperationsBasedOnComponentDependencies(list);
            for (const Operation *operation : sorted)
                names.append(operation->name());
            QCOMPARE(names, expected);
        });
    }

    // A cycle has to be reported even when there is no operation to sort.
    void orderingCycle_data()
    {
        QTest::addColumn<int>("operations");
        QTest::newRow("no operations") << 0;
        QTest::newRow("operations") << 2;
    }

    void orderingCycle()
    {
        QFETCH(int, operations);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.core()->appendRootComponent(fixture.component(QStringLiteral("a"),
            { { QStringLiteral("Dependencies"), QStringLiteral("b") } }).release());
        // The dependency back to a carries a version, so the cycle is found only if the version is
        // taken off the name.
        fixture.core()->appendRootComponent(fixture.component(QStringLiteral("b"),
            { { QStringLiteral("Dependencies"), QStringLiteral("a:1.0") } }).release());
        std::vector<std::unique_ptr<ProbeOperation>> owned;
        QList<Operation *> list;
        for (int i = 0; i < operations; ++i) {
            owned.push_back(std::make_unique<ProbeOperation>());
            owned.back()->setValue(QStringLiteral("component"), QStringLiteral("a"));
            list.append(owned.back().get());
        }
        const QString error = KarvoTest::errorOf([&] {
            PackageManagerCorePrivate::get(fixture.core())->sortOperationsBasedOnComponentDependencies(list);
        });
        // Where the search enters the cycle is left open, so either component may be named first.
        QVERIFY2(error == QStringLiteral("Dependency cycle between components \"a\" and \"b\" detected.")
            || error == QStringLiteral("Dependency cycle between components \"b\" and \"a\" detected."),
            qPrintable(error));
    }
};

KARVO_TEST(tst_OperationOrdering)
#include "tst_operationordering.moc"
