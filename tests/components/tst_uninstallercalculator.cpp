/*
 * Solves uninstallations over small component sets written as text, and checks which components
 * go, in what order, for what reason and with what error. Each row of solve_data() is turned into
 * components by a ComponentSet; solve() runs the installer calculation first, because the
 * uninstaller calculation takes components being updated into account, and then compares the
 * outcome. The remaining tests set up by hand what a row cannot express: an altered dependants
 * hash, a chain of ten thousand components and a reason recorded before the calculation starts.
 */
#include "componentset.h"
#include "testregistry.h"

#include <components/installercalculator.h>
#include <components/uninstallercalculator.h>

#include <QTest>

using Karvo::CalculatorBase;
using Karvo::Component;
using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;
using Karvo::UninstallerCalculator;

using KarvoTest::componentNames;

class tst_UninstallerCalculator : public QObject
{
    Q_OBJECT

private slots:
    // In "components" a semicolon ends a component, and its name is followed by states and
    // key=value pairs. "installing" and "input" list names for the two calculators. "result" is in
    // order of removal, and "headings" holds one reason for each entry of "result", in the same
    // order.
    void solve_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("components");
        QTest::addColumn<QStringList>("installing");
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<bool>("solved");
        QTest::addColumn<QStringList>("result");
        QTest::addColumn<QStringList>("headings");
        QTest::addColumn<QString>("error");

        const QString pm = QStringLiteral("packagemanager");
        const QString deselected = QStringLiteral("Deselected Components:");
        const QString dependsOnA = QStringLiteral("Components dependency \"A\" removed:");
        const QString virtualGone = QStringLiteral("Removing virtual components without existing dependencies:");
        const QString refusal = QStringLiteral("Impossible dependency resolution detected. Forced install "
            "component \"B\" would be uninstalled because its dependency \"A\" is marked for "
            "uninstallation with reason: \"Deselected Components:\".");

