/*
 * Tests what a component reads from its meta directory while it is being loaded: license texts,
 * translation catalogues and UI forms. A test writes files into the meta directory of component c
 * through the fixture, may set the UI languages, and then has the fixture load a component from an
 * XML fragment. Files and languages have to be in place before that load, because it is the load
 * that picks and reads the files, or throws Karvo::Error. The checks then look at the loaded
 * component and at what QCoreApplication::translate returns.
 */
#include "componentmetafixture.h"
#include "testregistry.h"

#include <common/errors.h>
#include <config/settings.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTranslator>
#include <QTest>

using Karvo::Component;

namespace {

// The path points into the build tree, where "de" gives .../translations/de.qm. TOLVANE_BINARY_DIR
// has to expand to a string literal, since it is joined with its neighbour at compile time.
QString translationCatalogue(const QString &language)
{
    return QStringLiteral(TOLVANE_BINARY_DIR "/tests/components/translations/%1.qm").arg(language);
}

// Names the licenses L0, L1 and so on by position, so one file can be listed twice and still give
// two entries. File names go into the XML unescaped; one with an ampersand or a double quote would
// break the fragment.
QByteArray licenseEntry(const QStringList &files)
{
    QByteArray xml = "  <Name>c</Name>\n  <Licenses>\n";
    for (int i = 0; i < files.size(); ++i) {
        xml += "   <License name=\"L" + QByteArray::number(i) + "\" file=\"" + files.at(i).toUtf8()
            + "\"/>\n";
    }
    return xml + "  </Licenses>\n";
}

} // namespace

