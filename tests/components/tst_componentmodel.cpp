/*
 * Tests ComponentModel, the item model over a component tree: how a check spreads to children and
 * parents, what the model reports as its overall state, and what its columns and roles return.
 * SmallTree builds p, p.a and p.b with given check states, and the model is reset with its roots,
 * which fixes the default selection. A test then acts through setData() or setCheckedState() and
 * compares the components' own states with the signals and the getters. The mode has to be set
 * before the tree is built, and the visibility of virtual components before the reset, since the
 * tree's shape and the visible rows depend on them.
 */
#include "corefixture.h"
#include "testregistry.h"

#include <components/componentmodel.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QSignalSpy>
#include <QTest>

#include <vector>

using Karvo::Component;
using Karvo::ComponentModel;
using Karvo::PackageManagerCore;

namespace {

using ModelStateFlag = ComponentModel::ModelStateFlag;

// The components p, p.a and p.b: a tree, or three roots in updater mode,
// where components have no children. "special" gives p.a one trait.
class SmallTree
{
public:
    // Any other text in special leaves the tree plain. "virtual" marks p.b and "installed parent"
    // marks p, while the other traits go to p.a. The list of states follows the order p, p.a, p.b;
    // an empty one leaves the states alone, and more than three entries would run past
    // m_components.
    SmallTree(const KarvoTest::CoreFixture &fixture, const QString &special, const QList<int> &states)
    {
        const bool flat = fixture.core()->isUpdater();
        auto p = fixture.component(QStringLiteral("p"));
        auto a = fixture.component(QStringLiteral("p.a"));
        auto b = fixture.component(QStringLiteral("p.b"));
        if (special == QLatin1String("disabled"))
            a->setEnabled(false);
        else if (special == QLatin1String("unstable"))
            a->setValue(QStringLiteral("Unstable"), QStringLiteral("true"));
        else if (special == QLatin1String("forced"))
            a->setValue(QStringLiteral("ForcedInstallation"), QStringLiteral("true"));
        else if (special == QLatin1String("autodepend"))
            a->setValue(QStringLiteral("AutoDependOn"), QStringLiteral("p.b"));
        else if (special == QLatin1String("virtual"))
            b->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        else if (special == QLatin1String("installed parent"))
            p->setInstalled();
        // Raw pointers are taken before ownership moves below; they stay valid because the objects
        // themselves do not move.
        m_components = { p.get(), a.get(), b.get() };
        for (int i = 0; i < states.size(); ++i)
            m_components.at(i)->setCheckState(Qt::CheckState(states.at(i)));

        if (flat) {
            m_owned.push_back(std::move(p));
            m_owned.push_back(std::move(a));
            m_owned.push_back(std::move(b));
            m_roots = m_components;
        } else {
            // p takes over both children, so m_owned gets p alone; holding them there too would
            // delete them twice.
            p->appendComponent(a.release());
            p->appendComponent(b.release());
            m_roots = { p.get() };
            m_owned.push_back(std::move(p));
        }
    }

    QList<Component *> roots() const { return m_roots; }
    Component *component(const QString &name) const
    {
        for (Component *component : m_components) {
            if (component->name() == name)
                return component;
        }
        return nullptr;
    }
    QList<int> states() const
    {
        QList<int> states;
        for (const Component *component : m_components)
            states.append(component->checkState());
        return states;
    }

private:
    std::vector<std::unique_ptr<Component>> m_owned;
    QList<Component *> m_roots;
    QList<Component *> m_components;
};

// "p=2" sets the check state of p through the model; "flag=2" calls
// setCheckedState with that flag.
void apply(ComponentModel *model, const QString &action)
{
    const QStringList parts = action.split(QLatin1Char('='));
    if (parts.first() == QLatin1String("flag")) {
        model->setCheckedState(ModelStateFlag(parts.last().toInt()));
        return;
    }
    const QModelIndex index = model->indexFromComponentName(parts.first());
    // A failing QVERIFY returns from apply() alone; the calling test carries on and is still
    // marked as failed.
    QVERIFY2(index.isValid(), qPrintable(parts.first()));
    QVERIFY(model->setData(index, parts.last().toInt(), Qt::CheckStateRole));
}

QSet<QString> changedNames(const ComponentModel *model, const QSignalSpy &spy)
{
    // Being a set, it hides repeated signals for one component. A signal that spans more than one
    // cell yields <range>, which matches no expected set, so the model has to announce each item
    // by itself.
    QSet<QString> names;
    for (const QList<QVariant> &arguments : spy) {
        const QModelIndex topLeft = arguments.at(0).toModelIndex();
        if (topLeft != arguments.at(1).toModelIndex())
            return { QStringLiteral("<range>") };
        names.insert(model->componentFromIndex(topLeft)->treeName());
    }
    return names;
}

int lastState(const QSignalSpy &spy)
{
    // 0 stands for no signal; no row expects it, as each expected state has at least one bit set.
    return spy.isEmpty() ? 0 : int(spy.last().at(0).value<ComponentModel::ModelState>());
}

} // namespace

