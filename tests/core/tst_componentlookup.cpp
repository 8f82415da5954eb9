/*
 * Checks how the core reads requirements such as "tools:>=1.2" and finds components with them. The
 * first tests cover the static helpers that split a requirement and compare versions; the later
 * ones build small component trees and query them by name, by kind, by pattern and by dependency.
 * Roots passed to appendRootComponent() are released from the fixture first, because the core
 * takes them over, while components that are only compared stay in smart pointers. Several results
 * depend on order and on repeated entries, so the expected lists are exact.
 */
#include "corefixture.h"
#include "testregistry.h"

#include <updater/localpackagehub.h>

#include <QTest>

using Karvo::Component;
using Karvo::PackageManagerCore;

using KarvoTest::componentNames;

class tst_ComponentLookup : public QObject
{
    Q_OBJECT

private slots:
    void parseNameAndVersion_data()
    {
        QTest::addColumn<QString>("requirement");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");

        QTest::newRow("empty") << "" << "" << "";
        QTest::newRow("bare name") << "org.tools" << "org.tools" << "";
        QTest::newRow("trailing colon") << "tools:" << "tools" << "";
        // With a colon present, the first colon separates name and version and dashes lose their
        // meaning: "a:b-c" gives a and "b-c".
        QTest::newRow("colon first") << "a:b-c" << "a" << "b-c";
        QTest::newRow("colon wins over an earlier dash") << "a-b:c" << "a-b" << "c";
        // Without a colon the dash separates, so a name that contains a dash is cut in two:
        // "my-tool" is read as version "tool" of "my". The helper tested in checkableName() exists
        // for such names.
        QTest::newRow("dash without a colon") << "my-tool" << "my" << "tool";
        // The split is at the dash, so the comparison sign stays with the version: ">=2.0".
        QTest::newRow("requirement") << "org.tools->=2.0" << "org.tools" << ">=2.0";
    }

    void parseNameAndVersion()
    {
        QFETCH(QString, requirement);
        QFETCH(QString, name);
        QFETCH(QString, version);

        // The old content shows that both outputs are overwritten even when the parsed part is
        // empty.
        QString parsedName = QStringLiteral("stale");
        QString parsedVersion = QStringLiteral("stale");
        PackageManagerCore::parseNameAndVersion(requirement, &parsedName, &parsedVersion);
        QCOMPARE(parsedName, name);
        QCOMPARE(parsedVersion, version);
        // Either output may be null when the caller needs only the other one. These two calls pass
        // if they do not crash.
        PackageManagerCore::parseNameAndVersion(requirement, nullptr, &parsedVersion);
        PackageManagerCore::parseNameAndVersion(requirement, &parsedName, nullptr);
        // The same requirement given twice yields its name twice, so the result lines up with the
        // input.
        QCOMPARE(PackageManagerCore::parseNames({ requirement, requirement }), QStringList({ name, name }));
    }

    void checkableName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("checkable");