class tst_ComponentMetaFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
    }

    // Each file holds its own name as text.
    void licenses_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("licenseFile");
        QTest::addColumn<QString>("read");

        const QStringList all = { "license.txt", "license_de-CH.txt", "license_de.txt" };
        const QStringList swiss = { "de-CH", "de" };
        // Candidates run from the most exact to the plain name: license_de-CH.txt, then
        // license_de.txt, then license.txt. The next two rows take one file away at a time to
        // reach the later steps.
        QTest::newRow("de-CH, region file") << swiss << all << "license.txt" << "license_de-CH.txt";
        QTest::newRow("de-CH, language file") << swiss << QStringList({ "license.txt", "license_de.txt" })
            << "license.txt" << "license_de.txt";
        QTest::newRow("de-CH, plain file") << swiss << QStringList({ "license.txt" }) << "license.txt"
            << "license.txt";
        // Nothing matches it-IT, and that leads on to de-DE, not straight to license.txt. There is
        // no license_de-DE.txt, so license_de.txt is read.
        QTest::newRow("second language") << QStringList({ "it-IT", "de-DE" }) << all << "license.txt"
            << "license_de.txt";
        // The plain file counts as the English one: en-US stops the search there, although a file
        // for de-CH exists.
        QTest::newRow("English first") << QStringList({ "en-US", "de-CH" }) << all << "license.txt"
            << "license.txt";
        // The language goes in before the first dot, so license.en.html becomes
        // license_fr.en.html; license_fr.html is there as a wrong choice.
        QTest::newRow("two dots") << QStringList({ "fr-FR" })
            << QStringList({ "license.en.html", "license_fr.en.html", "license_fr.html" })
            << "license.en.html" << "license_fr.en.html";
    }

    void licenses()
    {
        QFETCH(QStringList, languages);
        QFETCH(QStringList, files);
        QFETCH(QString, licenseFile);
        QFETCH(QString, read);

        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        for (const QString &file : std::as_const(files))
            QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), file, file.toUtf8()));
        // Has to be a named object: a temporary would be destroyed at the end of this statement,
        // before the component is loaded.
        const KarvoTest::UiLanguages uiLanguages(languages);
        Component *component = fixture.addComponent(licenseEntry({ licenseFile, licenseFile }));
        QVERIFY(component);

        const QHash<QString, QVariantMap> licenses = component->licenses();
        QCOMPARE(licenses.size(), 2);
        for (const QVariantMap &license : licenses) {
            QCOMPARE(license.value(QStringLiteral("file")).toString(), licenseFile);
            QCOMPARE(license.value(QStringLiteral("priority")).toString(), QStringLiteral("0"));
            QCOMPARE(license.value(QStringLiteral("content")).toString(), read);
        }
    }

    void licenseErrors_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");

        QTest::newRow("missing") << "missing.txt" << "No such file or directory";
        QTest::newRow("parent directory") << "../outside.txt" << "The name leads outside the meta directory";
        QTest::newRow("absolute") << "/etc/hostname" << "The name leads outside the meta directory";
    }

    void licenseErrors()
    {
        QFETCH(QString, file);
        QFETCH(QString, reason);

        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.writeMetaFile(QStringLiteral("outside.txt"), QStringLiteral("x"), "secret"));
        const QString directory = fixture.metaDirectory(QStringLiteral("c")) + QLatin1Char('/');
        try {
            fixture.addComponent(licenseEntry({ file }));
            QFAIL("no error");
        } catch (const Karvo::Error &error) {
            // The three-argument arg() fills all places in one pass, so a percent sign in a path
            // is not taken for a further placeholder.
            QCOMPARE(error.message(), QStringLiteral("Cannot open the requested license file \"%1\": %2.\n\n"
                "This may be solved by restarting the application after clearing the cache from: \"%3\"")
                .arg(directory + file, reason, fixture.core()->settings().localCachePath()));
        }
    }

    void translations_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("hello");
        QTest::addColumn<QStringList>("installed");

        QTest::newRow("de-DE") << "de-DE" << "" << "Hallo" << QStringList({ "de.qm" });
        QTest::newRow("fr-FR") << "fr-FR" << "" << "Bonjour" << QStringList({ "fr.qm" });
        QTest::newRow("it-IT") << "it-IT" << "" << "Hello" << QStringList();
        // The configured name decides instead of the locale: qvr_fr.qm picks fr.qm although the
        // locale is German. In the row after it, qvr_it.qm has no counterpart, and there is no
        // return to German.
        QTest::newRow("configured fr") << "de-DE" << "qvr_fr.qm" << "Bonjour" << QStringList({ "fr.qm" });
        QTest::newRow("configured other") << "de-DE" << "qvr_it.qm" << "Hello" << QStringList();
    }

    void translations()
    {
        QFETCH(QString, locale);
        QFETCH(QString, configured);
        QFETCH(QString, hello);
        QFETCH(QStringList, installed);

        const QString config = configured.isEmpty() ? QString()
            : QStringLiteral("<Translations><Translation>%1</Translation></Translations>").arg(configured);
        KarvoTest::ComponentMetaFixture fixture(config);
        QVERIFY(fixture.isValid());
        // Both catalogues are present in every row, so the outcome depends on the choice made and
        // not on what is available.
        for (const QString &language : { QStringLiteral("de"), QStringLiteral("fr") }) {
            QFile source(translationCatalogue(language));
            QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(source.fileName()));
            QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), language + QStringLiteral(".qm"), source.readAll()));
        }
        const KarvoTest::UiLanguages uiLanguages({ locale });
        {
            Component *component = fixture.addComponent(
                "  <Name>c</Name>\n  <Translations>de.qm, fr.qm</Translations>\n");
            QVERIFY(component);
            QCOMPARE(QCoreApplication::translate("Fixture", "Hello"), hello);
            QStringList loaded;
            // Installed translators are children of the component. At most one is expected, so the
            // order of the list does not matter.
            const QList<QTranslator *> translators = component->findChildren<QTranslator *>();
            for (const QTranslator *translator : translators)
                loaded.append(QFileInfo(translator->filePath()).fileName());
            QCOMPARE(loaded, installed);
        }
    }

    void translationsGoWithComponent()
    {
        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        QFile source(translationCatalogue(QStringLiteral("de")));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("de.qm"), source.readAll()));
        const KarvoTest::UiLanguages uiLanguages({ QStringLiteral("de-DE") });
        std::unique_ptr<Component> component = fixture.loadComponent(
            "  <Name>c</Name>\n  <Translations>de.qm</Translations>\n");
        QVERIFY(component);
        QCOMPARE(QCoreApplication::translate("Fixture", "Hello"), QStringLiteral("Hallo"));
        // Deleting the component deletes its child translators, and a QTranslator removes itself
        // from the application when destroyed, so the source text comes back.
        component.reset();
        QCOMPARE(QCoreApplication::translate("Fixture", "Hello"), QStringLiteral("Hello"));
    }

    void consoleRunLoadsNoForms()
    {
        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("page.ui"), "not a form"));
        Component *component = fixture.addComponent(
            "  <Name>c</Name>\n  <UserInterfaces>page.ui</UserInterfaces>\n");
        QVERIFY(component);
        QVERIFY(component->userInterfaces().isEmpty());
        QVERIFY(!component->userInterface(QStringLiteral("Page")));
    }

    void packageViewerLoadsNoMetaFiles()
    {
        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        fixture.core()->setPackageViewer();
        // In a normal run the missing license file would throw, as licenseErrors() shows, so the
        // viewer mode has to be set before this load. The declared Mkdir is dropped as well,
        // leaving MinimumProgress alone.
        Component *component = fixture.addComponent(licenseEntry({ QStringLiteral("missing.txt") })
            + "  <Operations><Operation name=\"Mkdir\"><Argument>x</Argument></Operation></Operations>\n");
        QVERIFY(component);
        QVERIFY(component->licenses().isEmpty());
        QVERIFY(component->localTempPath().isEmpty());
        QCOMPARE(KarvoTest::describe(component->operations(ZvUpdater::UpdateOperation::Install)),
            QStringList({ "MinimumProgress" }));
    }
};

KARVO_TEST(tst_ComponentMetaFiles)

#include "tst_componentmetafiles.moc"
