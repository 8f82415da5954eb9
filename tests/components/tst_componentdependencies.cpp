/*
 * Checks how a Component reads its dependency strings, which of its dependency lists applies, when
 * an auto dependency pulls it in, what its install and check states amount to, and how instability
 * spreads. Several answers hang on more than one state at once, so the data rows vary the
 * installed flag, check state, update flag and engine mode together. Components that have to find
 * each other by name are put in the engine's tree first; the others stand alone. Order matters in
 * the setup: the mode is set before the components are built, and the check state before a
 * component is made unstable.
 */
#include "corefixture.h"
#include "testregistry.h"

#include <QSignalSpy>
#include <QTest>

using Karvo::Component;
using Karvo::ComponentModelHelper;
using Karvo::PackageManagerCore;

class tst_ComponentDependencies : public QObject
{
    Q_OBJECT

private slots:
    void lists_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("list");

        QTest::newRow("absent") << QString() << QStringList();
        // A comma with or without a blank after it separates entries, and the empty entry between
        // the two commas is dropped.
        QTest::newRow("commas with and without blanks") << "A,B, C,,D" << QStringList{ "A", "B", "C", "D" };
        // Only one blank goes with the comma. Of the two before B one is left, and so is the one
        // after it, which gives " B ".
        QTest::newRow("entries are not trimmed") << "A,  B ,C" << QStringList{ "A", " B ", "C" };
        // The version stays part of the entry, so whoever uses these lists has to split it from
        // the name.
        QTest::newRow("versions stay") << "A:>=1.0, B-2" << QStringList{ "A:>=1.0", "B-2" };
    }

    void lists()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, list);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // The same text goes under all three keys, because the three getters have to split it by
        // the same rules.
        const auto component = fixture.component(QStringLiteral("c"), {
            { "Dependencies", value }, { "LocalDependencies", value }, { "AutoDependOn", value } });
        QCOMPARE(component->dependencies(), list);
        QCOMPARE(component->localDependencies(), list);
        QCOMPARE(component->autoDependencies(), list);
    }

    void addToLists()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto component = fixture.component(QStringLiteral("c"));
        component->addDependency(QStringLiteral("A"));
        component->addDependency(QStringLiteral("@ProductName@:1.0"));
        component->addAutoDependOn(QStringLiteral("X"));
        // The first entry is stored without a separator and the second is joined with a comma and
        // a blank. The placeholder reads back as the engine's product name, here "Product".
        QCOMPARE(component->value(QStringLiteral("Dependencies")), QStringLiteral("A, Product:1.0"));
        QCOMPARE(component->value(QStringLiteral("AutoDependOn")), QStringLiteral("X"));
    }

    void currentDependencies_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("updateAvailable");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("unstable");
        QTest::addColumn<QStringList>("current");

        const QStringList remote{ "new" };
        const QStringList local{ "old" };
        // The remote list applies to a component that is not installed. An installed one keeps its
        // local list until an update is requested, which takes an available update, a check mark
        // and a stable component; each of the last two rows lacks one of these.
        QTest::newRow("not installed") << false << false << false << false << remote;
        QTest::newRow("installed") << true << false << true << false << local;
        QTest::newRow("update requested") << true << true << true << false << remote;
        QTest::newRow("update not checked") << true << true << false << false << local;
        QTest::newRow("update of an unstable component") << true << true << true << true << local;
    }

    void currentDependencies()
    {
        QFETCH(bool, installed);
        QFETCH(bool, updateAvailable);
        QFETCH(bool, checked);
        QFETCH(bool, unstable);
        QFETCH(QStringList, current);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto component = fixture.component(QStringLiteral("c"), {
            { "Dependencies", "new" }, { "LocalDependencies", "old" } });
        if (installed)
            component->setInstalled();
        component->setUpdateAvailable(updateAvailable);
        component->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        // The value is written directly, because setUnstable() can also clear the check state. The
        // row would then not show whether the instability or the missing check mark stopped the
        // update.
        if (unstable)
            component->setValue(QStringLiteral("Unstable"), QStringLiteral("true"));
        QCOMPARE(component->currentDependencies(), current);
        QCOMPARE(component->updateRequested(), updateAvailable && checked && !unstable);
        // An unstable component hides its update even though the flag was set to true above.
        QCOMPARE(component->isUpdateAvailable(), updateAvailable && !unstable);
    }

    void autoDependOn_data()
    {
        QTest::addColumn<QString>("autoDependOn");
        QTest::addColumn<QStringList>("toInstall");
        QTest::addColumn<bool>("result");

        // Each listed name has to be either about to be installed or installed already: x is the
        // first, inst the second. In the next row "other" is neither, and one such name is enough
        // to fail.
        QTest::newRow("one to install, one installed") << "x, inst" << QStringList{ "x" } << true;
        QTest::newRow("one neither") << "x, other" << QStringList{ "x" } << false;
        // An empty list gives false, although no entry in it fails. Otherwise every component
        // without auto dependencies would be pulled in.
        QTest::newRow("empty") << QString() << QStringList{ "x" } << false;
        QTest::newRow("all to install") << "x,y" << QStringList{ "x", "y", "z" } << true;
        // The entry is compared as a whole, so "x:1.0" does not match the name x.
        QTest::newRow("with a version") << "x:1.0" << QStringList{ "x" } << false;
        // Installed components are enough by themselves: the result is true with nothing about to
        // be installed.
        QTest::newRow("installed only") << "inst" << QStringList() << true;
    }

    void autoDependOn()
    {
        QFETCH(QString, autoDependOn);
        QFETCH(QStringList, toInstall);
        QFETCH(bool, result);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // The installed state of inst comes from this record alone, as no component of that name
        // is built.
        QVERIFY(fixture.recordInstalled({ { QStringLiteral("inst"), {} } }));
        fixture.core()->setPackageManager();
        const auto component = fixture.component(QStringLiteral("c"), { { "AutoDependOn", autoDependOn } });
        QCOMPARE(component->isAutoDependOn(QSet<QString>(toInstall.cbegin(), toInstall.cend())), result);
    }

    void autoDependOnEssentialUpdate_data()
    {
        QTest::addColumn<QStringList>("toInstall");
        QTest::addColumn<QString>("xEssential");
        QTest::addColumn<QString>("yForcedUpdate");
        QTest::addColumn<bool>("yInstalled");
        QTest::addColumn<bool>("result");

        const QStringList both{ "x", "y" };
        // Once an essential update was found, having all names in the set is not enough: one of
        // them must also be essential, or be installed with a forced update. Here x meets this,
        // and "TRUE" shows that case does not matter.
        QTest::newRow("an essential one") << both << "TRUE" << "" << false << true;
        QTest::newRow("a forced update") << both << "" << "true" << true << true;
        // Differs from the row above only in y not being installed, so its forced update does not
        // count.
        QTest::newRow("forced update not installed") << both << "" << "true" << false << false;
        QTest::newRow("neither") << both << "false" << "false" << true << false;
        // The essential x does not make up for y, which is neither about to be installed nor
        // installed.
        QTest::newRow("one not to install") << QStringList{ "x" } << "true" << "" << false << false;
    }

    void autoDependOnEssentialUpdate()
    {
        QFETCH(QStringList, toInstall);
        QFETCH(QString, xEssential);
        QFETCH(QString, yForcedUpdate);
        QFETCH(bool, yInstalled);
        QFETCH(bool, result);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        Component *x = fixture.component(QStringLiteral("x"), { { "Essential", xEssential } }).release();
        Component *y = fixture.component(QStringLiteral("y"), { { "ForcedUpdate", yForcedUpdate } }).release();
        if (yInstalled)
            y->setInstalled();
        // The component under test lists x and y by name only, so they have to be in the tree for
        // their Essential and ForcedUpdate values to be found.
        core->appendRootComponent(x);
        core->appendRootComponent(y);
        // Turns on the stricter rule. Without it, both names being in the set would be enough, as
        // in autoDependOn().
        core->setFoundEssentialUpdate(true);

        // x is listed twice, so the list has three entries but two names. A check that compared
        // the number of entries with the size of the set would fail here.
        const auto component = fixture.component(QStringLiteral("c"), { { "AutoDependOn", "x, y, x" } });
        QCOMPARE(component->isAutoDependOn(QSet<QString>(toInstall.cbegin(), toInstall.cend())), result);
    }

    void installState()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto component = fixture.component(QStringLiteral("c"), { { "InstalledVersion", "2.0" } });
        component->setInstalled();
        QVERIFY(component->isInstalled());
        component->setUninstalled();
        QVERIFY(!component->isInstalled());
        QVERIFY(component->isUninstalled());
        // Asking for a version looks at the InstalledVersion value, which setUninstalled() leaves
        // in place, so this holds for a component that was just uninstalled. Versions are compared
        // as text: "2.00" is not "2.0".
        QVERIFY(component->isInstalled(QStringLiteral("2.0")));
        QVERIFY(!component->isInstalled(QStringLiteral("2.00")));
    }

    void requests_data()
    {
        QTest::addColumn<bool>("updater");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("selectedForInstallation");
        QTest::addColumn<bool>("uninstallation");
        QTest::addColumn<bool>("change");

        // In every row a change is requested exactly when the component is selected for
        // installation or its uninstallation is requested.
        QTest::newRow("new and checked") << false << false << true << true << false << true;
        QTest::newRow("new and unchecked") << false << false << false << false << false << false;
        QTest::newRow("installed and checked") << false << true << true << false << false << false;
        QTest::newRow("installed and unchecked") << false << true << false << false << true << true;
        // The row above without the updater asks for uninstallation. In an updater, unchecking an
        // installed component asks for nothing.
        QTest::newRow("updater, installed and unchecked") << true << true << false << false << false << false;
        QTest::newRow("updater, new and checked") << true << false << true << true << false << true;
    }

    void requests()
    {
        QFETCH(bool, updater);
        QFETCH(bool, installed);
        QFETCH(bool, checked);
        QFETCH(bool, selectedForInstallation);
        QFETCH(bool, uninstallation);
        QFETCH(bool, change);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        if (updater)
            fixture.core()->setUpdater();
        const auto component = fixture.component(QStringLiteral("c"));
        if (installed)
            component->setInstalled();
        // Partially checked is used in place of checked to show that it counts as selected too.
        component->setCheckState(checked ? Qt::PartiallyChecked : Qt::Unchecked);
        QCOMPARE(component->isSelected(), checked);
        QCOMPARE(component->isSelectedForInstallation(), selectedForInstallation);
        QCOMPARE(component->uninstallationRequested(), uninstallation);
        QCOMPARE(component->componentChangeRequested(), change);

        // This follows the install action and not the check state: it holds in the unchecked rows
        // as well, until the action becomes KeepInstalled.
        QVERIFY(component->installationRequested());
        component->setInstallAction(ComponentModelHelper::KeepInstalled);
        QVERIFY(!component->installationRequested());
    }

    void unstableSpreads()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        Component *x = fixture.component(QStringLiteral("x"), {
            { "Default", "true" }, { "Version", "1.0" }, { "Description", "d" } }).release();
        // y depends on x and each of them has a child, so instability can reach y through the
        // dependency, x.w through its parent, and y.z through both steps in turn.
        Component *y = fixture.component(QStringLiteral("y"), { { "Dependencies", "x:1.0" } }).release();
        y->appendComponent(fixture.component(QStringLiteral("y.z")).release());
        x->appendComponent(fixture.component(QStringLiteral("x.w")).release());
        core->appendRootComponent(x);
        core->appendRootComponent(y);
        // Checked first, so that the unchecked state further down can only come from
        // setUnstable().
        x->setCheckState(Qt::Checked);

        QSignalSpy found(core, &PackageManagerCore::unstableComponentFound);
        x->setUnstable(Component::ScriptLoadingFailed, QStringLiteral("boom"));

        // The order shows the path: x reports itself, then its dependent y, then y's own child,
        // and only after that the child of x. A dependent is finished with its whole branch before
        // the children are visited.
        const QList<QVariantList> expected = {
            { "ScriptLoadingFailed", "boom", "x" },
            { "DepencyToUnstable", "Dependent on unstable component", "y" },
            { "DescendantOfUnstable", "Descendant of unstable component", "y.z" },
            { "DescendantOfUnstable", "Descendant of unstable component", "x.w" } };
        QCOMPARE(QList<QVariantList>(found.cbegin(), found.cend()), expected);
        QVERIFY(x->isUnstable());
        QCOMPARE(x->value(QStringLiteral("Default")), QStringLiteral("false"));
        // The default is changed in the list of variables as well, so no reader gets the old
        // "true" from there.
        QCOMPARE(x->variables().value(QStringLiteral("Default")), QStringLiteral("false"));
        QCOMPARE(x->checkState(), Qt::Unchecked);
        QVERIFY(x->data(Qt::ToolTipRole).toString().endsWith(
            QLatin1String("This component cannot be installed.")));

        found.clear();
        // markComponentUnstable() reports for x alone, with no signal for y or the children, and
        // does so again although x is already unstable.
        x->markComponentUnstable(Component::ShaMismatch, QStringLiteral("again"));
        QCOMPARE(found.count(), 1);
        QCOMPARE(found.first(), QVariantList({ "ShaMismatch", "again", "x" }));
    }

    void unstableCheckState_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<Qt::CheckState>("state");

        // An installed component keeps its check mark here and in the uninstaller. Unchecking it
        // could count as a request to uninstall it, as the installed and unchecked row of
        // requests_data() shows.
        QTest::newRow("package manager, installed") << "packagemanager" << true << Qt::Checked;
        QTest::newRow("package manager, not installed") << "packagemanager" << false << Qt::Unchecked;
        QTest::newRow("installer, installed") << "installer" << true << Qt::Unchecked;
        QTest::newRow("updater, installed") << "updater" << true << Qt::Unchecked;
        QTest::newRow("uninstaller, installed") << "uninstaller" << true << Qt::Checked;
    }

    void unstableCheckState()
    {
        QFETCH(QString, mode);
        QFETCH(bool, installed);
        QFETCH(Qt::CheckState, state);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        KarvoTest::switchMode(core, mode);
        const auto component = fixture.component(QStringLiteral("c"));
        if (installed)
            component->setInstalled();
        // Checked and offered an update before being marked, so each row starts from a requested
        // update and shows what marking alone takes away.
        component->setCheckState(Qt::Checked);
        component->setUpdateAvailable(true);
        component->markComponentUnstable(Component::MissingDependency, QStringLiteral("m"));
        QCOMPARE(component->checkState(), state);
        // The update is withdrawn in every row, also where the check mark stays, so the check
        // state cannot be the only thing that stops it.
        QVERIFY(!component->updateRequested());
        QVERIFY(!component->isUpdateAvailable());
    }
};

KARVO_TEST(tst_ComponentDependencies)

#include "tst_componentdependencies.moc"