        // Only A is passed. B needs A, so B is pulled in and placed before it, which keeps a
        // component from losing its dependency while still installed.
        QTest::newRow("dependant first")
            << pm << "A installed; B installed LocalDependencies=A" << QStringList() << QStringList{ "A" }
            << true << QStringList{ "B", "A" } << QStringList{ dependsOnA, deselected } << QString();
        // The walk goes from A to B to C and the result is its reverse. Each heading names the
        // direct dependency: C goes because of B, not because of A.
        QTest::newRow("dependants depth first")
            << pm << "A installed; B installed LocalDependencies=A; C installed LocalDependencies=B"
            << QStringList() << QStringList{ "A" } << true << QStringList{ "C", "B", "A" }
            << QStringList{ "Components dependency \"B\" removed:", dependsOnA, deselected } << QString();
        // B may not go, so A may not either: solve() fails and the result stays empty, without
        // even the component that was passed.
        QTest::newRow("forced dependant refuses")
            << pm << "A installed; B installed ForcedInstallation=true LocalDependencies=A"
            << QStringList() << QStringList{ "A" } << false << QStringList() << QStringList() << refusal;
        // Essential blocks removal just as ForcedInstallation does, with the same text, and the
        // value counts in capitals too.
        QTest::newRow("essential dependant refuses")
            << pm << "A installed; B installed Essential=TRUE LocalDependencies=A"
            << QStringList() << QStringList{ "A" } << false << QStringList() << QStringList() << refusal;
        // B is about to be installed anew, so losing A does not drag it out, and A goes alone.
        QTest::newRow("dependant being updated stays")
            << "updater" << "A installed; B installed update checked LocalDependencies=A"
            << QStringList{ "B" } << QStringList{ "A" } << true << QStringList{ "A" }
            << QStringList{ deselected } << QString();
        // A is not installed, so there is nothing to remove. B stays as well, although it records
        // A as a dependency.
        QTest::newRow("not installed adds nothing")
            << pm << "A; B installed LocalDependencies=A" << QStringList() << QStringList{ "A" } << true
            << QStringList() << QStringList() << QString();
        // B is resolved as a dependant of A before its own turn in the input comes. It is not
        // added twice and keeps the first reason instead of becoming "deselected".
        QTest::newRow("passed after being a dependant")
            << pm << "A installed; B installed LocalDependencies=A" << QStringList()
            << QStringList{ "A", "B" } << true << QStringList{ "B", "A" }
            << QStringList{ dependsOnA, deselected } << QString();
        // The version in a recorded dependency plays no part in finding dependants: B names 1.0
        // while A is at 2.0, and B still goes. The row also fixes the order of the two dependants,
        // C before B.
        QTest::newRow("dependants recorded with a version")
            << pm << "A installed Version=2.0; B installed LocalDependencies=A:1.0; "
               "C installed LocalDependencies=A->=1.0" << QStringList() << QStringList{ "A" } << true
            << QStringList{ "C", "B", "A" } << QStringList{ dependsOnA, dependsOnA, deselected } << QString();
        // An automatic dependency with a version is found under the plain name A as well.
        QTest::newRow("automatic dependant recorded with a version")
            << pm << "A installed; D installed AutoDependOn=A:1.0" << QStringList() << QStringList{ "A" } << true
            << QStringList{ "A", "D" } << QStringList{ deselected, "Components autodependency \"A\" removed:" }
            << QString();
        // D needs both A and C to stay, so losing A is enough. Unlike an ordinary dependant, D
        // follows the component that caused its removal.
        QTest::newRow("automatic dependant after")
            << pm << "A installed; C installed; D installed AutoDependOn=A,C" << QStringList()
            << QStringList{ "A" } << true << QStringList{ "A", "D" }
            << QStringList{ deselected, "Components autodependency \"A\" removed:" } << QString();
        // Both A and C would take D along. It is listed once, after both, and its heading names A,
        // the first of them.
        QTest::newRow("automatic dependant of two, once")
            << pm << "A installed; C installed; D installed AutoDependOn=A,C" << QStringList()
            << QStringList{ "A", "C" } << true << QStringList{ "A", "C", "D" }
            << QStringList{ deselected, deselected, "Components autodependency \"A\" removed:" } << QString();
        // A is settled before its automatic dependant X is tried, and X fails because the forced B
        // needs it. So solve() returns false but A remains in the result, unlike in the rows where
        // the refusal hits the passed component itself.
        QTest::newRow("forced automatic dependant of a dependant refuses")
            << pm << "A installed; X installed AutoDependOn=A; B installed ForcedInstallation=true "
               "LocalDependencies=X" << QStringList() << QStringList{ "A" } << false
            << QStringList{ "A" } << QStringList{ deselected }
            << "Impossible dependency resolution detected. Forced install component \"B\" would be "
               "uninstalled because its dependency \"X\" is marked for uninstallation with reason: "
               "\"Components autodependency \"A\" removed:\".";
        // A was the last component to need V. Virtual components are looked at after the others,
        // so V comes last and has its own heading.
        QTest::newRow("unneeded virtual goes")
            << pm << "V installed Virtual=true; A installed LocalDependencies=V" << QStringList()
            << QStringList{ "A" } << true << QStringList{ "A", "V" } << QStringList{ deselected, virtualGone }
            << QString();
        // C is not being removed and still needs V, so V stays although A goes.
        QTest::newRow("virtual needed by a staying component")
            << pm << "V installed Virtual=true; A installed LocalDependencies=V; C installed LocalDependencies=V"
            << QStringList() << QStringList{ "A" } << true << QStringList{ "A" } << QStringList{ deselected }
            << QString();
        // N is neither installed nor in the installing list, yet V stays because N is checked and
        // names it under Dependencies.
        QTest::newRow("virtual needed by an incoming component")
            << pm << "V installed Virtual=true; A installed LocalDependencies=V; N checked Dependencies=V"
            << QStringList() << QStringList{ "A" } << true << QStringList{ "A" } << QStringList{ deselected }
            << QString();
        // No component needs V any more, but a forced one is passed over quietly: the calculation
        // succeeds and reports no error, unlike for a forced dependant.
        QTest::newRow("forced virtual stays")
            << pm << "V installed Virtual=true ForcedInstallation=true; A installed LocalDependencies=V"
            << QStringList() << QStringList{ "A" } << true << QStringList{ "A" } << QStringList{ deselected }
            << QString();
        // From A the walk reaches B, whose dependant is A again. A is already being handled, so
        // the walk ends there and each component appears once.
        QTest::newRow("recorded cycle ends")
            << pm << "A installed LocalDependencies=B; B installed LocalDependencies=A" << QStringList()
            << QStringList{ "A" } << true << QStringList{ "B", "A" } << QStringList{ dependsOnA, deselected }
            << QString();
        // Starting at B, the walk finds C, then A, then B again and stops. Reversed, that gives A,
        // C, B, with A blamed on C and C blamed on B.
        QTest::newRow("longer recorded cycle ends")
            << pm << "A installed LocalDependencies=C; B installed LocalDependencies=A; "
               "C installed LocalDependencies=B" << QStringList() << QStringList{ "B" } << true
            << QStringList{ "A", "C", "B" }
            << QStringList{ "Components dependency \"C\" removed:", "Components dependency \"B\" removed:",
                   deselected } << QString();
    }

    // Brings the core into the state the row describes, runs both calculators in turn and compares
    // the result, headings, error and log of the second.
    void solve()
    {
        QFETCH(QString, mode);
        QFETCH(QString, components);
        QFETCH(QStringList, installing);
        QFETCH(QStringList, input);
        QFETCH(bool, solved);
        QFETCH(QStringList, result);
        QFETCH(QStringList, headings);
        QFETCH(QString, error);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const KarvoTest::ComponentSet set(fixture, components, mode);
        QVERIFY(set.isValid());
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        // Has to precede the uninstaller calculation, which must know what is being installed.
        // With an empty list it checks that nothing is.
        QVERIFY(d->installerCalculator()->solve(set.list(installing)));
        // Guards the premise of the row: if the installer calculator pulled in further components,
        // the expected removals would no longer fit.
        QCOMPARE(componentNames(core->orderedComponentsToInstall()), installing);
        // The two hashes lead from a component to those depending on it; the names are the virtual
        // components that may go once unneeded.
        UninstallerCalculator calculator(core, d->autoDependencyHash, d->localDependencyHash,
            set.installedVirtualNames());

        // Created after the installer calculation so that its messages are not mixed with those
        // under test.
        KarvoTest::LogCapture log;
        QCOMPARE(calculator.solve(set.list(input)), solved);
        KarvoTest::compareCalculation(calculator, set, result, headings, error, log);
    }

    // A refusal while the unneeded virtual components go keeps its text but
    // not the outcome.
    void refusalAmongVirtualComponents()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const KarvoTest::ComponentSet set(fixture, QStringLiteral(
            "V installed Virtual=true; A installed LocalDependencies=V; F installed Essential=true"),
            QStringLiteral("packagemanager"));
        QVERIFY(set.isValid());
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        // Changes a copy, so the core keeps its own hash. F does not record V itself, so V looks
        // unneeded, but the altered hash lists F as a dependant of V. Trying to remove V then runs
        // into the essential F.
        QHash<QString, QStringList> localDependants = d->localDependencyHash;
        localDependants[QStringLiteral("V")].append(QStringLiteral("F"));
        UninstallerCalculator calculator(core, d->autoDependencyHash, localDependants, { "V" });

        // A had been resolved before V was tried, so the calculation still counts as solved, and V
        // is missing from the result.
        QVERIFY(calculator.solve(set.list({ "A" })));
        QCOMPARE(componentNames(calculator.resolvedComponents()), QStringList({ "A" }));
        QCOMPARE(calculator.error(), QStringLiteral("Impossible dependency resolution detected. Forced "
            "install component \"F\" would be uninstalled because its dependency \"V\" is marked for "
            "uninstallation with reason: \"Removing virtual components without existing dependencies:\"."));
    }

    // Long chains are walked without deep recursion.
    void deepChain_data()
    {
        QTest::addColumn<bool>("uninstall");

        QTest::newRow("install") << false;
        QTest::newRow("uninstall") << true;
    }

    // Builds a chain in which c1 depends on c0, c2 on c1 and so on up to c9999. Installing starts
    // from the last component and has to reach the first; uninstalling runs the other way.
    void deepChain()
    {
        QFETCH(bool, uninstall);

        const int depth = 10000;
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        core->setPackageManager();
        QList<Component *> chain;
        for (int i = 0; i < depth; ++i) {
            auto *component = new Component(core);
            component->setValue(QStringLiteral("Name"), QStringLiteral("c%1").arg(i));
            if (i > 0) {
                const QString entry = QStringLiteral("c%1").arg(i - 1);
                // Removal follows LocalDependencies, what an installed component recorded, while
                // installation follows Dependencies. For i = 3 the entry is "c2" in either case;
                // c0 gets none, which ends the chain.
                component->setValue(uninstall ? QStringLiteral("LocalDependencies") : QStringLiteral("Dependencies"), entry);
            }
            if (uninstall)
                component->setInstalled();
            // Name, dependency and installed state are set by now, so the core receives a finished
            // component.
            core->appendRootComponent(component);
            chain.append(component);
        }
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);

        if (uninstall) {
            // Without automatic dependencies and virtual names, only the recorded dependencies can
            // bring in components.
            UninstallerCalculator calculator(core, {}, d->localDependencyHash, {});
            QVERIFY(calculator.solve({ chain.first() }));
            const QList<Component *> result = calculator.resolvedComponents();
            // The full size and the two ends show that the order is reversed: c9999, on which
            // nothing depends, goes first and the passed c0 last.
            QCOMPARE(result.size(), depth);
            QCOMPARE(result.first(), chain.last());
            QCOMPARE(result.last(), chain.first());
        } else {
            Karvo::InstallerCalculator calculator(core, {});
            QVERIFY(calculator.solve({ chain.last() }));
            // Dependencies are installed first, so passing c9999 alone must yield the chain
            // exactly as it was built, from c0 upwards.
            QCOMPARE(calculator.resolvedComponents(), chain);
        }
    }

    // A reason recorded before solve() must survive, although B is then met twice: as a dependant
    // of A and as part of the input.
    void replacedKeepsItsReason()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const KarvoTest::ComponentSet set(fixture,
            QStringLiteral("A installed; B installed LocalDependencies=A"), QStringLiteral("packagemanager"));
        QVERIFY(set.isValid());
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        UninstallerCalculator calculator(core, d->autoDependencyHash, d->localDependencyHash, {});

        // "N" is not a component of the set; here the name only serves to fill in the heading
        // checked below.
        calculator.insertResolution(set["B"], CalculatorBase::ReplacedByComponent, QStringLiteral("N"));
        QVERIFY(calculator.solve(set.list({ "A", "B" })));
        // The recorded reason does not exempt B from removal: it is still listed, and still before
        // A, which it depends on.
        QCOMPARE(componentNames(calculator.resolvedComponents()), QStringList({ "B", "A" }));
        QCOMPARE(calculator.resolutionType(set["B"]), CalculatorBase::ReplacedByComponent);
        QCOMPARE(calculator.resolutionText(set["B"]), QStringLiteral("Components replaced by \"N\":"));
    }
};

KARVO_TEST(tst_UninstallerCalculator)

#include "tst_uninstallercalculator.moc"
