/*
 * Checks how InstallerCalculator turns chosen components or aliases into an ordered list, with a
 * recorded reason for each entry and an error text. The first two tests use the calculator
 * directly to pin down its empty state and how reasons are recorded. The table tests describe
 * components in short text form, build them with ComponentSet, run solve and hand the outcome to
 * compareCalculation. The components are set up before the calculator is made, because it is given
 * the core's table of automatic dependencies at that point.
 */
#include "componentset.h"
#include "testregistry.h"

#include <components/componentalias.h>
#include <components/installercalculator.h>

#include <QSignalSpy>
#include <QTest>

using Karvo::CalculatorBase;
using Karvo::Component;
using Karvo::ComponentAlias;
using Karvo::InstallerCalculator;
using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;

using KarvoTest::componentNames;

// Passed to CoreFixture as its config. With it a missing dependency is still reported but solve
// succeeds; without it solve fails.
static const QString scAllowUnstable = QStringLiteral("<AllowUnstableComponents>true</AllowUnstableComponents>");

// Takes autoDependencyHash from the core's private part at the time of the call, so call it once
// the components of the test are in place.
static std::unique_ptr<InstallerCalculator> calculatorFor(PackageManagerCore *core)
{
    return std::make_unique<InstallerCalculator>(core, PackageManagerCorePrivate::get(core)->autoDependencyHash);
}

// In the solve table, the numbers in the kinds column are resolution types: 0 goes with the
// heading for selected components, 3 with a dependency, 4 with an automatic dependency and 5 with
// resolved dependencies.
class tst_InstallerCalculator : public QObject
{
    Q_OBJECT

private slots:
    void emptyCalculator()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto component = fixture.component(QStringLiteral("A"));
        // The empty braces stand for an empty table of automatic dependencies; this test needs
        // none.
        InstallerCalculator calculator(fixture.core(), {});

