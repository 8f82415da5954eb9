/*
 * Checks how PackageManagerCore turns check states, dependencies, aliases and replacements into
 * install and uninstall lists, actions, reasons and error texts. Each test builds a CoreFixture
 * and describes its components to a ComponentSet in a short text: entries parted by semicolons,
 * with words such as checked or installed and key=value pairs. Most tests then call
 * recalculateAllComponents and compare the results by component name, because a changed check
 * state alone does not alter the stored lists. Functions ending in _data supply the rows that Qt
 * Test feeds to the test of the same name.
 */
#include "componentset.h"
#include "testregistry.h"
#include "writtenresult.h"

#include <components/componentalias.h>
#include <components/componentmodel.h>
#include <components/installercalculator.h>
#include <components/uninstallercalculator.h>

#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTest>

using Karvo::CalculatorBase;
using Karvo::Component;
using Karvo::ComponentAlias;
using Karvo::ComponentModelHelper;
using Karvo::InstallerCalculator;
using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;
using Karvo::UninstallerCalculator;

using KarvoTest::componentNames;
using KarvoTest::WrittenResult;
using Table = QHash<QString, QStringList>;

class tst_SelectionCalculation : public QObject
{
    Q_OBJECT

private slots:
    void nothingSelected()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const KarvoTest::ComponentSet set(fixture, QStringLiteral("A; B Dependencies=A"));

