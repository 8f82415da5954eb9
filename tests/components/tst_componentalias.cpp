/*
 * Checks how a ComponentAlias stores its values, when it can be selected, and how it turns the
 * names it lists into components and other aliases of the engine. Resolving works from plain
 * strings, so the tests set those first and then call components() or aliases(), which do the
 * lookup and report what failed. A failed required name makes the alias unstable and raises
 * unstableComponentFound on the engine, while a failed optional one leaves it stable. The last
 * test covers ownership of the aliases in the engine's table.
 */
#include "componentset.h"
#include "logcapture.h"
#include "testregistry.h"

#include <components/componentalias.h>

#include <QSignalSpy>
#include <QTest>

using Karvo::ComponentAlias;
using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;

using KarvoTest::componentNames;

// Each test builds its fixture as the first local, so an alias declared later on the stack is
// destroyed before the engine it was given.
class tst_ComponentAlias : public QObject
{
    Q_OBJECT

private slots:
    void values()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // Set before the alias gets its display name, so that @Edition@ has a value whether it is
        // replaced on writing or on reading: "Set @Edition@" becomes "Set pro".
        fixture.core()->setValue(QStringLiteral("Edition"), QStringLiteral("pro"));
        ComponentAlias alias(fixture.core());
        alias.setValue(QStringLiteral("Name"), QStringLiteral("set"));
        alias.setValue(QStringLiteral("DisplayName"), QStringLiteral("Set @Edition@"));
        alias.setValue(QStringLiteral("Description"), QStringLiteral("first"));
        alias.setValue(QStringLiteral("Description"), QStringLiteral("second"));

