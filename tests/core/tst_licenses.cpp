/*
 * Checks how the core groups licences by priority and name, and whether it reports licences for
 * the components about to be installed. The first test hands licence tables straight to the core
 * and compares the nested map it returns. The second builds components from a short text, loads a
 * licence into the marked ones and lets the core calculate the installation before asking it.
 */
#include "componentset.h"
#include "corefixture.h"
#include "fixturefiles.h"
#include "testregistry.h"

#include <core/packagemanagercore.h>

#include <QTemporaryDir>
#include <QTest>

using Karvo::PackageManagerCore;
using KarvoTest::ComponentSet;
using KarvoTest::CoreFixture;

namespace {

// One licence as a component brings it: name, priority (null for none) and text.
struct LicenseItem
{
    QString name;
    QString priority;
    QString content;
};

using Groups = QHash<QString, QMap<QString, QString>>;

// Builds a table with a single entry, keyed by the licence name, as addLicenseItem() takes it.
QHash<QString, QVariantMap> licenseTable(const LicenseItem &item)
{
    QVariantMap license{ { QStringLiteral("file"), item.name + QLatin1String(".txt") },
        { QStringLiteral("content"), item.content } };
    // For a null priority the key is left out altogether; an empty but non-null one would still be
    // inserted.
    if (!item.priority.isNull())
        license.insert(QStringLiteral("priority"), item.priority);
    return { { item.name, license } };
}

} // namespace

// Must stand outside any namespace and before the test data uses the type. Groups needs no such
// line, as it consists of Qt's own types.
Q_DECLARE_METATYPE(QList<LicenseItem>)

class tst_Licenses : public QObject
{
    Q_OBJECT

private slots:
    void sortedLicenses_data()
    {
        QTest::addColumn<QList<LicenseItem>>("items");
        QTest::addColumn<Groups>("groups");

        QTest::newRow("equal pair kept once")
            << QList<LicenseItem>{ { "GPL", "1", "text" }, { "GPL", "1", "text" } }
            << Groups{ { "1", { { "GPL", "text" } } } };
        // "one" keeps the plain name, "two" and "three" get the suffixes (2) and (3), and the
        // fourth item equals the second, so it adds nothing.
        QTest::newRow("same name, other texts in the order added")
            << QList<LicenseItem>{ { "GPL", "1", "one" }, { "GPL", "1", "two" }, { "GPL", "1", "three" },
                   { "GPL", "1", "two" } }
            << Groups{ { "1", { { "GPL", "one" }, { "GPL (2)", "two" }, { "GPL (3)", "three" } } } };
        // A licence without a priority lands in the group with the empty key.
        QTest::newRow("no priority") << QList<LicenseItem>{ { "MIT", QString(), "mit" } }
                                     << Groups{ { "", { { "MIT", "mit" } } } };
        QTest::newRow("priorities 10 and 9 apart")
            << QList<LicenseItem>{ { "A", "10", "a" }, { "B", "9", "b" }, { "C", "10", "c" } }
            << Groups{ { "10", { { "A", "a" }, { "C", "c" } } }, { "9", { { "B", "b" } } } };
    }

    void sortedLicenses()
    {
        QFETCH(QList<LicenseItem>, items);
        // The alias is needed here: the commas in the full type would split the macro's arguments.
        QFETCH(Groups, groups);

        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        for (const LicenseItem &item : std::as_const(items))
            core->addLicenseItem(licenseTable(item));
        QCOMPARE(core->sortedLicenses(), groups);
        // The second call must give the same result, so reading may neither use up the items nor
        // number them again.
        QCOMPARE(core->sortedLicenses(), groups);

        core->clearLicenses();
        QVERIFY(core->sortedLicenses().isEmpty());
    }

    void hasLicenses_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("components");
        QTest::addColumn<bool>("hasLicenses");

        QTest::newRow("nothing to install") << "installer" << "a" << false;
        QTest::newRow("installer") << "installer" << "a checked licensed" << true;
        // The licence belongs to b, which is not checked, so it must not count for the
        // installation of a.
        QTest::newRow("installer, selection without licence") << "installer" << "a checked; b licensed"
                                                               << false;
        // Here a is already installed and only gets an update, so its licence is not reported; in
        // the next row b is new and its licence is.
        QTest::newRow("updater, only installed") << "updater" << "a installed update checked licensed"
                                                  << false;
        QTest::newRow("package manager, a new one") << "packagemanager"
                                                     << "a installed; b checked licensed" << true;
    }

    // "licensed" in the components gives a component one licence.
    void hasLicenses()
    {
        QFETCH(QString, mode);
        QFETCH(QString, components);
        QFETCH(bool, hasLicenses);

        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        // "licensed" is a word of this test only, so it is cut out of a copy before ComponentSet
        // reads the text: "a checked licensed" becomes "a checked". The loop below still needs the
        // original.
        const QString spec = QString(components).replace(QLatin1String(" licensed"), QString());
        const ComponentSet set(fixture, spec, mode);
        QTemporaryDir meta;
        QVERIFY(KarvoTest::writeFile(meta.filePath(QStringLiteral("gpl.txt")), "GPL text"));
        for (const QString &entry : components.split(QLatin1Char(';'))) {
            if (entry.contains(QLatin1String("licensed"))) {
                // Splitting "a checked; b licensed" leaves " b licensed" with a leading blank;
                // simplified() drops it, so that the first word is the name "b".
                set[entry.simplified().section(QLatin1Char(' '), 0, 0)]->loadLicenses(meta.path() + QLatin1Char('/'),
                    { { QStringLiteral("GPL"), QVariantMap{ { QStringLiteral("file"), QStringLiteral("gpl.txt") } } } });
            }
        }
        // Has to run before hasLicenses(), whose answer depends on the components chosen here. It
        // must succeed even in the row where nothing is to be installed.
        QVERIFY(fixture.core()->calculateComponentsToInstall());
        QCOMPARE(fixture.core()->hasLicenses(), hasLicenses);
    }
};

KARVO_TEST(tst_Licenses)

#include "tst_licenses.moc"