        QVERIFY(core->recalculateAllComponents());
        QVERIFY(core->orderedComponentsToInstall().isEmpty());
        QVERIFY(core->componentsToUninstall().isEmpty());
        QVERIFY(core->componentResolveReasons().isEmpty());
        for (const Component *component : set.list({ "A", "B" }))
            QCOMPARE(component->installAction(), ComponentModelHelper::KeepUninstalled);
        // Neither component is in a result, yet both queries answer with the heading of a user's
        // choice. A reason text therefore does not prove that a component is going to be installed
        // or removed.
        QCOMPARE(core->installReason(set["A"]), QStringLiteral("Selected components without dependencies:"));
        QCOMPARE(core->uninstallReason(set["A"]), QStringLiteral("Deselected Components:"));
    }

    void recalculation_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("components");
        QTest::addColumn<bool>("solved");
        QTest::addColumn<QStringList>("install");
        QTest::addColumn<QStringList>("uninstall");
        // Each entry pairs a name with the number of its installAction: 0 for a component in the
        // install list, 1 for one in the uninstall list, 2 for an installed one that stays and 3
        // for one that stays out. A reordered enum breaks these rows.
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<int>("uninstallSignals");

        // B is unchecked but comes in as A's dependency, ahead of A. The uninstall signals stay at
        // 0 in this mode.
        QTest::newRow("installer")
            << QString() << "A checked Dependencies=B; B; C" << true << QStringList{ "B", "A" }
            << QStringList() << QStringList{ "A=0", "B=0", "C=3" } << 0;
        // A is installed but unchecked, so it goes. B is checked and still goes, since its
        // LocalDependencies name A, and it is listed before A so that the dependant leaves first.
        // E is the plain case: installed, checked and kept.
        QTest::newRow("package manager")
            << "packagemanager"
            << "A installed; B installed checked LocalDependencies=A; C checked; D; E installed checked"
            << true << QStringList{ "C" } << QStringList{ "B", "A" }
            << QStringList{ "A=1", "B=1", "C=0", "D=3", "E=2" } << 1;
        // An unchecked B would be removed, but A needs at least 2.0 and B is installed as 1.0. B
        // therefore lands in the install list, and the uninstall list stays empty although that
        // calculation ran.
        QTest::newRow("installed, unchecked dependency comes back")
            << "packagemanager" << "A checked Dependencies=B:>=2.0; B installed Version=2.0 InstalledVersion=1.0"
            << true << QStringList{ "B", "A" } << QStringList() << QStringList{ "A=0", "B=0" } << 1;
        // X does not exist, so the install calculation fails and the uninstall calculation is not
        // started. B is installed and unchecked, yet keeps action 2: a failed solve removes
        // nothing.
        QTest::newRow("failed install solve")
            << "packagemanager" << "A checked Dependencies=X; B installed" << false << QStringList()
            << QStringList() << QStringList{ "A=3", "B=2" } << 0;
        // The uninstall part fails because B is forced but depends on the unchecked A. The
        // finished signal still comes after a failure, hence 1, and both components keep action 2
        // instead of a half-made removal plan.
        QTest::newRow("failed uninstall solve")
            << "packagemanager" << "A installed; B installed checked ForcedInstallation=true LocalDependencies=A"
            << false << QStringList() << QStringList{} << QStringList{ "A=2", "B=2" } << 1;
        // In updater mode an unchecked box means no update, not removal: B has an update, C has
        // none, and both stay installed. The uninstall calculation still runs, with an empty
        // result.
        QTest::newRow("updater")
            << "updater" << "A installed update checked; B installed update; C installed"
            << true << QStringList{ "A" } << QStringList() << QStringList{ "A=0", "B=2", "C=2" } << 1;
    }

    void recalculation()
    {
        QFETCH(QString, mode);
        QFETCH(QString, components);
        QFETCH(bool, solved);
        QFETCH(QStringList, install);
        QFETCH(QStringList, uninstall);
        QFETCH(QStringList, actions);
        QFETCH(int, uninstallSignals);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const KarvoTest::ComponentSet set(fixture, components, mode);
        QVERIFY(set.isValid());
        // The spies are connected after the set is built, so signals sent during that set-up are
        // not counted.
        QSignalSpy aboutInstall(core, &PackageManagerCore::aboutCalculateComponentsToInstall);
        QSignalSpy finishedInstall(core, &PackageManagerCore::finishedCalculateComponentsToInstall);
        QSignalSpy aboutUninstall(core, &PackageManagerCore::aboutCalculateComponentsToUninstall);
        QSignalSpy finishedUninstall(core, &PackageManagerCore::finishedCalculateComponentsToUninstall);

        QCOMPARE(core->recalculateAllComponents(), solved);
        QCOMPARE(componentNames(core->orderedComponentsToInstall()), install);
        QCOMPARE(core->componentsToInstallNames(), QSet<QString>(install.cbegin(), install.cend()));
        QCOMPARE(componentNames(core->componentsToUninstall()), uninstall);
        QCOMPARE(core->componentsToUninstallNames(), QSet<QString>(uninstall.cbegin(), uninstall.cend()));
        QCOMPARE(aboutInstall.size(), 1);
        QCOMPARE(finishedInstall.size(), 1);
        QCOMPARE(aboutUninstall.size(), uninstallSignals);
        QCOMPARE(finishedUninstall.size(), uninstallSignals);
        for (const QString &action : actions) {
            const Component *component = set[action.section(QLatin1Char('='), 0, 0)];
            QCOMPARE(int(component->installAction()), action.section(QLatin1Char('='), 1).toInt());
        }
        // A failed calculation must leave a text in at least one of the two errors, and a solved
        // one must leave both empty.
        QCOMPARE(solved, core->componentsToInstallError().isEmpty() && core->componentsToUninstallError().isEmpty());
    }

    void failureLoggedOnce_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("components");
        QTest::addColumn<QString>("error");

        QTest::newRow("missing dependency") << QString() << "A checked Dependencies=X"
            << "Cannot find missing dependency \"X\" for \"A\".";
        // The walk goes from A to B and back to A. The message names A as the component met again
        // and B as the one that pulled it in.
        QTest::newRow("dependency cycle") << QString() << "A checked Dependencies=B; B Dependencies=A"
            << "Recursion detected, component \"A\" already added with reason: "
               "\"Components added as dependency for \"B\":\"";
        QTest::newRow("forced dependant of a removed component") << "packagemanager"
            << "A installed; B installed checked ForcedInstallation=true LocalDependencies=A"
            << "Impossible dependency resolution detected. Forced install component \"B\" would be "
               "uninstalled because its dependency \"A\" is marked for uninstallation with reason: "
               "\"Deselected Components:\".";
    }

    // A headless run whose selection cannot be resolved fails with the
    // calculator's text, logged once as the calculator met it.
    void failureLoggedOnce()
    {
        QFETCH(QString, mode);
        QFETCH(QString, components);
        QFETCH(QString, error);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const KarvoTest::ComponentSet set(fixture, components, mode);
        QVERIFY(set.isValid());

        KarvoTest::LogCapture log;
        // This call does its own solving, so no recalculation comes before it. The failure has to
        // show in the return value, the status and the error text.
        QVERIFY(!PackageManagerCorePrivate::get(core)->calculateComponentsAndRun());
        QCOMPARE(core->status(), PackageManagerCore::Failure);
        QCOMPARE(core->error(), error);
        // Comparing with a list of one entry proves that the text was logged a single time and
        // with nothing added to it.
        QCOMPARE(log.textsWith(error), QStringList(error));
        QVERIFY(log.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog")).contains(error));
    }

    void slotRecalculates()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const KarvoTest::ComponentSet set(fixture, QStringLiteral("A checked"));

        // The check on invokeMethod tells only that the method can be reached by name through the
        // meta-object. It says nothing of the calculation's own outcome, which the next line
        // covers.
        QVERIFY(QMetaObject::invokeMethod(core, "componentsToInstallNeedsRecalculation"));
        QCOMPARE(componentNames(core->orderedComponentsToInstall()), QStringList({ "A" }));
        // Unchecking A leaves the stored list as it was, so code that changes check states must
        // recalculate before it reads the list.
        set["A"]->setCheckState(Qt::Unchecked);
        QCOMPARE(componentNames(core->orderedComponentsToInstall()), QStringList({ "A" }));
        QVERIFY(QMetaObject::invokeMethod(core, "recalculateAllComponents"));
        QVERIFY(core->orderedComponentsToInstall().isEmpty());
    }

    // Deselecting installed children through the model, as the component
    // page does, removes the children alone.
    void deselectedChildrenLeaveTheirParent_data()
    {
        QTest::addColumn<QStringList>("deselect");
        QTest::addColumn<QStringList>("uninstall");
        QTest::addColumn<int>("parentAction");

        QTest::newRow("one child") << QStringList{ "P.a" } << QStringList{ "P.a" } << 2;
        QTest::newRow("every child") << QStringList{ "P.a", "P.b" } << QStringList{ "P.a", "P.b" } << 2;
        // Only P is deselected here, but both children must go as well. In the rows above, P keeps
        // action 2 even when no child is left.
        QTest::newRow("the parent") << QStringList{ "P" } << QStringList{ "P", "P.a", "P.b" } << 1;
    }

    void deselectedChildrenLeaveTheirParent()
    {
        QFETCH(QStringList, deselect);
        QFETCH(QStringList, uninstall);
        QFETCH(int, parentAction);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const KarvoTest::ComponentSet set(fixture, QStringLiteral("P installed checked; "
            "P.a installed checked parent=P; P.b installed checked parent=P"), QStringLiteral("packagemanager"));
        QVERIFY(set.isValid());
        Karvo::ComponentModel *model = core->defaultComponentModel();
        // The change goes through the model, not through setCheckState on the component, because
        // the way a parent's and its children's check states affect each other is part of the
        // test.
        for (const QString &name : deselect)
            QVERIFY(model->setData(model->indexFromComponentName(name), Qt::Unchecked, Qt::CheckStateRole));

        // The model answers true although each row only deselects, so wanted removals count as a
        // selection too.
        QVERIFY(model->componentsSelected());
        QVERIFY(core->recalculateAllComponents());
        QStringList names = componentNames(core->componentsToUninstall());
        // The removal order is not under test; sorting makes the names match the rows, which are
        // written in sorted order.
        names.sort();
        QCOMPARE(names, uninstall);
        QCOMPARE(int(set["P"]->installAction()), parentAction);
    }

    void replacedComponentGoes()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const KarvoTest::ComponentSet set(fixture, QStringLiteral("old installed checked; N checked; M"),
            QStringLiteral("packagemanager"));
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        // The replacement is written straight into the private data. The pair under the name old
        // holds the replacement first and the replaced component second. As N is checked and will
        // be installed, old has to leave although it is checked itself.
        d->rootDependencyReplacements.append(set["old"]);
        d->componentsToReplaceDefault.insert(QStringLiteral("old"), qMakePair(set["N"], set["old"]));

        QVERIFY(core->recalculateAllComponents());
        QCOMPARE(componentNames(core->componentsToUninstall()), QStringList({ "old" }));
        QCOMPARE(core->uninstallReason(set["old"]), QStringLiteral("Components replaced by \"N\":"));

        // The entry for old now names M, which is not checked. With no replacement coming in, old
        // stays, and the previous run's removal must not carry over.
        d->componentsToReplaceDefault.insert(QStringLiteral("old"), qMakePair(set["M"], set["old"]));
        QVERIFY(core->recalculateAllComponents());
        QVERIFY(core->componentsToUninstall().isEmpty());
    }

    void aliasSelection_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("install");

        // In the installer the alias brings in A, listed ahead of B, which was checked directly.
        // In the updater the alias has no effect and only B is left.
        QTest::newRow("installer") << QString() << QStringList{ "A", "B" };
        QTest::newRow("updater") << "updater" << QStringList{ "B" };
    }

    // The alias's components are checked by the calculation and not solved
    // a second time as marked components.
    void aliasSelection()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, install);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        // The updater row needs installed components with an update to have something to install.
        // A starts unchecked in both rows, so only the alias could bring it in.
        const KarvoTest::ComponentSet set(fixture,
            mode.isEmpty() ? QStringLiteral("A; B checked") : QStringLiteral("A installed update; B installed update checked"),
            mode);
        auto *alias = new ComponentAlias(core);
        alias->setValue(QStringLiteral("Name"), QStringLiteral("set"));
        alias->setValue(QStringLiteral("RequiredComponents"), QStringLiteral("A"));
        alias->setSelected(true);
        PackageManagerCorePrivate::get(core)->aliasesByName.insert(alias->name(), alias);

        // The updater leaves the selected alias out even before any solving, which is why A is
        // neither installed nor checked below.
        QCOMPARE(core->aliasesMarkedForInstallation().size(), mode.isEmpty() ? 1 : 0);
        QVERIFY(core->recalculateAllComponents());
        QCOMPARE(componentNames(core->orderedComponentsToInstall()), install);
        QCOMPARE(set["A"]->checkState(), mode.isEmpty() ? Qt::Checked : Qt::Unchecked);
    }

    void resolveReasons_data()
    {
        QTest::addColumn<QString>("installError");
        QTest::addColumn<QString>("uninstallError");
        QTest::addColumn<QString>("html");

        const QString selected = QStringLiteral("<h3>Selected components without dependencies:</h3><ul>");
        // Removals come first, then the installs in the order they were added. A new heading
        // starts when the reason changes, so the two chosen components stand under two equal
        // headings with the dependency Y between them. Special characters in names are escaped.
        QTest::newRow("headings follow the result")
            << QString() << QString()
            << "<h3>Components about to be removed:</h3><ul><h4>Deselected Components:</h4><ul>"
               "<li> X </li></ul></ul>" + selected + "<li> X </li></ul>"
               "<h3>Components added as dependency for &quot;X&quot;:</h3><ul><li> Y </li></ul>"
             + selected + "<li> a&lt;b&amp;c </li></ul>";
        // Both errors are set, but only the install error is shown, and the component lists are
        // left out. Escaping makes the tag in the text appear as written.
        QTest::newRow("install error only")
            << "Cannot find <b>" << "Impossible"
            << "<h2><font color=\"red\">Cannot resolve all dependencies.</font></h2><ul>"
               "<li> Cannot find &lt;b&gt; </li></ul>";
        QTest::newRow("uninstall error")
            << QString() << "Impossible & more"
            << "<h2><font color=\"red\">Cannot resolve components to uninstall.</font></h2><ul>"
               "<li> Impossible &amp; more </li></ul>";
    }

    void resolveReasons()
    {
        QFETCH(QString, installError);
        QFETCH(QString, uninstallError);
        QFETCH(QString, html);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const KarvoTest::ComponentSet set(fixture, QStringLiteral("X; Y; a<b&c"));
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        // The calculators are filled by hand, which allows any mix of errors and reasons without
        // components that would cause them. No recalculation follows, so componentResolveReasons
        // reads just what is added here.
        auto *install = new WrittenResult<InstallerCalculator>(installError, core, Table());
        install->add(set["X"], CalculatorBase::ChosenByUser);
        install->add(set["Y"], CalculatorBase::DependencyLink, QStringLiteral("X"));
        install->add(set["a<b&c"], CalculatorBase::ChosenByUser);
        d->installCalculator = install;
        auto *uninstall = new WrittenResult<UninstallerCalculator>(uninstallError, core, Table(), Table(),
            QStringList());
        uninstall->add(set["X"], CalculatorBase::ChosenByUser);
        d->uninstallCalculator = uninstall;

        QCOMPARE(core->componentResolveReasons(), html);
    }

    void removalReasons()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        // C is unchecked like A but also depends on A. It is listed with B under the dependency
        // heading, so that reason wins over the deselection. Both stand before A, as dependants
        // are removed first.
        const KarvoTest::ComponentSet set(fixture, QStringLiteral(
            "A installed; B installed checked LocalDependencies=A; C installed LocalDependencies=A; N checked"),
            QStringLiteral("packagemanager"));

        QVERIFY(core->recalculateAllComponents());
        QCOMPARE(core->componentResolveReasons(), QStringLiteral(
            "<h3>Components about to be removed:</h3><ul>"
            "<h4>Components dependency &quot;A&quot; removed:</h4><ul><li> B </li><li> C </li></ul>"
            "<h4>Deselected Components:</h4><ul><li> A </li></ul></ul>"
            "<h3>Selected components without dependencies:</h3><ul><li> N </li></ul>"));
    }

    // The calculators belong to one component set.
    void calculatorsGoWithTheComponents()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const KarvoTest::ComponentSet set(fixture, QStringLiteral("A checked"));
        QVERIFY(core->recalculateAllComponents());
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        QVERIFY(d->installCalculator);

        // Calculators hold results about particular components, so they must go when the component
        // lists are cleared. The getter below then has to cope with a missing calculator and
        // return an empty list.
        d->clearAllComponentLists();
        QVERIFY(!d->installCalculator);
        QVERIFY(!d->uninstallCalculator);
        QVERIFY(core->orderedComponentsToInstall().isEmpty());
    }

    void searchFilter()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const KarvoTest::ComponentSet set(fixture, QStringLiteral(
            "top DisplayName=Top; leaf DisplayName=leaf parent=top; other DisplayName=Other"));
        QSortFilterProxyModel *filter = core->componentSortFilterProxyModel();
        // Repeated calls hand out the same proxy. The core is its parent, so Qt deletes it
        // together with the core.
        QCOMPARE(core->componentSortFilterProxyModel(), filter);
        QCOMPARE(filter->parent(), core);
        filter->setSourceModel(core->defaultComponentModel());

        // The search ignores case, so LEAF finds leaf. Its parent Top does not match but is kept
        // as the way to the child, while Other drops out: one top-level row instead of two.
        filter->setFilterFixedString(QStringLiteral("LEAF"));
        QCOMPARE(filter->rowCount(), 1);
        const QModelIndex top = filter->index(0, 0);
        QCOMPARE(top.data().toString(), QStringLiteral("Top"));
        QCOMPARE(filter->rowCount(top), 1);
        QCOMPARE(filter->index(0, 0, top).data().toString(), QStringLiteral("leaf"));
    }
};

KARVO_TEST(tst_SelectionCalculation)

#include "tst_selectioncalculation.moc"
