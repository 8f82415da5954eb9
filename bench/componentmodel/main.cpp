// Times checking and then unchecking all of 19,998 components (18 roots, ten
// children a level, four levels, dotted tree names) through the component
// model. The baseline sets each check state directly and keeps the three
// sets of components by state itself.

#include "benchutils.h"
#include "embeddedconfig.h"
#include "testcore.h"

#include <common/binarycontent.h>
#include <components/component.h>
#include <components/componentmodel.h>
#include <core/packagemanagercore.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

// A root counts as level 1, so its tree holds 1 + 10 + 100 + 1,000 = 1,111 components, and 18 such
// trees give 19,998. A change to one of these three numbers changes that total.
const int RootCount = 18;
const int Branching = 10;
const int Depth = 4;
const int Rounds = 5;

// Recursive and depth first: a child is named, attached and listed before its own children are
// built, because their names extend its name. A child "c3.0" thus yields "c3.0.0" to "c3.0.9". The
// list ends up with parents ahead of their descendants.
void appendChildren(Karvo::PackageManagerCore *core, Karvo::Component *parent, int level,
    QList<Karvo::Component *> *all)
{
    // The caller passes 1 for the children of a root, so the recursion runs for levels 1, 2 and 3
    // and stops here at 4.
    if (level == Depth)
        return;
    for (int i = 0; i < Branching; ++i) {
        auto *child = new Karvo::Component(core);
        child->setValue(QStringLiteral("Name"), parent->name() + QLatin1Char('.') + QString::number(i));
        parent->appendComponent(child);
        all->append(child);
        appendChildren(core, child, level + 1, all);
    }
}

// The sets are local, so each call starts with empty ones and pays for filling them again.
void baselinePass(const QList<Karvo::Component *> &components, Qt::CheckState state)
{
    QHash<Qt::CheckState, QSet<Karvo::Component *>> sets;
    for (Karvo::Component *component : components) {
        component->setCheckState(state);
        // Removing the component from all three sets before the insert keeps it in exactly one
        // set, whatever state it had before. Indexing the hash creates a set on its first use.
        for (Qt::CheckState old : { Qt::Checked, Qt::Unchecked, Qt::PartiallyChecked })
            sets[old].remove(component);
        sets[state].insert(component);
    }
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
    QTemporaryDir dir;
    QHash<QString, QString> params;
    params.insert(QStringLiteral("TargetDir"), dir.path());
    const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, params, true);

    QList<Karvo::Component *> roots;
    QList<Karvo::Component *> all;
    for (int i = 0; i < RootCount; ++i) {
        auto *root = new Karvo::Component(core.get());
        root->setValue(QStringLiteral("Name"), QStringLiteral("c%1").arg(i));
        core->appendRootComponent(root);
        roots.append(root);
        all.append(root);
        // The root has its name by now, which the names of its descendants start with.
        appendChildren(core.get(), root, 1, &all);
    }

    // Declared after the core, so it is destroyed first and its core pointer stays valid for its
    // whole life.
    Karvo::ComponentModel model(6, core.get());
    model.reset(roots);
    using Flag = Karvo::ComponentModel::ModelStateFlag;
    // Once false, this stays false through the remaining rounds, so a single missed state decides
    // the exit code.
    bool allFlagsSeen = true;
    // Each round ends with everything unchecked, so the next one again has to change every
    // component. The state queries are part of the measured time.
    const qint64 modelNs = KarvoBench::bestOf(Rounds, [&] {
        model.setCheckedState(Flag::AllChecked);
        allFlagsSeen = allFlagsSeen && model.checkedState().testFlag(Flag::AllChecked);
        model.setCheckedState(Flag::AllUnchecked);
        allFlagsSeen = allFlagsSeen && model.checkedState().testFlag(Flag::AllUnchecked);
    });
    // Runs the same two transitions over the same components, but visits them through the flat
    // list.
    const qint64 baselineNs = KarvoBench::bestOf(Rounds, [&] {
        baselinePass(all, Qt::Checked);
        baselinePass(all, Qt::Unchecked);
    });

    out << all.size() << " components, depth " << Depth << '\n';
    out << "model, all checked then all unchecked: " << modelNs / 1000000.0 << " ms\n";
    out << "bare check states and three sets:     " << baselineNs / 1000000.0 << " ms\n";
    out << "ratio: " << double(modelNs) / double(baselineNs) << "x (best of " << Rounds
        << " rounds each), peak " << KarvoBench::peakMemoryKiB() << " KiB\n";
    // Only the correctness of the states counts here; a slow ratio does not fail the run.
    return allFlagsSeen ? 0 : 1;
}