        QCOMPARE(alias.name(), QStringLiteral("set"));
        QCOMPARE(alias.displayName(), QStringLiteral("Set pro"));
        QCOMPARE(alias.description(), QStringLiteral("second"));
        // A key that was never set reads as an empty string. The default in the next check comes
        // back only because the caller passes one.
        QCOMPARE(alias.version(), QString());
        QCOMPARE(alias.value(QStringLiteral("Missing"), QStringLiteral("default")), QStringLiteral("default"));
        QStringList keys = alias.keys();
        // Sorting makes the check independent of the order in which keys() returns them.
        // Description was written twice but counts once, as the second write replaced the first.
        keys.sort();
        QCOMPARE(keys, QStringList({ "Description", "DisplayName", "Name" }));
    }

    void selection_data()
    {
        QTest::addColumn<QString>("virtualValue");
        QTest::addColumn<bool>("unstable");
        QTest::addColumn<bool>("selectable");

        QTest::newRow("plain") << QString() << false << true;
        QTest::newRow("virtual, any case") << "TRUE" << false << false;
        // Virtual is no general truth test: "yes" leaves the alias selectable, while "TRUE" in
        // capitals does not.
        QTest::newRow("not virtual") << "yes" << false << true;
        QTest::newRow("unstable") << QString() << true << false;
    }

    void selection()
    {
        QFETCH(QString, virtualValue);
        QFETCH(bool, unstable);
        QFETCH(bool, selectable);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        ComponentAlias alias(fixture.core());
        alias.setValue(QStringLiteral("Name"), QStringLiteral("set"));
        alias.setValue(QStringLiteral("Virtual"), virtualValue);
        // The expected result is tied to the exact text "TRUE", the one value in the rows that
        // makes an alias virtual. A new row with another spelling of true needs this line changed
        // as well.
        QCOMPARE(alias.isVirtual(), virtualValue == QLatin1String("TRUE"));
        // Marked before the selection, so that setSelected(true) meets an alias that is already
        // unstable and has no effect.
        if (unstable)
            alias.setUnstable(ComponentAlias::ComponentNameConfict, QStringLiteral("clash"));

        alias.setSelected(true);
        QCOMPARE(alias.isSelected(), selectable);
        alias.setSelected(false);
        QVERIFY(!alias.isSelected());
    }

    void components_data()
    {
        QTest::addColumn<QString>("required");
        QTest::addColumn<QString>("optional");
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<QString>("errorMessage");
        QTest::addColumn<QStringList>("signalled");
        QTest::addColumn<bool>("missingOptional");

        // B has version 1.0 in the test's set, so "B:1.0" matches it. The components of the
        // required list come before those of the optional one.
        QTest::newRow("required, then optional")
            << "A, B:1.0" << "C" << QStringList{ "A", "B", "C" } << QString() << QStringList() << false;
        // A missing name does not end the search: x fails, A is found, y fails. That gives one
        // component, two signals and two error lines, with a line break between them but none at
        // the end.
        QTest::newRow("two missing required")
            << "x,A,y" << QString() << QStringList{ "A" }
            << "set alias requires component x, that is not found\n"
               "set alias requires component y, that is not found"
            << QStringList{ "MissingComponent", "MissingComponent" } << false;
        // B exists, but as 1.0. A version that does not match is reported just like an unknown
        // name, and the text keeps the version asked for.
        QTest::newRow("required of another version")
            << "B:2.0" << QString() << QStringList()
            << "set alias requires component B:2.0, that is not found"
            << QStringList{ "MissingComponent" } << false;
        // Both components exist here, so the signal differs from the one for a missing name: U is
        // unstable and F is a forced installation.
        QTest::newRow("required unstable or uncheckable")
            << "U, F" << QString() << QStringList()
            << "set alias requires component U, that is uncheckable or unstable\n"
               "set alias requires component F, that is uncheckable or unstable"
            << QStringList{ "UnselectableComponent", "UnselectableComponent" } << false;
        // Neither the missing x nor the unstable U gives an error text or a signal. The
        // missing-optional flag is the only trace they leave.
        QTest::newRow("missing optional")
            << "A" << "x, U" << QStringList{ "A" } << QString() << QStringList() << true;
    }

    void components()
    {
        QFETCH(QString, required);
        QFETCH(QString, optional);
        QFETCH(QStringList, found);
        QFETCH(QString, errorMessage);
        QFETCH(QStringList, signalled);
        QFETCH(bool, missingOptional);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        // The components a row can refer to. The names x and y are left out on purpose, as the
        // rows use them for components that cannot be found.
        const KarvoTest::ComponentSet set(fixture,
            QStringLiteral("A; B Version=1.0; C; U Unstable=true; F ForcedInstallation=true"));
        ComponentAlias alias(core);
        alias.setValue(QStringLiteral("Name"), QStringLiteral("set"));
        alias.setValue(QStringLiteral("RequiredComponents"), required);
        alias.setValue(QStringLiteral("OptionalComponents"), optional);
        // Selected before resolving, so that the check below can see a failed required component
        // take the selection away again.
        alias.setSelected(true);
        QSignalSpy unstable(core, &PackageManagerCore::unstableComponentFound);

        // This first call does the resolving. The error text, the flags and the signals checked
        // after it are its results, so it has to come before them and after the spy is connected.
        QCOMPARE(componentNames(alias.components()), found);
        QCOMPARE(alias.componentErrorMessage(), errorMessage);
        QCOMPARE(alias.missingOptionalComponents(), missingOptional);
        QCOMPARE(alias.isUnstable(), !signalled.isEmpty());
        QCOMPARE(alias.isSelected(), signalled.isEmpty());
        QStringList types;
        for (const QList<QVariant> &arguments : std::as_const(unstable)) {
            types.append(arguments.at(0).toString());
            // The third argument names the alias that failed to resolve, not the component it was
            // looking for.
            QCOMPARE(arguments.at(2).toString(), QStringLiteral("set"));
        }
        QCOMPARE(types, signalled);
        // Asking again must not append the same components a second time to a list that is already
        // filled.
        QCOMPARE(alias.components().size(), found.size());
    }

    // An alias whose list stays empty resolves and reports again.
    void emptyListResolvesAgain()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        ComponentAlias alias(fixture.core());
        alias.setValue(QStringLiteral("Name"), QStringLiteral("set"));
        alias.setValue(QStringLiteral("RequiredComponents"), QStringLiteral("x"));
        QSignalSpy unstable(fixture.core(), &PackageManagerCore::unstableComponentFound);

        QVERIFY(alias.components().isEmpty());
        QVERIFY(alias.components().isEmpty());
        QCOMPARE(unstable.size(), 2);
        // The second pass raised a second signal, but the message still stands here once: the text
        // is not added to itself.
        QCOMPARE(alias.componentErrorMessage(), QStringLiteral("set alias requires component x, that is not found"));
    }

    void aliases_data()
    {
        QTest::addColumn<QString>("required");
        QTest::addColumn<QString>("optional");
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QStringList>("signalled");

        QTest::newRow("required, then optional")
            << "one" << "two" << QStringList{ "one", "two" } << QStringList() << QStringList();
        // A failed alias is reported as a log warning. The escaped quotes belong to the expected
        // text, as QDebug puts them around a streamed QString.
        QTest::newRow("required missing")
            << "none, one" << QString() << QStringList{ "one" }
            << QStringList{ "\"set alias requires alias none, that is not found\"" }
            << QStringList{ "MissingAlias" };
        // The alias exists but is unstable, which gives another signal type than a name that is
        // not in the table.
        QTest::newRow("required unstable")
            << "broken" << QString() << QStringList()
            << QStringList{ "\"set alias requires alias broken, that is marked unstable\"" }
            << QStringList{ "ReferenceToUnstable" };
        QTest::newRow("optional missing or unstable")
            << QString() << "none, broken, two" << QStringList{ "two" } << QStringList() << QStringList();
    }

    void aliases()
    {
        QFETCH(QString, required);
        QFETCH(QString, optional);
        QFETCH(QStringList, found);
        QFETCH(QStringList, warnings);
        QFETCH(QStringList, signalled);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        // Has to be a reference: inserting into a copy would leave the engine's own table empty,
        // and no name would resolve.
        QHash<QString, ComponentAlias *> &table = PackageManagerCorePrivate::get(core)->aliasesByName;
        for (const char *name : { "one", "two", "broken" }) {
            // Allocated on the heap and not deleted here, because the engine deletes the aliases
            // in its table, as deletedWithComponentLists() shows.
            auto *alias = new ComponentAlias(core);
            alias->setValue(QStringLiteral("Name"), QString::fromLatin1(name));
            table.insert(QString::fromLatin1(name), alias);
        }
        // Marked before the spy is connected, so a signal raised here cannot be counted among
        // those from resolving.
        table.value(QStringLiteral("broken"))->setUnstable(ComponentAlias::MissingComponent, QString());
        // Kept out of the table: it lives on the stack, and the engine deletes what the table
        // holds.
        ComponentAlias alias(core);
        alias.setValue(QStringLiteral("Name"), QStringLiteral("set"));
        alias.setValue(QStringLiteral("RequiredAliases"), required);
        alias.setValue(QStringLiteral("OptionalAliases"), optional);
        QSignalSpy unstable(core, &PackageManagerCore::unstableComponentFound);

        KarvoTest::LogCapture log;
        QStringList names;
        const QList<ComponentAlias *> aliases = alias.aliases();
        for (const ComponentAlias *found : aliases)
            names.append(found->name());
        QCOMPARE(names, found);
        QCOMPARE(log.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog")), warnings);
        QStringList types;
        for (const QList<QVariant> &arguments : std::as_const(unstable))
            types.append(arguments.at(0).toString());
        QCOMPARE(types, signalled);
        QCOMPARE(alias.isUnstable(), !signalled.isEmpty());
        // Holds even in the rows where the alias became unstable, as this text covers failed
        // components only.
        QVERIFY(alias.componentErrorMessage().isEmpty());
    }

    // The engine's aliases go with its component lists.
    void deletedWithComponentLists()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        // A QPointer turns null when its object is deleted, so the deletion can be checked without
        // touching freed memory.
        QPointer<ComponentAlias> alias = new ComponentAlias(core);
        alias->setValue(QStringLiteral("Name"), QStringLiteral("set"));
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        d->aliasesByName.insert(alias->name(), alias);
        QCOMPARE(core->aliasByName(QStringLiteral("set")), alias.data());

        d->clearAllComponentLists();
        QVERIFY(alias.isNull());
        // The table entry has to go too, or the lookup would return a pointer to the deleted
        // alias.
        QCOMPARE(core->aliasByName(QStringLiteral("set")), nullptr);
    }
};

KARVO_TEST(tst_ComponentAlias)

#include "tst_componentalias.moc"