        QTest::newRow("colon") << "a:b" << "a:b";
        QTest::newRow("plain") << "ab" << "ab";
        // A trailing colon is added only when there is a dash and no colon yet. "a-b:" then parses
        // as the name "a-b" without a version, whereas plain "a-b" would parse as a and b.
        QTest::newRow("dash") << "a-b" << "a-b:";
    }

    void checkableName()
    {
        QFETCH(QString, name);
        QFETCH(QString, checkable);

        QCOMPARE(PackageManagerCore::checkableName(name), checkable);
        QString parsed;
        QString version;
        PackageManagerCore::parseNameAndVersion(checkable, &parsed, &version);
        // Only names that needed the colon are checked for the round trip; "a:b" would rightly
        // split into a and b.
        if (name.contains(QLatin1Char('-')) && !name.contains(QLatin1Char(':'))) {
            QCOMPARE(parsed, name);
            QCOMPARE(version, QString());
        }
    }

    void versionMatches_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("requirement");
        QTest::addColumn<bool>("matches");

        QTest::newRow("no sign, equal") << "1.0" << "1.0" << true;
        QTest::newRow("equal texts") << "1.0" << "=1.0" << true;
        // Equality compares the texts, so "1.0" and "1.00" do not match, although they are equal
        // as versions.
        QTest::newRow("texts, not versions") << "1.0" << "1.00" << false;
        // This fails on both halves: the texts differ, and neither version is older than the
        // other.
        QTest::newRow("less or equal, same version") << "1.0" << "<=1.00" << false;
        // Segments are compared as numbers. Since 2 is less than 10, 1.2 is older than 1.10, while
        // a text comparison would say the opposite.
        QTest::newRow("numeric segments, older") << "1.2" << ">1.10" << false;
        QTest::newRow("numeric segments, newer") << "1.10" << ">1.2" << true;
        // The sign "<>" asks for older or newer, and 2.0 is neither compared with itself.
        QTest::newRow("neither older nor newer") << "2.0" << "<>2.0" << false;
        QTest::newRow("different") << "3.0" << "<>2.0" << true;
        QTest::newRow("both empty") << "" << "" << true;
        // An empty requirement is compared as text too, so it matches only an empty version and
        // does not mean "any version".
        QTest::newRow("empty requirement") << "1.0" << "" << false;
        QTest::newRow("at least") << "2.1" << ">=2.0" << true;
        QTest::newRow("older") << "1.9" << "<2" << true;
    }

    void versionMatches()
    {
        QFETCH(QString, version);
        QFETCH(QString, requirement);
        QFETCH(bool, matches);

        QCOMPARE(PackageManagerCore::versionMatches(version, requirement), matches);
    }

    void componentByName_data()
    {
        QTest::addColumn<QString>("requirement");
        QTest::addColumn<bool>("found");

        QTest::newRow("bare name") << "tools" << true;
        // A colon with nothing after it sets no condition on the version, unlike an empty
        // requirement passed to versionMatches().
        QTest::newRow("any version") << "tools:" << true;
        QTest::newRow("exact") << "tools:1.2" << true;
        QTest::newRow("older form") << "tools-1.2" << true;
        // Without a sign the version must be the same text, so "1.2.0" does not find 1.2.
        QTest::newRow("texts differ") << "tools:1.2.0" << false;
        QTest::newRow("at least") << "tools:>=1.2" << true;
        QTest::newRow("older than") << "tools:<2" << true;
        QTest::newRow("newer than") << "tools:>1.2" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("case-sensitive") << "Tools" << false;
        QTest::newRow("a child") << "lib.sub:1.0" << true;
    }

    void componentByName()
    {
        QFETCH(QString, requirement);
        QFETCH(bool, found);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        Component *tools = fixture.component(QStringLiteral("tools"), { { "Version", "1.2" } }).release();
        Component *lib = fixture.component(QStringLiteral("lib")).release();
        // The child is attached before its root is handed to the core, so the first lookup can
        // already see it.
        lib->appendComponent(fixture.component(QStringLiteral("lib.sub"), { { "Version", "1.0" } }).release());
        core->appendRootComponent(lib);
        core->appendRootComponent(tools);

        const Component *component = core->componentByName(requirement);
        QCOMPARE(component != nullptr, found);
        // The name part of the requirement has to be the name of the component found:
        // "tools:>=1.2" must lead to "tools".
        if (found)
            QCOMPARE(component->name(), PackageManagerCore::parseNames({ requirement }).first());

        const QList<Component *> list = core->components(PackageManagerCore::RootItems
            | PackageManagerCore::DescendantItems);
        // The static overload searches a given list without the core's name table. Both ways must
        // return the same component, or null for the rows that find nothing.
        QCOMPARE(PackageManagerCore::componentByName(requirement, list), component);
    }

    // When several components share a name, the order of the list decides among those whose
    // version fits. A bare name therefore gives the older one, which comes first, and ">=2" skips
    // it.
    void firstMatchOfAList()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto old = fixture.component(QStringLiteral("tools"), { { "Version", "1.0" } });
        const auto current = fixture.component(QStringLiteral("tools"), { { "Version", "2.0" } });
        // The list holds plain pointers; the two smart pointers above stay the owners.
        const QList<Component *> list{ old.get(), current.get() };
        QCOMPARE(PackageManagerCore::componentByName(QStringLiteral("tools"), list), old.get());
        QCOMPARE(PackageManagerCore::componentByName(QStringLiteral("tools:>=2"), list), current.get());
        QCOMPARE(PackageManagerCore::componentByName(QStringLiteral("tools:3.0"), list), nullptr);
    }

    // The column "dropped" says whether the step empties the name table, so that the next lookup
    // builds it again.
    void modeSettersAndTheTable_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("dropped");

        QTest::newRow("nothing") << "" << false;
        QTest::newRow("installer") << "installer" << false;
        QTest::newRow("uninstaller") << "uninstaller" << false;
        QTest::newRow("package manager") << "packagemanager" << true;
        QTest::newRow("updater") << "updater" << true;
        QTest::newRow("root appended") << "root" << true;
    }

    // The table is not refreshed while it holds entries.
    void modeSettersAndTheTable()
    {
        QFETCH(QString, mode);
        QFETCH(bool, dropped);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        Component *root = fixture.component(QStringLiteral("root")).release();
        core->appendRootComponent(root);
        // This lookup fills the table. The child added next is attached to the component and not
        // through the core, so the table does not learn of it.
        QCOMPARE(core->componentByName(QStringLiteral("root")), root);
        root->appendComponent(fixture.component(QStringLiteral("root.late")).release());

        if (mode == QLatin1String("root"))
            core->appendRootComponent(fixture.component(QStringLiteral("other")).release());
        KarvoTest::switchMode(core, mode);
        // The late child can be found only if the table was emptied and rebuilt. The updater looks
        // in its own lists, which are empty here, so there even the root has to be gone.
        if (mode != QLatin1String("updater"))
            QCOMPARE(core->componentByName(QStringLiteral("root.late")) != nullptr, dropped);
        else
            QCOMPARE(core->componentByName(QStringLiteral("root")), nullptr);
    }

    void componentsByKind()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        Component *a = fixture.component(QStringLiteral("a")).release();
        Component *b = fixture.component(QStringLiteral("b")).release();
        Component *ab = fixture.component(QStringLiteral("a.b")).release();
        ab->appendComponent(fixture.component(QStringLiteral("a.b.c")).release());
        a->appendComponent(ab);
        a->appendComponent(fixture.component(QStringLiteral("a.v"), { { "Virtual", "true" } }).release());
        b->appendComponent(fixture.component(QStringLiteral("b.x")).release());
        core->appendRootComponent(a);
        core->appendRootComponent(b);

        QCOMPARE(componentNames(core->components(PackageManagerCore::RootItems)), QStringList({ "a", "b" }));
        // Descendants come root by root, and level by level within a root: both children of a
        // precede the grandchild "a.b.c", and "b.x" follows at the end. The virtual component is
        // included.
        QCOMPARE(componentNames(core->components(PackageManagerCore::DescendantItems)),
            QStringList({ "a.b", "a.v", "a.b.c", "b.x" }));
        // The default selection is the roots followed by all descendants, in the same order as the
        // two separate queries.
        QCOMPARE(componentNames(core->components()), QStringList({ "a", "b", "a.b", "a.v", "a.b.c", "b.x" }));
        QCOMPARE(componentNames(core->components(PackageManagerCore::UpdaterDependencyItems)), QStringList());

        core->setUpdater();
        // The roots still exist, but in updater mode these kinds select nothing.
        QCOMPARE(componentNames(core->components(PackageManagerCore::RootItems | PackageManagerCore::DescendantItems)),
            QStringList());
    }

    void patternFilter_data()
    {
        QTest::addColumn<QString>("pattern");

        // The anchor matters: "org." and "org.x." names match, while "net.org." names contain the
        // text but do not start with it.
        QTest::newRow("prefix") << "^org\\.";
        QTest::newRow("anywhere") << "tools";
        QTest::newRow("everything") << ".";
        // The generated names contain "tools" in lower case only, so the expected list is empty.
        QTest::newRow("case-sensitive") << "Tools";
    }

    void patternFilter()
    {
        QFETCH(QString, pattern);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const QStringList prefixes{ "org.", "com.", "org.x.", "net.org." };
        for (int i = 0; i < 400; ++i) {
            // The prefix repeats every four names and the stem every three, so they mix: 0 gives
            // "org.lib0", 1 gives "com.tools1" and 4 gives "org.tools4". The number keeps the
            // names distinct.
            const QString name = prefixes.at(i % prefixes.size())
                + (i % 3 ? QStringLiteral("tools%1") : QStringLiteral("lib%1")).arg(i);
            core->appendRootComponent(fixture.component(name).release());
        }

        const QRegularExpression expression(pattern);
        // The expected names are collected one at a time in the order of components(), so the
        // filter must keep that order as well as choose the same entries.
        QStringList expected;
        for (const Component *component : core->components())
            if (expression.match(component->name()).hasMatch())
                expected.append(component->name());
        QCOMPARE(componentNames(core->components(pattern)), expected);
        // All components here are roots, so limiting the search to roots must not change the
        // result.
        QCOMPARE(componentNames(core->components(PackageManagerCore::RootItems, pattern)), expected);
    }

    void invalidPatternKeepsNothing()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // The name equals the pattern, so a fallback to plain text search would find it. The
        // unclosed bracket makes the expression invalid, and the result must be empty.
        fixture.core()->appendRootComponent(fixture.component(QStringLiteral("a(")).release());
        QCOMPARE(fixture.core()->components(QStringLiteral("a(")), QList<Component *>());
    }

    void dependees()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        Component *lib = fixture.component(QStringLiteral("lib"), { { "Version", "2.0" } }).release();
        Component *twice = fixture.component(QStringLiteral("twice"), { { "Dependencies", "lib, lib:>=1.0" } }).release();
        Component *other = fixture.component(QStringLiteral("other"), { { "Dependencies", "lib:1.0, libx" } }).release();
        Component *child = fixture.component(QStringLiteral("other.child"), { { "Dependencies", "lib-2.0" } }).release();
        other->appendComponent(child);
        core->appendRootComponent(lib);
        core->appendRootComponent(twice);
        core->appendRootComponent(other);

        // A dependant appears once for each of its requirements that fits. Both entries of "twice"
        // accept 2.0, so it is listed twice. "other" is left out because "1.0" is a different text
        // and "libx" a different name, while its child matches with the older dash form.
        QCOMPARE(core->dependees(lib), QList<Component *>({ twice, twice, child }));
        QCOMPARE(core->dependees(nullptr), QList<Component *>());
    }

    // The result is true only when a package manager has a dependant that is not installed yet and
    // is at least partially checked. The other rows each break one of these conditions.
    void dependencyForRequestedComponent_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("dependantInstalled");
        QTest::addColumn<Qt::CheckState>("dependantState");
        QTest::addColumn<bool>("result");

        QTest::newRow("installer") << "installer" << false << Qt::Checked << false;
        QTest::newRow("uninstaller") << "uninstaller" << false << Qt::Checked << false;
        QTest::newRow("new dependant") << "packagemanager" << false << Qt::PartiallyChecked << true;
        QTest::newRow("unchecked dependant") << "packagemanager" << false << Qt::Unchecked << false;
        QTest::newRow("installed dependant") << "packagemanager" << true << Qt::Checked << false;
    }

    void dependencyForRequestedComponent()
    {
        QFETCH(QString, mode);
        QFETCH(bool, dependantInstalled);
        QFETCH(Qt::CheckState, dependantState);
        QFETCH(bool, result);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        Component *lib = fixture.component(QStringLiteral("lib"), { { "Version", "1.0" } }).release();
        Component *app = fixture.component(QStringLiteral("app"), { { "Dependencies", "lib:1.0" } }).release();
        if (dependantInstalled)
            app->setInstalled();
        app->setCheckState(dependantState);
        core->appendRootComponent(lib);
        core->appendRootComponent(app);
        KarvoTest::switchMode(core, mode);

        QCOMPARE(core->isDependencyForRequestedComponent(lib), result);
        // Nothing depends on app itself, so the answer is false in each mode, even where it is
        // true for lib.
        QVERIFY(!core->isDependencyForRequestedComponent(app));
        QVERIFY(!core->isDependencyForRequestedComponent(nullptr));
    }

    void localDependencies()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // The packages are recorded before the core is switched to package manager mode, and the
        // size check below confirms that all three are read back.
        QVERIFY(fixture.recordInstalled({ { QStringLiteral("a"), { "lib:>=1.0", "lib-2.0" } },
            { QStringLiteral("b"), { "lib:1.0" } }, { QStringLiteral("c"), { "other" } } }));
        PackageManagerCore *core = fixture.core();
        core->setPackageManager();
        QCOMPARE(core->localInstalledPackages().size(), 3);
        const auto lib = fixture.component(QStringLiteral("lib"), { { "Version", "2.0" } });

        // Names are repeated here too: both requirements of a accept 2.0. The "lib:1.0" of b does
        // not, and c needs something else.
        QCOMPARE(core->localDependenciesToComponent(lib.get()), QStringList({ "a", "a" }));
        QCOMPARE(core->localDependenciesToComponent(nullptr), QStringList());
    }
};

KARVO_TEST(tst_ComponentLookup)

#include "tst_componentlookup.moc"
