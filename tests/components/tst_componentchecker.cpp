/*
 * Checks the warnings that ComponentChecker::checkComponent() returns for a component whose
 * values, children and dependencies do not go well together. A data row describes the situation,
 * and the test builds it as a small component tree: the checked component, and if the row asks for
 * them a child, the target of its auto dependency and another component that depends on it. The
 * expected warnings are given as numbers, turned into texts and compared as a whole list, so a
 * missing, extra or reordered warning fails the row. The engine's mode is set before the tree is
 * built, since some checks apply to an installer only.
 */
#include "corefixture.h"
#include "fixturefiles.h"
#include "testregistry.h"

#include <common/binaryformatenginehandler.h>
#include <components/componentchecker.h>

#include <QTemporaryDir>
#include <QTest>

using Karvo::Component;
using Karvo::ComponentChecker;

namespace {

// The texts by number; "%1" is the checked component, "%2" the one it auto
// depends on.
QString text(int number)
{
    // The rows refer to these texts by position, counted from 1, so a text added anywhere but at
    // the end shifts the numbers used in the rows.
    static const char *const texts[] = {
        "Component %1 contains data to be installed while having child components. This may not work properly.",
        "Component %1 specifies \"ForcedInstallation\" property together with \"AutoDependOn\" list. This combination of states may not work properly.",
        "Component %1 specifies script value for \"Default\" property together with \"AutoDependOn\" list. This combination of states may not work properly.",
        "Component %1 specifies \"Default\" property together with \"AutoDependOn\" list. This combination of states may not work properly.",
        "Other components depend on auto dependent component %1. This may not work properly.",
        "Component %1 specifies script value for \"Default\" property while not being a leaf node. The \"Default\" property will get a \"false\" value.",
        "Component %1 specifies \"Default\" property while not being a leaf node. The \"Default\" property will get a \"false\" value.",
        "Component %1 specifies script value for \"Default\" property while being not checkable. The \"Default\" property will get a \"false\" value.",
        "Component %1 specifies \"Default\" property while being not checkable. The \"Default\" property will get a \"false\" value.",
        "Component %1 auto depends on other components while having child components. This will not work properly.",
        "Component %1 depends on other components while having child components. This will not work properly.",
        "Other components depend on component %1 which has child components. This will not work properly.",
        "Component %1 auto depends on component %2 which has children components. This will not work properly."
    };
    // The number has to be from 1 to 13, as it is used as an index once 1 is taken off: 1 gives
    // the first text, 13 the last.
    return QString::fromLatin1(texts[number - 1]);
}

} // namespace

class tst_ComponentChecker : public QObject
{
    Q_OBJECT

private slots:
    void checkComponent_data()
    {
        QTest::addColumn<bool>("installer");
        QTest::addColumn<bool>("hasChild");
        QTest::addColumn<bool>("archives");
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<QString>("defaultValue");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<QString>("autoDependOn");
        QTest::addColumn<bool>("targetHasChild");
        QTest::addColumn<QString>("dependencies");
        QTest::addColumn<bool>("dependee");
        QTest::addColumn<QList<int>>("texts");

        // Stands for a default, auto dependency or dependency that the row leaves empty. With an
        // empty auto dependency the test builds no target component.
        const QString none;
        QTest::newRow("children and archives, installer") << true << true << true << true << none
            << false << none << false << none << false << QList<int>({ 1 });
        QTest::newRow("children and archives, maintenance") << false << true << true << true << none
            << false << none << false << none << false << QList<int>({ 1 });
        // Each part of the row adds one text: the forced installation gives 2, the default "true"
        // gives 4 and the component that depends on it gives 5.
        QTest::newRow("auto dependency outside installer") << false << false << false << true << "true"
            << true << "t" << false << none << true << QList<int>({ 2, 4, 5 });
        // This parent has a dependency and auto depends on another parent, which in an installer
        // gives 10, 11 and 13, as the next row shows. Here only the checks on the auto dependency
        // itself remain: 3 for the script default and 5 for the component depending on it.
        QTest::newRow("maintenance skips installer checks") << false << true << false << false << "script"
            << false << "t" << true << "y" << true << QList<int>({ 3, 5 });
        // Text 10 comes from the auto dependency, 11 from "y" and 13 from the child of "t". No
        // component named y is built, so the value alone is enough for 11.
        QTest::newRow("installer, parent with dependencies") << true << true << false << true << none
            << false << "t" << true << "y" << false << QList<int>({ 10, 11, 13 });
        // An auto dependency is no problem in itself: with no children on either side and no
        // default, the list stays empty.
        QTest::newRow("auto dependency on a leaf") << true << false << false << true << none
            << false << "t" << false << none << false << QList<int>();
        QTest::newRow("non-checkable leaf, default true") << true << false << false << false << "true"
            << false << none << false << none << false << QList<int>({ 9 });
        // The capitals show that the script value is recognised in any case. It gets a text of its
        // own, 8, instead of the 9 for a default of "true".
        QTest::newRow("non-checkable leaf, default SCRIPT") << true << false << false << false << "SCRIPT"
            << false << none << false << none << false << QList<int>({ 8 });
        // A default of "false" is what such a component would end up with anyway, so it gives no
        // warning, just like a missing default in the next row.
        QTest::newRow("non-checkable leaf, default false") << true << false << false << false << "false"
            << false << none << false << none << false << QList<int>();
        QTest::newRow("non-checkable leaf, no default") << true << false << false << false << none
            << false << none << false << none << false << QList<int>();
        // Having children is reported in place of being not checkable: 6 for a script default
        // here, 7 for "TRUE" in the next row.
        QTest::newRow("parent, script default") << true << true << false << true << "Script"
            << false << none << false << none << false << QList<int>({ 6 });
        QTest::newRow("parent, default TRUE") << true << true << false << true << "TRUE"
            << false << none << false << none << false << QList<int>({ 7 });
        QTest::newRow("parent others depend on") << true << true << false << true << none
            << false << none << false << none << true << QList<int>({ 12 });
    }