class tst_ComponentModel : public QObject
{
    Q_OBJECT

private slots:
    void propagation_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("special");
        QTest::addColumn<QList<int>>("initial");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QList<int>>("expected");
        // Covers the last action alone; earlier ones run before the spy exists.
        QTest::addColumn<QStringList>("changed");
        // Sum of state bits: 1 when all visible components are checked, 2 when none is, 4 when the
        // selection equals the one at reset, 8 when it differs. Everything checked after a change
        // is 1 + 8 = 9, everything unchecked is 2 + 8 = 10, and a mixed changed selection is just
        // 8.
        QTest::addColumn<int>("flags");

        const QString installer = QStringLiteral("installer");
        const QString updater = QStringLiteral("updater");
        const QList<int> none{ 0, 0, 0 };

        QTest::newRow("checking the parent checks all") << installer << QString() << none
            << QStringList{ "p=2" } << QList<int>{ 2, 2, 2 } << QStringList{ "p", "p.a", "p.b" } << 9;
        // p=2 gives 2, 2, 2; p.a=0 then leaves one of two children checked, so p falls to 1. p.b
        // changed in the first step, which is why it is not listed.
        QTest::newRow("unchecking a child leaves the parent partial") << installer << QString() << none
            << QStringList{ "p=2", "p.a=0" } << QList<int>{ 1, 0, 2 } << QStringList{ "p", "p.a" } << 8;
        // At reset p.a lifts p to 1. A request for 1 on a leaf toggles it, here from 2 to 0, and
        // with no checked child left p drops to 0 as well.
        QTest::newRow("partial on a checked item unchecks it") << installer << QString()
            << QList<int>{ 0, 2, 0 } << QStringList{ "p.a=1" } << none << QStringList{ "p", "p.a" } << 10;
        QTest::newRow("partial on an unchecked item checks it") << installer << QString() << none
            << QStringList{ "p.a=1" } << QList<int>{ 1, 2, 0 } << QStringList{ "p", "p.a" } << 8;
        // p does not keep the 2 that was asked for: p.b follows, p.a stays 0, and the mix makes p
        // partial.
        QTest::newRow("a disabled child keeps its state") << installer << "disabled" << none
            << QStringList{ "p=2" } << QList<int>{ 1, 0, 2 } << QStringList{ "p", "p.b" } << 8;
        QTest::newRow("an unstable child keeps its state") << installer << "unstable" << none
            << QStringList{ "p=2" } << QList<int>{ 1, 0, 2 } << QStringList{ "p", "p.b" } << 8;
        // The reset first raises p to 2, as both children are checked. Unchecking all then clears
        // p.b, p.a keeps its 2, and p ends at 1.
        QTest::newRow("a forced child survives unchecking all") << installer << "forced"
            << QList<int>{ 0, 2, 2 } << QStringList{ "flag=2" } << QList<int>{ 1, 2, 0 }
            << QStringList{ "p", "p.b" } << 8;
        // The three are separate roots here, and being forced does not hold the state: p.a goes to
        // 0 like the others.
        QTest::newRow("a forced component follows in updater mode") << updater << "forced"
            << QList<int>{ 2, 2, 2 } << QStringList{ "flag=2" } << none
            << QStringList{ "p", "p.a", "p.b" } << 10;
        QTest::newRow("an auto-dependent child never changes") << installer << "autodepend" << none
            << QStringList{ "p=2" } << QList<int>{ 1, 0, 2 } << QStringList{ "p", "p.b" } << 8;
        QTest::newRow("an auto-dependent component follows in updater mode") << updater << "autodepend"
            << none << QStringList{ "flag=1" } << QList<int>{ 2, 2, 2 }
            << QStringList{ "p", "p.a", "p.b" } << 9;
        // p.b has no row in the model, so it neither follows nor counts: p reaches 2, not 1, and
        // the state is 9, as if all were checked.
        QTest::newRow("a hidden virtual child stays unchecked") << installer << "virtual" << none
            << QStringList{ "p=2" } << QList<int>{ 2, 2, 0 } << QStringList{ "p", "p.a" } << 9;
        // Leaving out the children of an installed parent must not remove it.
        const QString manager = QStringLiteral("packagemanager");
        const QString installed = QStringLiteral("installed parent");
        // After p.a=0 the states are 1, 0, 2. p.b=0 would take a plain parent to 0; the installed
        // one stays at 1, so just p.b is reported.
        QTest::newRow("an installed parent stays when its children are left out") << manager << installed
            << QList<int>{ 2, 2, 2 } << QStringList{ "p.a=0", "p.b=0" } << QList<int>{ 1, 0, 0 }
            << QStringList{ "p.b" } << 8;
        // The reset turns p from 2 to 1. Unchecking the already unchecked p.b changes no item, yet
        // the model still emits checkStateChanged once, with 4 for the untouched default.
        QTest::newRow("an installed parent without checked children stays at reset") << manager << installed
            << QList<int>{ 2, 0, 0 } << QStringList{ "p.b=0" } << QList<int>{ 1, 0, 0 } << QStringList() << 4;
        QTest::newRow("an installed parent unchecked itself goes") << manager << installed
            << QList<int>{ 2, 2, 2 } << QStringList{ "p=0" } << none << QStringList{ "p", "p.a", "p.b" } << 10;
        QTest::newRow("unchecking all reaches a partial installed parent") << manager << installed
            << QList<int>{ 2, 0, 0 } << QStringList{ "flag=2" } << none << QStringList{ "p" } << 10;
        // p=0 leaves 0, 0, 0, and flag=4 brings back the states taken at reset, where p was 1 and
        // not its initial 2.
        QTest::newRow("the default selection brings a partial installed parent back") << manager << installed
            << QList<int>{ 2, 0, 0 } << QStringList{ "p=0", "flag=4" } << QList<int>{ 1, 0, 0 }
            << QStringList{ "p" } << 4;
        // The reset gives 1, 2, 0; the actions lead to 2, 2, 2, then 1, 0, 2, and back. p is
        // reported although it is 1 before and after the last step.
        QTest::newRow("back to the default selection") << installer << QString() << QList<int>{ 0, 2, 0 }
            << QStringList{ "p.b=2", "p.a=0", "flag=4" } << QList<int>{ 1, 2, 0 }
            << QStringList{ "p", "p.a", "p.b" } << 4;
    }

    void propagation()
    {
        QFETCH(QString, mode);
        QFETCH(QString, special);
        QFETCH(QList<int>, initial);
        QFETCH(QStringList, actions);
        QFETCH(QList<int>, expected);
        QFETCH(QStringList, changed);
        QFETCH(int, flags);

        // Declared first, so it is destroyed last, after the fixture and the tree are gone.
        const KarvoTest::SwitchesRestorer restorer;
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        KarvoTest::switchMode(fixture.core(), mode);
        const SmallTree tree(fixture, special, initial);
        auto *model = new ComponentModel(6, fixture.core());
        // Fatal mode aborts the run when the model breaks the rules for item models; attached
        // before reset() so that the reset is checked too.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model->reset(tree.roots());

        for (const QString &action : actions.mid(0, actions.size() - 1))
            apply(model, action);
        QSignalSpy dataSpy(model, &ComponentModel::dataChanged);
        QSignalSpy stateSpy(model, &ComponentModel::checkStateChanged);
        apply(model, actions.last());

        QCOMPARE(tree.states(), expected);
        QCOMPARE(changedNames(model, dataSpy), QSet<QString>(changed.cbegin(), changed.cend()));
        // One action gives one state signal, however many components it touched.
        QCOMPARE(stateSpy.count(), 1);
        QCOMPARE(lastState(stateSpy), flags);
        QCOMPARE(int(model->checkedState()), flags);
    }

    void checkBox_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("special");
        QTest::addColumn<bool>("hasCheckBox");

        QTest::newRow("plain") << "installer" << QString() << true;
        QTest::newRow("auto-dependent") << "installer" << "autodepend" << false;
        QTest::newRow("auto-dependent, updater") << "updater" << "autodepend" << true;
        QTest::newRow("unstable") << "installer" << "unstable" << false;
        QTest::newRow("forced, so not user-checkable") << "installer" << "forced" << false;
    }

    void checkBox()
    {
        QFETCH(QString, mode);
        QFETCH(QString, special);
        QFETCH(bool, hasCheckBox);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        KarvoTest::switchMode(fixture.core(), mode);
        const SmallTree tree(fixture, special, {});
        ComponentModel model(6, fixture.core());
        model.reset(tree.roots());

        const QModelIndex index = model.indexFromComponentName(QStringLiteral("p.a"));
        QVERIFY(index.isValid());
        // An invalid value for this role means a view draws no check box.
        QCOMPARE(model.data(index, Qt::CheckStateRole).isValid(), hasCheckBox);
        // Columns 1 and 3 must show no box even when column 0 has one, and column 1 must also
        // refuse a write.
        QVERIFY(!model.data(index.siblingAtColumn(1), Qt::CheckStateRole).isValid());
        QVERIFY(!model.data(index.siblingAtColumn(3), Qt::CheckStateRole).isValid());
        QVERIFY(!model.setData(index.siblingAtColumn(1), Qt::Checked, Qt::CheckStateRole));
    }

    void emptyReset_data()
    {
        QTest::addColumn<bool>("virtualRoot");

        QTest::newRow("empty list") << false;
        QTest::newRow("only hidden virtual roots") << true;
    }

    void emptyReset()
    {
        QFETCH(bool, virtualRoot);

        const KarvoTest::SwitchesRestorer restorer;
        PackageManagerCore::setVirtualComponentsVisible(false);
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // Built in both rows but passed to the model in just the second, where hiding it has to
        // give the same result as an empty list.
        const auto root = fixture.component(QStringLiteral("v"), { { "Virtual", "true" } });
        ComponentModel model(6, fixture.core());
        QSignalSpy stateSpy(&model, &ComponentModel::checkStateChanged);

        model.reset(virtualRoot ? QList<Component *>{ root.get() } : QList<Component *>());
        // -1 marks a model without visible components. All bits are set in it, so a test for a
        // single flag would succeed; the whole value has to be compared to tell this case apart.
        QCOMPARE(int(model.checkedState()), -1);
        QCOMPARE(model.rowCount(), 0);
        model.setCheckedState(ModelStateFlag::AllChecked);
        QCOMPARE(stateSpy.count(), 0);
        QCOMPARE(int(model.checkedState()), -1);
    }

    void allCheckedReset()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const SmallTree tree(fixture, QString(), { 2, 2, 2 });
        ComponentModel model(6, fixture.core());
        // The spy has to exist before reset(), since the signal comes from the reset itself.
        QSignalSpy stateSpy(&model, &ComponentModel::checkStateChanged);
        model.reset(tree.roots());
        QCOMPARE(stateSpy.count(), 1);
        QCOMPARE(lastState(stateSpy), 5);
        QCOMPARE(model.checked().size(), 3);
        QVERIFY(model.unchecked().isEmpty());
    }

    // The initial table is taken after checked children have set their
    // parents: the reset itself counts as the default selection.
    void resetPropagatesUpwards()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const SmallTree tree(fixture, QString(), { 0, 2, 0 });
        ComponentModel model(6, fixture.core());
        QSignalSpy dataSpy(&model, &ComponentModel::dataChanged);
        model.reset(tree.roots());
        QCOMPARE(tree.states(), (QList<int>{ 1, 2, 0 }));
        // p went from 0 to 1 inside the reset, after which views reread the model as a whole, so
        // no dataChanged is due.
        QCOMPARE(dataSpy.count(), 0);
        // 4 alone: the selection is the default, and neither all nor none is checked.
        QCOMPARE(int(model.checkedState()), 4);
        QCOMPARE(model.partially(), QSet<Component *>{ tree.component(QStringLiteral("p")) });
    }

    void data()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const SmallTree tree(fixture, QStringLiteral("unstable"), {});
        Component *a = tree.component(QStringLiteral("p.a"));
        a->setValue(QStringLiteral("RemoteDisplayVersion"), QStringLiteral("2.0"));
        a->setInstallAction(Component::KeepInstalled);
        a->setExpandedByDefault(true);
        ComponentModel model(6, fixture.core());
        model.reset(tree.roots());

        const QModelIndex index = model.indexFromComponentName(QStringLiteral("p.a"));
        // Column 3 is the version and column 1 the action, which has a tooltip but no text.
        QCOMPARE(model.data(index.siblingAtColumn(3), Qt::DisplayRole).toString(), QStringLiteral("2.0"));
        QCOMPARE(model.data(index.siblingAtColumn(3), Qt::EditRole).toString(), QStringLiteral("2.0"));
        QCOMPARE(model.data(index.siblingAtColumn(1), Qt::ToolTipRole).toString(),
            QStringLiteral("Component is installed."));
        QVERIFY(!model.data(index.siblingAtColumn(1), Qt::DisplayRole).isValid());
        QCOMPARE(model.data(index, Component::ExpandedByDefaultRole), QVariant(true));
        for (int column = 0; column < model.columnCount(); ++column) {
            const QVariant foreground = model.data(index.siblingAtColumn(column), Qt::ForegroundRole);
            // The gray of an unstable component covers every column but the action column; p.b,
            // checked below, is not unstable and gets no colour.
            if (column == 1)
                QVERIFY(!foreground.isValid());
            else
                QCOMPARE(foreground.value<QColor>(), QColor(Qt::darkGray));
        }
        const QModelIndex stable = model.indexFromComponentName(QStringLiteral("p.b"));
        QVERIFY(!model.data(stable, Qt::ForegroundRole).isValid());
        QCOMPARE(model.parent(index), model.indexFromComponentName(QStringLiteral("p")));
        QCOMPARE(model.flags(index), a->flags());
        // An invalid index must be answered with empty values, not followed to a component.
        QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
        QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
    }

    void headers()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        ComponentModel model(6, fixture.core());
        QSignalSpy spy(&model, &ComponentModel::headerDataChanged);

        QVERIFY(model.setHeaderData(0, Qt::Horizontal, QStringLiteral("Name")));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
        // The model has six columns, so 6 is one past the last.
        QVERIFY(!model.headerData(6, Qt::Horizontal).isValid());
        QVERIFY(!model.setHeaderData(6, Qt::Horizontal, QStringLiteral("x")));
        QVERIFY(!model.setHeaderData(0, Qt::Vertical, QStringLiteral("x")));
        QVERIFY(!model.setHeaderData(0, Qt::Horizontal, QStringLiteral("x"), Qt::ToolTipRole));
        // Still 1: the refused calls above must not announce a change.
        QCOMPARE(spy.count(), 1);
    }

    void hiddenVirtualComponent()
    {
        const KarvoTest::SwitchesRestorer restorer;
        PackageManagerCore::setVirtualComponentsVisible(false);
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const SmallTree tree(fixture, QStringLiteral("virtual"), {});
        ComponentModel model(6, fixture.core());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.reset(tree.roots());
        QVERIFY(!model.indexFromComponentName(QStringLiteral("p.b")).isValid());

        // The switch is static and the model does not react to it: rows change at the next reset()
        // and not before.
        PackageManagerCore::setVirtualComponentsVisible(true);
        QVERIFY(!model.indexFromComponentName(QStringLiteral("p.b")).isValid());
        model.reset(tree.roots());
        QVERIFY(model.indexFromComponentName(QStringLiteral("p.b")).isValid());
    }

    // One change of a component's virtual state resets the model once, with
    // the core's root components.
    void virtualStateChangeResets()
    {
        const KarvoTest::SwitchesRestorer restorer;
        PackageManagerCore::setVirtualComponentsVisible(false);
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        auto root = fixture.component(QStringLiteral("r"));
        Component *child = fixture.component(QStringLiteral("r.c")).release();
        root->appendComponent(child);
        Component *rootPointer = root.get();
        fixture.core()->appendRootComponent(root.release());
        ComponentModel model(6, fixture.core());
        model.reset({ rootPointer });
        // A second reset with the same root must not add a second reaction to the virtual state:
        // the change below still has to give exactly one modelReset.
        model.reset({ rootPointer });
        QSignalSpy resetSpy(&model, &ComponentModel::modelReset);

        child->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        QCOMPARE(resetSpy.count(), 1);
        // The child is now virtual and hidden, so the root row has no children.
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    }

    void componentsSelected_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("stateAtReset");
        QTest::addColumn<bool>("checkAfterwards");
        QTest::addColumn<QString>("forced");
        QTest::addColumn<bool>("selected");

        QTest::newRow("installer, nothing checked") << "installer" << 0 << false << "" << false;
        QTest::newRow("installer, default checked") << "installer" << 2 << false << "" << true;
        // Any state but unchecked counts in an installer, 1 as well as 2.
        QTest::newRow("installer, partially checked") << "installer" << 1 << false << "" << true;
        QTest::newRow("installer, checked later") << "installer" << 0 << true << "" << true;
        QTest::newRow("updater, nothing checked") << "updater" << 0 << false << "" << false;
        QTest::newRow("updater, default checked") << "updater" << 2 << false << "" << true;
        // In maintenance mode the selection is compared with the reset: checked at reset and left
        // alone means nothing is selected, while a check added later counts.
        QTest::newRow("maintenance, unchanged") << "packagemanager" << 2 << false << "" << false;
        QTest::newRow("maintenance, changed") << "packagemanager" << 0 << true << "" << true;
        // A forced component that is not installed counts as selected without any check; once
        // installed it no longer does.
        QTest::newRow("maintenance, forced missing") << "packagemanager" << 0 << false
                                                      << "uninstalled" << true;
        QTest::newRow("maintenance, forced installed") << "packagemanager" << 0 << false
                                                        << "installed" << false;
    }

    void componentsSelected()
    {
        QFETCH(QString, mode);
        QFETCH(int, stateAtReset);
        QFETCH(bool, checkAfterwards);
        QFETCH(QString, forced);
        QFETCH(bool, selected);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        KarvoTest::switchMode(fixture.core(), mode);
        const auto component = fixture.component(QStringLiteral("c"));
        // Set before the reset, so it becomes part of the default selection.
        component->setCheckState(Qt::CheckState(stateAtReset));
        QList<Component *> roots{ component.get() };
        std::unique_ptr<Component> forcedComponent;
        if (!forced.isEmpty()) {
            forcedComponent = fixture.component(QStringLiteral("f"), { { "ForcedInstallation", "true" } });
            if (forced == QLatin1String("installed"))
                forcedComponent->setInstalled();
            roots.append(forcedComponent.get());
        }
        ComponentModel model(6, fixture.core());
        model.reset(roots);
        if (checkAfterwards)
            QVERIFY(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(model.componentsSelected(), selected);
    }
};

KARVO_TEST(tst_ComponentModel)
#include "tst_componentmodel.moc"
