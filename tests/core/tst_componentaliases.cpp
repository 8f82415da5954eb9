/*
 * Tests how the core turns requested alias names into components to install. A helper writes alias
 * definitions to a temporary XML file and registers it as a source of a core with a few known
 * components. The tests then set the requested names, build the aliases through the core's private
 * class, and look at the resolved components, the alias map, the error state and the log. The
 * names have to be set before the build, which reads them.
 */
#include "componentset.h"
#include "fixturefiles.h"
#include "logcapture.h"
#include "testregistry.h"

#include <common/messageboxhandler.h>
#include <components/aliassource.h>
#include <components/componentalias.h>
#include <components/installercalculator.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Karvo::AliasSource;
using Karvo::ComponentAlias;
using Karvo::MessageBoxHandler;
using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;

namespace {

// c starts checked so that a test can see an earlier selection survive; the others start
// unchecked.
const QString scComponents = QStringLiteral("c checked; cx; cy; cz");

// Answers the "Error" box while it lives; afterwards the box falls back to
// its default button.
class ErrorBoxAnswer
{
public:
    // Must exist before the failing call, as the box is shown during it.
    ErrorBoxAnswer() { MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("Error"), QMessageBox::Ok); }
    ~ErrorBoxAnswer()
    {
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("Error"), QMessageBox::NoButton);
    }
};

// A core over the components with the aliases of the XML text as its one
// alias definition file.
class AliasCore
{
public:
    explicit AliasCore(const QByteArray &aliases, bool commandLine = true,
                       const QString &components = scComponents)
        : set(fixture, components)
    {
        const QString file = dir.filePath(QStringLiteral("aliases.xml"));
        // A constructor cannot return a failure, so the result is kept for the tests to verify
        // before they use the core.
        written = KarvoTest::writeFile(file, "<Aliases>" + aliases + "</Aliases>");
        fixture.core()->setCommandLineInstance(commandLine);
        fixture.core()->addAliasSource(AliasSource(AliasSource::SourceFileFormat::Xml, file, -1));
    }

    PackageManagerCorePrivate *d() const { return PackageManagerCorePrivate::get(fixture.core()); }

    // The order of these two matters: set is built from fixture, and members are destroyed in
    // reverse, so set goes first.
    KarvoTest::CoreFixture fixture;
    KarvoTest::ComponentSet set;
    QTemporaryDir dir;
    bool written = false;
};

// The elements are inserted as raw XML without escaping, so callers pass complete tags.
QByteArray alias(const QByteArray &name, const QByteArray &elements)
{
    return "<Alias><Name>" + name + "</Name>" + elements + "</Alias>";
}

// x requires y and y requires z, and each brings one component of its own: cx, cy and cz.
const QByteArray scChain = alias("x", "<RequiredAliases>y</RequiredAliases><RequiredComponents>cx</RequiredComponents>")
    + alias("y", "<RequiredAliases>z</RequiredAliases><RequiredComponents>cy</RequiredComponents>")
    + alias("z", "<RequiredComponents>cz</RequiredComponents>");

} // namespace

class tst_ComponentAliases : public QObject
{
    Q_OBJECT

private slots:
    // Without the command line flag the build reports success but loads no aliases, even though x
    // is requested.
    void graphicalRunBuildsNothing()
    {
        AliasCore core(scChain, false);
        QVERIFY(core.written);
        core.d()->requestedComponentNames = QStringList{ "x" };
        QVERIFY(core.d()->buildComponentAliases());
        QVERIFY(core.d()->aliasesByName.isEmpty());
    }

    // Dependencies are solved first; the trial selection leaves no trace.
    void chain()
    {
        AliasCore core(scChain);
        QVERIFY(core.written);
        core.d()->requestedComponentNames = QStringList{ "x" };
        QVERIFY(core.d()->buildComponentAliases());

        // The far end of the chain comes first: z gives cz, then y gives cy, then x gives cx.
        QCOMPARE(KarvoTest::componentNames(core.d()->installerCalculator()->resolvedComponents()),
            QStringList({ "cz", "cy", "cx" }));
        QCOMPARE(core.d()->aliasesByName.size(), 3);
        for (const ComponentAlias *alias : std::as_const(core.d()->aliasesByName))
            QVERIFY(!alias->isSelected());
        // The check states are as they were at the start, although three components were resolved:
        // c is still checked and the rest are not.
        QCOMPARE(core.set["c"]->checkState(), Qt::Checked);
        for (const char *name : { "cx", "cy", "cz" })
            QCOMPARE(core.set[QLatin1String(name)]->checkState(), Qt::Unchecked);
    }