        QVERIFY(calculator.resolvedComponents().isEmpty());
        QVERIFY(calculator.resolvedComponentNames().isEmpty());
        QVERIFY(calculator.error().isEmpty());
        // A component without a record is reported as chosen by the user, with no referenced name,
        // so these getters alone cannot tell whether it was resolved.
        QCOMPARE(calculator.resolutionType(component.get()), CalculatorBase::ChosenByUser);
        QCOMPARE(calculator.referencedComponent(component.get()), QString());
        // Solving with nothing to do counts as success and leaves the result empty.
        QVERIFY(calculator.solve());
        QVERIFY(calculator.resolvedComponents().isEmpty());
    }

    // The first record of a name wins, also for another object of that name.
    void firstRecordWins()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto first = fixture.component(QStringLiteral("B"));
        // A separate object with the same name, to show that records are kept by name and not by
        // pointer.
        const auto second = fixture.component(QStringLiteral("B"));
        InstallerCalculator calculator(fixture.core(), {});

        calculator.insertResolution(first.get(), CalculatorBase::DependencyLink, QStringLiteral("A"));
        // Neither this call nor the next replaces the first record, so type and referenced name
        // keep belonging together.
        calculator.insertResolution(first.get(), CalculatorBase::AutomaticDependency);
        calculator.insertResolution(second.get(), CalculatorBase::SelectedByAlias, QStringLiteral("alias"));
        for (const Component *component : { first.get(), second.get() }) {
            QCOMPARE(calculator.resolutionType(component), CalculatorBase::DependencyLink);
            QCOMPARE(calculator.referencedComponent(component), QStringLiteral("A"));
            // The heading is built from the recorded type and referenced name, here DependencyLink
            // and "A".
            QCOMPARE(calculator.resolutionText(component),
                QStringLiteral("Components added as dependency for \"A\":"));
        }
    }

    // Components are separated by semicolons: a name, then flags such as installed, or Key=Value
    // pairs. An input name must appear there. The result, kinds and headings columns run in
    // parallel, one entry per resolved component.
    void solveComponents_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("components");
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<bool>("solved");
        QTest::addColumn<QStringList>("result");
        QTest::addColumn<QList<int>>("kinds");
        QTest::addColumn<QStringList>("headings");
        QTest::addColumn<QString>("error");

        const QString selected = QStringLiteral("Selected components without dependencies:");
        const QString resolved = QStringLiteral("Components that have resolved dependencies:");
        const QString dependencyOfA = QStringLiteral("Components added as dependency for \"A\":");
        const QString automatic = QStringLiteral("Components added as automatic dependencies:");
        // The quoted reason names B, because it is B's dependency on A that closes the loop.
        const QString cycle = QStringLiteral("Recursion detected, component \"A\" already added with "
            "reason: \"Components added as dependency for \"B\":\"");

        // D has no dependencies and comes first although it is listed after A. B is then placed
        // before A, which needs it.
        QTest::newRow("dependencies first")
            << QString() << QString() << "A Dependencies=B; B; D" << QStringList{ "A", "D" } << true
            << QStringList{ "D", "B", "A" } << QList<int>{ 0, 3, 5 }
            << QStringList{ selected, dependencyOfA, resolved } << QString();
        // A lists C too, but C is reached first through B, so its recorded reason is B and it
        // appears once.
        QTest::newRow("chain depth first")
            << QString() << QString() << "A Dependencies=B,C; B Dependencies=C; C" << QStringList{ "A" }
            << true << QStringList{ "C", "B", "A" } << QList<int>{ 3, 3, 5 }
            << QStringList{ "Components added as dependency for \"B\":", dependencyOfA, resolved }
            << QString();
        // B is already installed and is not added again; its own dependency C is not followed
        // either.
        QTest::newRow("installed dependency stays")
            << QString() << "packagemanager" << "A Dependencies=B; B installed Dependencies=C; C"
            << QStringList{ "A" } << true << QStringList{ "A" } << QList<int>{ 5 }
            << QStringList{ resolved } << QString();
        // The installed 1.0 does not meet >=2.0 but the available 2.0 does, so B joins the result
        // despite being installed.
        QTest::newRow("required version forces an update")
            << QString() << "packagemanager"
            << "A Dependencies=B:>=2.0; B installed Version=2.0 InstalledVersion=1.0"
            << QStringList{ "A" } << true << QStringList{ "B", "A" } << QList<int>{ 3, 5 }
            << QStringList{ dependencyOfA, resolved } << QString();
        // The version demanded of B also affects C, which is named without one: C is added too.
        // The next row drops the version and nothing is added, not even A.
        QTest::newRow("required version carries over")
            << QString() << "packagemanager"
            << "A installed update checked InstalledVersion=1.0 Dependencies=B:>=2.0,C; "
               "B installed Version=2.0 InstalledVersion=1.0; C installed update checked InstalledVersion=1.0"
            << QStringList{ "A" } << true << QStringList{ "B", "C", "A" } << QList<int>{ 3, 3, 5 }
            << QStringList{ dependencyOfA, dependencyOfA, resolved } << QString();
        QTest::newRow("no required version, installed ones stay")
            << QString() << "packagemanager"
            << "A installed update checked InstalledVersion=1.0 Dependencies=B,C; "
               "B installed Version=2.0 InstalledVersion=1.0; C installed update checked InstalledVersion=1.0"
            << QStringList{ "A" } << true << QStringList() << QList<int>() << QStringList() << QString();
        // The best B on offer is 1.5, which does not reach 2.0. Solve fails and A is not added
        // either.
        QTest::newRow("required version missing")
            << QString() << "packagemanager"
            << "A Dependencies=B:>=2.0; B installed Version=1.5 InstalledVersion=1.0"
            << QStringList{ "A" } << false << QStringList() << QList<int>() << QStringList()
            << "Cannot find missing dependency \"B:>=2.0\" for \"A\".";
        // The same unmet demand, but with unstable components allowed: A is resolved without B,
        // and the error text is kept although solve returns true.
        QTest::newRow("missing dependency allowed")
            << scAllowUnstable << QString() << "A Dependencies=B:>=2.0; B Version=1.5"
            << QStringList{ "A" } << true << QStringList{ "A" } << QList<int>{ 5 }
            << QStringList{ resolved } << "Cannot find missing dependency \"B:>=2.0\" for \"A\".";
        // The form with a dash compares the version as text: "1.0" matches here, while "1.00" in
        // the next row does not, although the numbers are equal.
        QTest::newRow("older form, exact text")
            << QString() << QString() << "A Dependencies=B-1.0; B Version=1.0" << QStringList{ "A" }
            << true << QStringList{ "B", "A" } << QList<int>{ 3, 5 }
            << QStringList{ dependencyOfA, resolved } << QString();
        QTest::newRow("older form, other text")
            << QString() << QString() << "A Dependencies=B-1.0; B Version=1.00" << QStringList{ "A" }
            << false << QStringList() << QList<int>() << QStringList()
            << "Cannot find missing dependency \"B-1.0\" for \"A\".";
        QTest::newRow("dependency cycle")
            << QString() << QString() << "A Dependencies=B; B Dependencies=A" << QStringList{ "A" }
            << false << QStringList() << QList<int>() << QStringList() << cycle;
        // X does not exist, which this config tolerates, so solving goes on to B and finds the
        // cycle. The final error holds the cycle alone, not the message about X.
        QTest::newRow("cycle replaces earlier errors")
            << scAllowUnstable << QString() << "A Dependencies=X,B; B Dependencies=A"
            << QStringList{ "A" } << false << QStringList() << QList<int>() << QStringList() << cycle;
        // The second D fails the run, but the first stays in the result, so a failed solve does
        // not mean an empty list.
        QTest::newRow("listed twice without dependencies")
            << QString() << QString() << "D" << QStringList{ "D", "D" } << false
            << QStringList{ "D" } << QList<int>{ 0 } << QStringList{ selected }
            << "Recursion detected, component \"D\" already added with reason: "
               "\"Selected components without dependencies:\"";
        // In contrast to the row above, a repeated component that has dependencies is accepted and
        // added once.
        QTest::newRow("listed twice with dependencies")
            << QString() << QString() << "A Dependencies=B; B" << QStringList{ "A", "A" } << true
            << QStringList{ "B", "A" } << QList<int>{ 3, 5 } << QStringList{ dependencyOfA, resolved }
            << QString();
        // D needs both A and B. B is neither selected nor installed, so D stays out, and that is
        // not an error.
        QTest::newRow("automatic dependency, other one missing")
            << QString() << QString() << "A; B; D AutoDependOn=A,B" << QStringList{ "A" } << true
            << QStringList{ "A" } << QList<int>{ 0 } << QStringList{ selected } << QString();
        QTest::newRow("automatic dependency, both selected")
            << QString() << QString() << "A; B; D AutoDependOn=A,B" << QStringList{ "A", "B" } << true
            << QStringList{ "A", "B", "D" } << QList<int>{ 0, 0, 4 }
            << QStringList{ selected, selected, automatic } << QString();
        // An installed B counts as present, so selecting A is enough to bring in D.
        QTest::newRow("automatic dependency, other one installed")
            << QString() << "packagemanager" << "A; B installed; D AutoDependOn=A,B"
            << QStringList{ "A" } << true << QStringList{ "A", "D" } << QList<int>{ 0, 4 }
            << QStringList{ selected, automatic } << QString();
        // D is triggered by B, which came in as a dependency itself. Automatic dependencies are
        // added after A, at the end.
        QTest::newRow("automatic dependency of a dependency")
            << QString() << QString() << "A Dependencies=B; B; D AutoDependOn=B" << QStringList{ "A" }
            << true << QStringList{ "B", "A", "D" } << QList<int>{ 3, 5, 4 }
            << QStringList{ dependencyOfA, resolved, automatic } << QString();
        // In updater mode a selected component without an update is dropped silently; solve still
        // succeeds.
        QTest::newRow("updater, installed without update")
            << QString() << "updater" << "A installed; B installed update checked"
            << QStringList{ "A", "B" } << true << QStringList{ "B" } << QList<int>{ 0 }
            << QStringList{ selected } << QString();
        // D and E both depend automatically on A, but D has no update, so E alone follows.
        QTest::newRow("updater, automatic dependency needs an update")
            << QString() << "updater"
            << "A installed update checked; D installed AutoDependOn=A; E installed update AutoDependOn=A"
            << QStringList{ "A" } << true << QStringList{ "A", "E" } << QList<int>{ 0, 4 }
            << QStringList{ selected, automatic } << QString();
    }

    void solveComponents()
    {
        QFETCH(QString, config);
        QFETCH(QString, mode);
        QFETCH(QString, components);
        QFETCH(QStringList, input);
        QFETCH(bool, solved);
        QFETCH(QStringList, result);
        QFETCH(QList<int>, kinds);
        QFETCH(QStringList, headings);
        QFETCH(QString, error);

        KarvoTest::CoreFixture fixture(config);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const KarvoTest::ComponentSet set(fixture, components, mode);
        QVERIFY(set.isValid());
        const auto calculator = calculatorFor(fixture.core());

        // Created after the set-up and just before solve, so that what it holds for
        // compareCalculation comes from solving.
        KarvoTest::LogCapture log;
        QCOMPARE(calculator->solve(set.list(input)), solved);
        KarvoTest::compareCalculation(*calculator, set, result, headings, error, log);
        // A failed check inside the helper returns from the helper alone. Without this test the
        // loop would go on to compare types for a result already known to be wrong.
        if (QTest::currentTestFailed())
            return;
        for (int i = 0; i < result.size(); ++i)
            QCOMPARE(int(calculator->resolutionType(set[result.at(i)])), kinds.at(i));
    }

    // Covers the side effects of a tolerated missing dependency, which the solve table does not
    // look at: the flag on the component and the signal from the core.
    void missingDependencyMarksUnstable()
    {
        KarvoTest::CoreFixture fixture(scAllowUnstable);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const KarvoTest::ComponentSet set(fixture, QStringLiteral("A Dependencies=B:>=2.0; B Version=1.5"));
        // Has to be connected before solve, which is when the signal is sent.
        QSignalSpy unstable(fixture.core(), &PackageManagerCore::unstableComponentFound);
        const auto calculator = calculatorFor(fixture.core());

        QVERIFY(calculator->solve(set.list({ "A" })));
        QVERIFY(set["A"]->isUnstable());
        // One missing dependency gives one signal. It names A, the component that needs B, not B
        // itself; the argument in between is not checked.
        QCOMPARE(unstable.size(), 1);
        QCOMPARE(unstable.first().at(0).toString(), QStringLiteral("MissingDependency"));
        QCOMPARE(unstable.first().at(2).toString(), QStringLiteral("A"));
    }

    // An alias is written as its name followed by Key=Value words. Words are split at spaces, so a
    // value cannot contain one; several names in a value are separated by commas.
    void aliases_data()
    {
        QTest::addColumn<QString>("components");
        QTest::addColumn<QStringList>("aliases");
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<bool>("solved");
        QTest::addColumn<QStringList>("result");
        QTest::addColumn<QStringList>("headings");
        QTest::addColumn<QString>("error");

        // The optional C is taken along with the required A and comes first, having no
        // dependencies. B keeps its own reason as a dependency of A instead of the alias heading.
        QTest::newRow("components checked, headed by the alias")
            << "A Dependencies=B; B; C"
            << QStringList{ "set RequiredComponents=A OptionalComponents=C" } << QStringList{ "set" }
            << true << QStringList{ "C", "B", "A" }
            << QStringList{ "Components selected by alias \"set\":",
                   "Components added as dependency for \"A\":", "Components selected by alias \"set\":" }
            << QString();
        // As with plain components, the repeat fails the run while A from the first pass stays in
        // the result.
        QTest::newRow("listed twice")
            << "A" << QStringList{ "set RequiredComponents=A" } << QStringList{ "set", "set" } << false
            << QStringList{ "A" } << QStringList{ "Components selected by alias \"set\":" }
            << "Recursion detected, component alias \"set\" already added.";
        // The component of sub is placed before that of top, and its heading names sub, the alias
        // that lists it directly.
        QTest::newRow("sub-aliases first")
            << "A; B"
            << QStringList{ "top RequiredComponents=A RequiredAliases=sub", "sub RequiredComponents=B" }
            << QStringList{ "top" } << true << QStringList{ "B", "A" }
            << QStringList{ "Components selected by alias \"sub\":", "Components selected by alias \"top\":" }
            << QString();
        // left first brings in C through sub, then its own A; right finds sub already handled and
        // adds just B. Listing top twice is accepted here, unlike the plain alias in the row
        // "listed twice".
        QTest::newRow("sub-alias reached twice")
            << "A; B; C"
            << QStringList{ "top RequiredAliases=left,right", "left RequiredComponents=A RequiredAliases=sub",
                   "right RequiredComponents=B RequiredAliases=sub", "sub RequiredComponents=C" }
            << QStringList{ "top", "top" } << true << QStringList{ "C", "A", "B" }
            << QStringList{ "Components selected by alias \"sub\":", "Components selected by alias \"left\":",
                   "Components selected by alias \"right\":" }
            << QString();
        // one leads to two and back to one while one is still being worked on. This fails before
        // any component is added, so the result is empty.
        QTest::newRow("cycle below itself")
            << "A; B"
            << QStringList{ "one RequiredComponents=A RequiredAliases=two",
                   "two RequiredComponents=B RequiredAliases=one" }
            << QStringList{ "one" } << false << QStringList()
            << QStringList() << "Recursion detected, component alias \"one\" already added.";
    }

    void aliases()
    {
        QFETCH(QString, components);
        QFETCH(QStringList, aliases);
        QFETCH(QStringList, input);
        QFETCH(bool, solved);
        QFETCH(QStringList, result);
        QFETCH(QStringList, headings);
        QFETCH(QString, error);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const KarvoTest::ComponentSet set(fixture, components);
        // Has to be a reference: the aliases inserted below must reach the core's own table, where
        // aliasByName() finds them.
        QHash<QString, ComponentAlias *> &table = PackageManagerCorePrivate::get(core)->aliasesByName;
        for (const QString &definition : aliases) {
            const QStringList words = definition.split(QLatin1Char(' '));
            auto *alias = new ComponentAlias(core);
            alias->setValue(QStringLiteral("Name"), words.first());
            // Cuts at the first equals sign: "RequiredAliases=left,right" gives the key
            // RequiredAliases and the value "left,right". Further equals signs would stay in the
            // value.
            for (const QString &word : words.mid(1))
                alias->setValue(word.section(QLatin1Char('='), 0, 0), word.section(QLatin1Char('='), 1));
            // The key comes from the alias itself, so Name must have been set by now.
            table.insert(alias->name(), alias);
        }
        // Filled after the whole table is in place, because an alias may refer to one defined
        // later, as top does to sub.
        QList<ComponentAlias *> list;
        for (const QString &name : input)
            list.append(core->aliasByName(name));
        const auto calculator = calculatorFor(core);

        KarvoTest::LogCapture log;
        QCOMPARE(calculator->solve(list), solved);
        KarvoTest::compareCalculation(*calculator, set, result, headings, error, log);
        if (QTest::currentTestFailed())
            return;
        // Solving an alias must also check the components it selected. Those added as dependencies
        // are skipped, as their check state is not part of this test.
        for (const QString &name : result) {
            if (calculator->resolutionType(set[name]) == CalculatorBase::SelectedByAlias)
                QCOMPARE(set[name]->checkState(), Qt::Checked);
        }
    }
};

KARVO_TEST(tst_InstallerCalculator)

#include "tst_installercalculator.moc"