    void checkComponent()
    {
        QFETCH(bool, installer);
        QFETCH(bool, hasChild);
        QFETCH(bool, archives);
        QFETCH(bool, checkable);
        QFETCH(QString, defaultValue);
        QFETCH(bool, forced);
        QFETCH(QString, autoDependOn);
        QFETCH(bool, targetHasChild);
        QFETCH(QString, dependencies);
        QFETCH(bool, dependee);
        QFETCH(QList<int>, texts);

        // Resources are registered with a handler reached through instance(), not with the
        // fixture, so they can outlast a row. Counting up gives each row its own name, checked1,
        // checked2 and so on, and keeps it from seeing an earlier row's archive.
        static int count = 0;
        const QString name = QStringLiteral("checked%1").arg(++count);
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        Karvo::PackageManagerCore *core = fixture.core();
        if (!installer)
            KarvoTest::switchMode(core, QStringLiteral("packagemanager"));

        // Deletes its files when it goes out of scope, so it is declared here and not inside the
        // block below, where the archive would be gone before the check.
        QTemporaryDir dir;
        if (archives) {
            QVERIFY(KarvoTest::writeFile(dir.filePath(QStringLiteral("data"))));
            Karvo::BinaryFormatEngineHandler::instance()->registerResource(dir.filePath(QStringLiteral("data")),
                QStringLiteral("installer://%1/1.0data.7z").arg(name));
        }
        QHash<QString, QString> values = { { "Version", "1.0" },
            { "Checkable", checkable ? "true" : "false" }, { "Default", defaultValue },
            { "AutoDependOn", autoDependOn }, { "Dependencies", dependencies } };
        // Added only when wanted, so that the other rows run without the key and not with a value
        // of "false".
        if (forced)
            values.insert(QStringLiteral("ForcedInstallation"), QStringLiteral("true"));
        // release() ends the smart pointer's ownership. Otherwise the component would be deleted
        // at the end of this statement while the tree still pointed to it.
        Component *component = fixture.component(name, values).release();
        core->appendRootComponent(component);
        if (hasChild)
            component->appendComponent(fixture.component(name + QStringLiteral(".child")).release());
        if (!autoDependOn.isEmpty()) {
            Component *target = fixture.component(autoDependOn).release();
            // The checked component knows its target by name only, so the target has to be in the
            // engine's tree for its children to be noticed.
            core->appendRootComponent(target);
            if (targetHasChild)
                target->appendComponent(fixture.component(autoDependOn + QStringLiteral(".child")).release());
        }
        // This component points back at the checked one by name, which is what brings up texts 5
        // and 12.
        if (dependee) {
            core->appendRootComponent(fixture.component(QStringLiteral("user"),
                { { QStringLiteral("Dependencies"), name } }).release());
        }

        QStringList expected;
        // With the name checked5 and the auto dependency t, number 13 becomes "Component checked5
        // auto depends on component t which has children components. This will not work properly."
        for (int number : std::as_const(texts))
            expected.append(text(number).arg(name, autoDependOn));
        QCOMPARE(ComponentChecker::checkComponent(component), expected);
    }

    void nullComponent()
    {
        // A null component is accepted and gives an empty list, so callers need no check of their
        // own.
        QVERIFY(ComponentChecker::checkComponent(nullptr).isEmpty());
    }
};

KARVO_TEST(tst_ComponentChecker)

#include "tst_componentchecker.moc"