    // 10,000 aliases, each requiring the next: every alias is collected and
    // the chain resolves to the components at both of its ends.
    void longChain()
    {
        const int count = 10000;
        QByteArray aliases;
        for (int i = 0; i < count - 1; ++i) {
            // a0 to a9998 each point to the next alias, and a0 also brings cx. The aliases between
            // the ends have no components, so a broken link would lose cz. A walk that recursed
            // once per alias would go 10,000 levels deep.
            aliases += alias("a" + QByteArray::number(i), "<RequiredAliases>a" + QByteArray::number(i + 1)
                + "</RequiredAliases>" + (i == 0 ? "<RequiredComponents>cx</RequiredComponents>" : ""));
        }
        aliases += alias("a" + QByteArray::number(count - 1), "<RequiredComponents>cz</RequiredComponents>");
        AliasCore core(aliases);
        QVERIFY(core.written);
        core.d()->requestedComponentNames = QStringList{ "a0" };

        QVERIFY(core.d()->buildComponentAliases());
        QCOMPARE(KarvoTest::componentNames(core.d()->installerCalculator()->resolvedComponents()),
            QStringList({ "cz", "cx" }));
        QCOMPARE(core.d()->aliasesByName.size(), count);
    }

    void cycle()
    {
        // One direction is required and the other optional, which shows that an optional link
        // closes a cycle too.
        AliasCore core(alias("x", "<RequiredAliases>y</RequiredAliases>")
            + alias("y", "<OptionalAliases>x</OptionalAliases>"));
        QVERIFY(core.written);
        core.d()->requestedComponentNames = QStringList{ "x" };
        const ErrorBoxAnswer answer;
        KarvoTest::LogCapture capture;
        QVERIFY(!core.d()->buildComponentAliases());

        PackageManagerCore *pmc = core.fixture.core();
        QCOMPARE(pmc->status(), PackageManagerCore::Failure);
        const QString text = QStringLiteral("Cyclic dependency between aliases \"%1\" and \"%2\" detected.");
        // Either alias may be named first, as that depends on where the walk notices the cycle.
        QVERIFY2(pmc->error() == text.arg("x", "y") || pmc->error() == text.arg("y", "x"),
            qPrintable(pmc->error()));
        QVERIFY(capture.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog")).contains(
            QStringLiteral("Error : Unresolved component aliases : ") + pmc->error()));
    }

    // The calculator's failure over the aliases' components is logged once,
    // then shown in one box.
    void unresolvedComponent()
    {
        // The alias itself resolves, since cm exists. The failure comes one step later, from the
        // dependency of cm on a component that is not in the set.
        AliasCore core(alias("x", "<RequiredComponents>cm</RequiredComponents>"), true,
                       scComponents + QStringLiteral("; cm Dependencies=missing"));
        QVERIFY(core.written);
        core.d()->requestedComponentNames = QStringList{ "x" };
        const ErrorBoxAnswer answer;
        KarvoTest::LogCapture capture;
        QVERIFY(!core.d()->buildComponentAliases());

        PackageManagerCore *pmc = core.fixture.core();
        QCOMPARE(pmc->status(), PackageManagerCore::Failure);
        const QString text = QStringLiteral("Cannot find missing dependency \"missing\" for \"cm\".");
        QCOMPARE(pmc->error(), text);
        // Comparing the whole list also catches a repeated message: one plain line from the
        // calculation, then one with the box title in front.
        QCOMPARE(capture.textsWith(text), QStringList({ text,
            QStringLiteral("Error : Unresolved component aliases : ") + text }));
    }

    void nameConflict()
    {
        AliasCore core(alias("c", "<RequiredComponents>cx</RequiredComponents>"));
        QVERIFY(core.written);
        core.d()->requestedComponentNames = QStringList{ "c" };
        QSignalSpy spy(core.fixture.core(), &PackageManagerCore::unstableComponentFound);
        const ErrorBoxAnswer answer;
        // The return value is left unchecked; this test is about the mark on the alias and the
        // signal.
        core.d()->buildComponentAliases();

        // The conflicting alias has to stay in the map, since value() would give a null pointer
        // for a name that was dropped.
        QVERIFY(core.d()->aliasesByName.value(QStringLiteral("c"))->isUnstable());
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first(), QVariantList({ "ComponentNameConfict",
            "Alias declares name that conflicts with an existing component \"c\"", "c" }));
    }

    // A requested name that belongs to a component is no error here. The aliases are loaded, but
    // none is requested, so nothing is resolved.
    void requestedComponentIsNoAlias()
    {
        AliasCore core(scChain);
        QVERIFY(core.written);
        core.d()->requestedComponentNames = QStringList{ "cx" };
        QVERIFY(core.d()->buildComponentAliases());
        QVERIFY(core.d()->installerCalculator()->resolvedComponents().isEmpty());
        QCOMPARE(core.d()->aliasesByName.size(), 3);
    }

    void componentAliasesAreCached()
    {
        AliasCore core(scChain);
        QVERIFY(core.written);
        const QList<ComponentAlias *> first = core.d()->componentAliases();
        QCOMPARE(first.size(), 3);
        // The lists hold pointers, so equality means the second call returned the same objects
        // instead of building new ones.
        QCOMPARE(core.d()->componentAliases(), first);
        // Clearing the flag forces another fetch. Three aliases rather than six show that they do
        // not pile up; the old pointers are not used again, as the fetch may replace the objects.
        core.d()->aliasesFetched = false;
        QCOMPARE(core.d()->componentAliases().size(), 3);
    }
};

KARVO_TEST(tst_ComponentAliases)
#include "tst_componentaliases.moc"
