/*
 * Tests how package folders and finished repositories turn into a catalogue, Updates.xml, and the
 * meta folders beside it. Each test builds its input in a temporary directory of its own, so no
 * state passes from one to the next. The usual path is to list the packages, pack their data into
 * archives and only then write the metadata from the same list; writeMetadata bundles these three
 * steps. The results are read back from disk as a DOM tree, as raw bytes or as folder listings,
 * and several tests also hand the catalogue to the updater's own parser.
 */
#include "archivefixture.h"
#include "depotmillfixtures.h"
#include "logcapture.h"
#include "testregistry.h"

#include <common/errors.h>
#include <updater/updatesinfo.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace DepotmillTest;
using KarvoTest::readFile;
using KarvoTest::writeFile;

namespace {

// Parses the file with the updater's UpdatesInfo and returns its verdict, so a catalogue that is
// merely well-formed XML isn't enough. The name has to be set before parseFile(), and isValid() is
// asked only after it.
bool readsAsCatalogue(const QString &path)
{
    ZvUpdater::UpdatesInfo info(false);
    info.setFileName(path);
    info.parseFile();
    return info.isValid();
}

// Collects the package folders below packagesDir, makes their archives in
// dataDir and writes the catalogue and meta folders into metaDir.
void writeMetadata(const QString &packagesDir, const QString &dataDir, const QString &metaDir)
{
    // An empty filter together with Exclude leaves no package out. It is a named variable because
    // the function takes its address.
    QStringList filter;
    KarvoTools::PackageInfoVector packages = KarvoTools::createListOfPackages({ packagesDir },
        &filter, KarvoTools::Exclude, {});
    // The list goes in by address, so what is found out while packing can reach copyMetaData. The
    // order matters for the catalogue too: its CompressedSize follows from the size of the 7z
    // file, as golden shows, so the archive has to exist first.
    KarvoTools::copyComponentData({ packagesDir }, dataDir, &packages, QStringLiteral("7z"),
        Karvo::AbstractArchive::Normal);
    KarvoTools::copyMetaData(metaDir, dataDir, packages, QStringLiteral("{AnyApplication}"),
        QStringLiteral("1.0.0"), {});
}

} // namespace

// packageEntries runs once for each row of packageEntries_data; the other tests are single cases.
// Most of them check the order of the child elements as well as their presence, so a new element
// in the generated entry means changing several of the expected lists.
class TstRepositoryCatalogue : public QObject
{
    Q_OBJECT

private slots:
    // Compares a complete catalogue for a package with a script, a form and two data files. The
    // folder decides the name of the entry: package.xml says Other, yet A is expected. The nested
    // UserInterface element ends up as the plain text page.ui.
    void golden()
    {
        const QTemporaryDir dir;
        const QString packages = dir.filePath(QStringLiteral("packages"));
        writePackage(packages, QStringLiteral("A"), "<Name>Other</Name>\n"
            "<DisplayName>Component A</DisplayName>\n<Version>1.0</Version>\n"
            "<ReleaseDate>2024-01-01</ReleaseDate>\n<Script>installscript.qs</Script>\n"
            "<UserInterfaces>\n<UserInterface>page.ui</UserInterface>\n</UserInterfaces>");
        writeFile(packages + QLatin1String("/A/meta/installscript.qs"), "function Component() {}\n");
        writeFile(packages + QLatin1String("/A/meta/page.ui"), "<ui/>");
        writeFile(packages + QLatin1String("/A/data/a.txt"), QByteArray(600, 'a'));
        writeFile(packages + QLatin1String("/A/data/b.txt"), QByteArray(900, 'b'));
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString meta = dir.filePath(QStringLiteral("meta"));

        writeMetadata(packages, data, meta);

        // The length of the 7z file can't be known beforehand, so it is read from disk and put
        // into the expected text. Both sizes are 40 above the plain ones: 600 + 900 = 1500 bytes
        // of data give UncompressedSize 1540, and an archive of 200 bytes would give
        // CompressedSize 240.
        const qint64 archiveSize = QFileInfo(data + QLatin1String("/A/1.0content.7z")).size();
        const QString expected = sortedAttributes(QStringLiteral(
            "<Updates>\n"
            " <ApplicationName>{AnyApplication}</ApplicationName>\n"
            " <ApplicationVersion>1.0.0</ApplicationVersion>\n"
            " <Checksum>true</Checksum>\n"
            " <PackageUpdate>\n"
            "  <Name>A</Name>\n"
            "  <DisplayName>Component A</DisplayName>\n"
            "  <Version>1.0</Version>\n"
            "  <ReleaseDate>2024-01-01</ReleaseDate>\n"
            "  <Script>installscript.qs</Script>\n"
            "  <UpdateFile CompressedSize=\"%1\" OS=\"Any\" UncompressedSize=\"1540\"/>\n"
            "  <DownloadableArchives>content.7z</DownloadableArchives>\n"
            "  <UserInterfaces>page.ui</UserInterfaces>\n"
            " </PackageUpdate>\n"
            "</Updates>\n").arg(archiveSize + 40));
        const QString catalogue = meta + QLatin1String("/Updates.xml");
        // Both sides pass through sortedAttributes, because Qt's DOM promises no order for the
        // attributes it writes and the three of UpdateFile could change places.
        QCOMPARE(sortedAttributes(QString::fromUtf8(readFile(catalogue))), expected);
        QVERIFY(readsAsCatalogue(catalogue));
        // package.xml isn't among the copied files, since its content has become the catalogue
        // entry.
        QCOMPARE(QDir(meta + QLatin1String("/A")).entryList(QDir::Files),
            (QStringList{ "installscript.qs", "page.ui" }));
    }

    // A row with an error pattern leaves children, values and copied empty, because the test
    // returns before it compares them. In the other rows children lists the tags of the entry in
    // their exact order.
    void packageEntries_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("script"); // meta/installscript.qs; null: none
        QTest::addColumn<QStringList>("metaFiles");
        QTest::addColumn<QStringList>("children");
        QTest::addColumn<QStringList>("values"); // "Tag=text" or "Tag@attribute=value"
        QTest::addColumn<QStringList>("copied"); // the package's meta folder
        QTest::addColumn<QString>("error"); // pattern; %1: package.xml, %2: the package folder
        QTest::addColumn<QString>("warning");

        const QByteArray plain = plainPackage();
        const QByteArray scriptElement = "<Script>installscript.qs</Script>";
        const QStringList plainChildren{ "Name", "DisplayName", "Version", "ReleaseDate", "UpdateFile",
            "DownloadableArchives" };
        const QByteArray component = "function Component() {}\n";

        // The package name stands in for the missing element. It is added behind the elements
        // taken from package.xml, so DisplayName follows ReleaseDate here and not Name.
        QTest::newRow("no DisplayName") << QByteArray("<Version>1.0</Version>"
                "<ReleaseDate>2024-01-01</ReleaseDate>") << QByteArray() << QStringList()
            << QStringList{ "Name", "Version", "ReleaseDate", "DisplayName", "UpdateFile",
                            "DownloadableArchives" }
            << QStringList{ "DisplayName=A" } << QStringList() << QString()
            << QStringLiteral("No DisplayName tag found at \"A\" , using component Name instead.");
        QTest::newRow("Default with Virtual") << plain + "<Default>false</Default><Virtual>true</Virtual>"
            << QByteArray() << QStringList() << QStringList() << QStringList() << QStringList()
            << QStringLiteral("^Error: <Default> and <Virtual> elements are mutually exclusive in "
                              "file \"%1\"\\.$") << QString();
        QTest::newRow("Default with Checkable") << plain + "<Default>true</Default><Checkable>false"
                "</Checkable>"
            << QByteArray() << QStringList() << QStringList() << QStringList() << QStringList()
            << QStringLiteral("^Error: <Default> and <Checkable>elements are mutually exclusive in "
                              "file \"%1\"\\.$") << QString();
        // The attribute has to survive the copying. QDomElement::text() joins the text of nested
        // elements, so Text fett is expected whether or not the inner b element is kept.
        QTest::newRow("xml:lang") << plain + "<Description xml:lang=\"de\">Text <b>fett</b></Description>"
            << QByteArray() << QStringList()
            << QStringList{ "Name", "DisplayName", "Version", "ReleaseDate", "Description", "UpdateFile",
                            "DownloadableArchives" }
            << QStringList{ "Description@xml:lang=de", "Description=Text fett" } << QStringList()
            << QString() << QString();
        // The package's own element takes the place of the generated one. It keeps its position
        // before UpdateFile, and no second DownloadableArchives follows, although the package has
        // a data file.
        QTest::newRow("own DownloadableArchives")
            << plain + "<DownloadableArchives>own.7z</DownloadableArchives>" << QByteArray()
            << QStringList()
            << QStringList{ "Name", "DisplayName", "Version", "ReleaseDate", "DownloadableArchives",
                            "UpdateFile" }
            << QStringList{ "DownloadableArchives=own.7z" } << QStringList() << QString() << QString();
        // The mere text addDownloadableArchive in the script, even within a comment, is enough for
        // DownloadableArchives to be left out of the entry. UpdateFile is still written.
        QTest::newRow("addDownloadableArchive in a comment") << plain + scriptElement
            << QByteArray("// component.addDownloadableArchive(\"x.7z\")\n" + component)
            << QStringList()
            << QStringList{ "Name", "DisplayName", "Version", "ReleaseDate", "Script", "UpdateFile" }
            << QStringList() << QStringList{ "installscript.qs" } << QString() << QString();
        // The wildcard ignores case, so *.ui takes a.UI as well as b.ui. The names are joined with
        // a comma in sorted order, although b.ui is created first, and c.txt isn't copied.
        QTest::newRow("two forms") << plain + "<UserInterfaces><UserInterface>*.ui</UserInterface>"
                "</UserInterfaces>" << QByteArray() << QStringList{ "b.ui", "a.UI", "c.txt" }
            << plainChildren + QStringList{ "UserInterfaces" }
            << QStringList{ "UserInterfaces=a.UI,b.ui" } << QStringList{ "a.UI", "b.ui" } << QString()
            << QString();
        QTest::newRow("no form matches") << plain + "<UserInterfaces><UserInterface>*.ui"
                "</UserInterface></UserInterfaces>" << QByteArray() << QStringList{ "c.txt" }
            << QStringList() << QStringList() << QStringList()
            << QStringLiteral("^Cannot find any user interface matching \"\\*\\.ui\" while copying "
                              "user interface of \"A\"\\.$") << QString();
        // Line numbers in the message count from 1: the broken assignment stands in the second
        // line of the script.
        QTest::newRow("script syntax error") << plain + scriptElement
            << QByteArray("function Component() {\n    var x = ;\n}\n") << QStringList()
            << QStringList() << QStringList() << QStringList()
            << QStringLiteral("^Exception while loading component script at \"%2/meta/installscript\\.qs\": "
                              "SyntaxError: .* on line number: 2$") << QString();
        QTest::newRow("script without Component") << plain + scriptElement
            << QByteArray("var notAComponent = 1;\n") << QStringList()
            << QStringList() << QStringList() << QStringList()
            << QStringLiteral("^Exception while loading component script at \"%2/meta/installscript\\.qs\": "
                              "Missing Component constructor\\. Please check your script\\. on line "
                              "number: 2$") << QString();
        // packageEntries puts an outside.qs into the package folder, so the file named here does
        // exist. The error therefore comes from the path leaving meta and not from a missing file.
        QTest::newRow("script outside meta") << plain + "<Script>../outside.qs</Script>"
            << QByteArray() << QStringList() << QStringList() << QStringList() << QStringList()
            << QStringLiteral("^Cannot open component script at \"%2/meta/\\.\\./outside\\.qs\"\\.$")
            << QString();
        // The marker %2 in the body becomes the package folder before package.xml is written. An
        // absolute path is still appended to meta: for a folder /t/A the message names
        // /t/A/meta//t/A/outside.qs and not the existing /t/A/outside.qs.
        QTest::newRow("absolute script") << plain + "<Script>%2/outside.qs</Script>"
            << QByteArray() << QStringList() << QStringList() << QStringList() << QStringList()
            << QStringLiteral("^Cannot open component script at \"%2/meta/%2/outside\\.qs\"\\.$")
            << QString();
        // Translated licences are found by way of the translations: de.qm gives the suffix _de, so
        // license.txt brings license_de.txt along although package.xml doesn't name it. The
        // License element has attributes only, hence the empty text after the equals sign.
        QTest::newRow("translations and licences") << plain
                + "<Translations><Translation>de.qm</Translation></Translations>"
                  "<Licenses><License name=\"L\" file=\"license.txt\"/></Licenses>"
            << QByteArray() << QStringList{ "de.qm", "license.txt", "license_de.txt" }
            << plainChildren + QStringList{ "Translations", "Licenses" }
            << QStringList{ "Translations=de.qm", "Licenses=" }
            << QStringList{ "de.qm", "license.txt", "license_de.txt" } << QString() << QString();
        // Both names are split at their first dot: de.v2.qm yields de, and license.en.txt becomes
        // license, _de and .en.txt. Splitting at the last dot would look for license.en_de.v2.txt,
        // and the translated licence would stay behind.
        QTest::newRow("translated licence of names with several dots") << plain
                + "<Translations><Translation>de.v2.qm</Translation></Translations>"
                  "<Licenses><License name=\"L\" file=\"license.en.txt\"/></Licenses>"
            << QByteArray() << QStringList{ "de.v2.qm", "license.en.txt", "license_de.en.txt" }
            << plainChildren + QStringList{ "Translations", "Licenses" }
            << QStringList{ "Translations=de.v2.qm", "Licenses=" }
            << QStringList{ "de.v2.qm", "license.en.txt", "license_de.en.txt" } << QString() << QString();
        QTest::newRow("operations") << plain
                + "<Operations><Operation name=\"Mkdir\"><Argument>@TargetDir@/x</Argument>"
                  "</Operation></Operations>"
            << QByteArray() << QStringList() << plainChildren + QStringList{ "Operations" }
            << QStringList{ "Operations=@TargetDir@/x" } << QStringList() << QString() << QString();
    }

    // Builds package A from one row, writes its metadata and then follows one of two paths: a
    // thrown error is matched against the pattern and ends the test, otherwise the warning, the
    // entry and the copied files are checked. If an expected error doesn't come, the QVERIFY2
    // inside the try block fails.
    void packageEntries()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, script);
        QFETCH(QStringList, metaFiles);
        QFETCH(QStringList, children);
        QFETCH(QStringList, values);
        QFETCH(QStringList, copied);
        QFETCH(QString, error);
        QFETCH(QString, warning);

        const QTemporaryDir dir;
        const QString packages = dir.filePath(QStringLiteral("packages"));
        const QString folder = packages + QLatin1String("/A");
        // The temporary path isn't known while the rows are made, so the marker is filled in here.
        // A body without %2 passes unchanged.
        writePackage(packages, QStringLiteral("A"), body.replace("%2", folder.toUtf8()));
        writeFile(folder + QLatin1String("/data/a.txt"));
        writeFile(folder + QLatin1String("/outside.qs"), "function Component() {}\n");
        // Null and empty differ here: only a null column means that the package gets no script
        // file.
        if (!script.isNull())
            writeFile(folder + QLatin1String("/meta/installscript.qs"), script);
        for (const QString &file : metaFiles)
            writeFile(folder + QLatin1String("/meta/") + file, file.toUtf8());
        const QString meta = dir.filePath(QStringLiteral("meta"));

        // The capture has to begin before the metadata is written, or a warning given on the way
        // would be missed.
        const KarvoTest::LogCapture log;
        try {
            writeMetadata(packages, dir.filePath(QStringLiteral("data")), meta);
            QVERIFY2(error.isEmpty(), "no error thrown");
        } catch (const Karvo::Error &e) {
            // The column holds a pattern, while the paths put into it are literal text. Unescaped,
            // the dot in package.xml or special characters in the temporary path would be read as
            // part of the pattern.
            const QRegularExpression expected(QString(error)
                .replace(QLatin1String("%1"),
                    QRegularExpression::escape(absolutePackageXml(packages, QStringLiteral("A"))))
                .replace(QLatin1String("%2"), QRegularExpression::escape(folder)));
            QVERIFY2(expected.match(e.message()).hasMatch(), qPrintable(e.message()));
            QVERIFY(!QFileInfo::exists(meta + QLatin1String("/A/outside.qs")));
            return;
        }
        if (!warning.isEmpty())
            QVERIFY(log.texts(QtWarningMsg).contains(warning));

        const QString catalogue = meta + QLatin1String("/Updates.xml");
        QVERIFY(readsAsCatalogue(catalogue));
        const QDomElement entry = packageUpdate(readDocument(catalogue), QStringLiteral("A"));
        QCOMPARE(childTags(entry), children);
        for (const QString &value : values) {
            // Cuts at the first equals sign and then cuts the key at the @.
            // Description@xml:lang=de gives the tag Description, the attribute xml:lang and the
            // value de. In Operations=@TargetDir@/x the @ signs come after the equals sign, so the
            // key is a plain tag and the text of the element is compared.
            const QString key = value.section(QLatin1Char('='), 0, 0);
            const QDomElement element = entry.firstChildElement(key.section(QLatin1Char('@'), 0, 0));
            const QString actual = key.contains(QLatin1Char('@'))
                ? element.attribute(key.section(QLatin1Char('@'), 1)) : element.text();
            QCOMPARE(actual, value.section(QLatin1Char('='), 1));
        }
        // entryList returns an empty list for an empty folder and also for one that doesn't exist,
        // so a row without copied files accepts both.
        QCOMPARE(QDir(meta + QLatin1String("/A")).entryList(QDir::Files), copied);
    }

    // Lists A in the last argument of createListOfPackages, which writeMetadata leaves empty, and
    // so runs the three steps itself. The entry then gets a ContentSha1 between UpdateFile and
    // DownloadableArchives, and its text has to equal the whole content of the .sha1 file beside
    // the archive.
    void contentSha1()
    {
        const QTemporaryDir dir;
        const QString packages = dir.filePath(QStringLiteral("packages"));
        writePackage(packages, QStringLiteral("A"), plainPackage());
        writeFile(packages + QLatin1String("/A/data/a.txt"));
        const QString data = dir.filePath(QStringLiteral("data"));
        QStringList filter;
        KarvoTools::PackageInfoVector collected = KarvoTools::createListOfPackages({ packages },
            &filter, KarvoTools::Exclude, { QStringLiteral("A") });
        KarvoTools::copyComponentData({ packages }, data, &collected, QStringLiteral("7z"),
            Karvo::AbstractArchive::Normal);
        const QString meta = dir.filePath(QStringLiteral("meta"));
        KarvoTools::copyMetaData(meta, data, collected, QStringLiteral("{AnyApplication}"),
            QStringLiteral("1.0.0"), {});

        const QDomElement entry = packageUpdate(readDocument(meta + QLatin1String("/Updates.xml")),
            QStringLiteral("A"));
        QCOMPARE(childTags(entry), (QStringList{ "Name", "DisplayName", "Version", "ReleaseDate",
            "UpdateFile", "ContentSha1", "DownloadableArchives" }));
        QCOMPARE(entry.firstChildElement(QStringLiteral("ContentSha1")).text(),
            QString::fromLatin1(readFile(data + QLatin1String("/A/1.0content.7z.sha1"))));
    }

    // Runs the driver program and judges it by what it leaves on disk. With the option,
    // Translations is missing from the entry, and neither de.qm nor license_de.txt is copied,
    // while Licenses and license.txt stay. The test writes no data file, so DownloadableArchives
    // isn't expected, though UpdateFile still is.
    void ignoreTranslations()
    {
        const QTemporaryDir dir;
        const QString packages = dir.filePath(QStringLiteral("packages"));
        writePackage(packages, QStringLiteral("A"), plainPackage()
            + "<Translations><Translation>de.qm</Translation></Translations>"
              "<Licenses><License name=\"L\" file=\"license.txt\"/></Licenses>");
        for (const char *file : { "de.qm", "license.txt", "license_de.txt" })
            writeFile(packages + QLatin1String("/A/meta/") + QLatin1String(file));
        const QString meta = dir.filePath(QStringLiteral("meta"));

        const ProgramRun run = runDriver({ QStringLiteral("metadata"), meta,
            dir.filePath(QStringLiteral("data")), packages, QStringLiteral("--ignore-translations") });
        // Checked before the catalogue is read, with the program's error output as the message,
        // since otherwise a failed run would only show up as a missing entry.
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QDomElement entry = packageUpdate(readDocument(meta + QLatin1String("/Updates.xml")),
            QStringLiteral("A"));
        QCOMPARE(childTags(entry), (QStringList{ "Name", "DisplayName", "Version", "ReleaseDate",
            "UpdateFile", "Licenses" }));
        QCOMPARE(QDir(meta + QLatin1String("/A")).entryList(QDir::Files), QStringList{ "license.txt" });
    }

    // Takes its packages from a finished repository instead of package folders. The script of p
    // lies packed in 1.0meta.7z and has to be unpacked, while q has its files openly in its folder
    // and gets them copied. No data is packed here, so copyComponentData isn't called.
    void repositoryPackages()
    {
        const QTemporaryDir dir;
        const QString repository = dir.filePath(QStringLiteral("repository"));
        // This entry has to come through unchanged. That includes the unusual Custom element with
        // its attribute and the SHA1, which is carried over and not computed anew: 0123 isn't the
        // checksum of the archive made below.
        const QString withArchive = "<PackageUpdate><Name>p</Name><Version>1.0</Version>"
            "<Script>s.qs</Script><SHA1>0123</SHA1><Custom a=\"b\">text</Custom></PackageUpdate>";
        const QString withoutArchive = "<PackageUpdate><Name>q</Name><Version>2.0</Version>"
            "<Script>x.qs</Script></PackageUpdate>";
        writeFile(repository + QLatin1String("/Updates.xml"), QString(QLatin1String("<Updates>")
            + withArchive + withoutArchive + QLatin1String("</Updates>")).toUtf8());
        QDir().mkpath(repository + QLatin1String("/p"));
        QCOMPARE(writeFixtureArchive(repository + QLatin1String("/p/1.0meta.7z"),
            { { FixtureEntry::File, QStringLiteral("p/s.qs"), QString(), "script" } }), QString());
        // The suffix is compared with regard to case: meta.7z, 2.0c.7z and a.zip.sha1 are left
        // out, but x.7Z is copied like an ordinary file. So is package.xml, unlike in golden,
        // where the source is a package folder.
        for (const char *file : { "package.xml", "x.qs", "x.7Z", "a.zip.sha1", "meta.7z", "2.0c.7z" })
            writeFile(repository + QLatin1String("/q/") + QLatin1String(file));

        QStringList filter;
        const KarvoTools::PackageInfoVector packages = KarvoTools::createListOfRepositoryPackages(
            { repository }, &filter, KarvoTools::Exclude);
        const QString meta = dir.filePath(QStringLiteral("meta"));
        KarvoTools::copyMetaData(meta, dir.filePath(QStringLiteral("data")), packages,
            QStringLiteral("{AnyApplication}"), QStringLiteral("1.0.0"), {});

        const QDomDocument catalogue = readDocument(meta + QLatin1String("/Updates.xml"));
        QCOMPARE(childTags(catalogue.documentElement()), (QStringList{ "ApplicationName",
            "ApplicationVersion", "Checksum", "PackageUpdate", "PackageUpdate" }));
        QString restored;
        QTextStream stream(&restored);
        // An indent of -1 writes the elements without line breaks or spaces between them, which is
        // the form of the input, so the two texts can be compared directly.
        packageUpdate(catalogue, QStringLiteral("p")).save(stream, -1);
        stream.flush();
        QCOMPARE(restored, withArchive);
        QCOMPARE(readFile(meta + QLatin1String("/p/s.qs")), QByteArray("script"));
        // Archives and checksums stay behind.
        QCOMPARE(QDir(meta + QLatin1String("/q")).entryList(QDir::Files),
            (QStringList{ "package.xml", "x.7Z", "x.qs" }));
    }

    // An Updates.xml already in the data folder is the starting point for the new one. Its header
    // stays as it was: the name remains Old, and no ApplicationVersion or Checksum is added. The
    // entry of A is replaced, 0.1 by 1.0, and not doubled, Other is kept although it isn't in the
    // list, and the XML declaration is dropped.
    void earlierCatalogue()
    {
        const QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        writeFile(data + QLatin1String("/Updates.xml"), "<?xml version=\"1.0\"?>\n<Updates>"
            "<ApplicationName>Old</ApplicationName><PackageUpdate><Name>A</Name><Version>0.1</Version>"
            "</PackageUpdate><PackageUpdate><Name>Other</Name><Version>3.0</Version></PackageUpdate>"
            "</Updates>");
        const QString packages = dir.filePath(QStringLiteral("packages"));
        writePackage(packages, QStringLiteral("A"), plainPackage());
        const QString meta = dir.filePath(QStringLiteral("meta"));

        writeMetadata(packages, data, meta);

        const QString catalogue = meta + QLatin1String("/Updates.xml");
        const QDomDocument document = readDocument(catalogue);
        QCOMPARE(childTags(document.documentElement()),
            (QStringList{ "ApplicationName", "PackageUpdate", "PackageUpdate" }));
        QCOMPARE(document.documentElement().firstChildElement().text(), QStringLiteral("Old"));
        QCOMPARE(packageUpdate(document, QStringLiteral("Other")).firstChildElement(
            QStringLiteral("Version")).text(), QStringLiteral("3.0"));
        QCOMPARE(packageUpdate(document, QStringLiteral("A")).firstChildElement(
            QStringLiteral("Version")).text(), QStringLiteral("1.0"));
        QVERIFY(!readFile(catalogue).startsWith("<?xml"));
    }

    // Without packages the catalogue still gets its root and the three header elements, and the
    // nested folder meta/sub is created on the way. No element has an attribute here, so the bytes
    // can be compared without sorting, the indent of one space included.
    void emptyList()
    {
        const QTemporaryDir dir;
        const QString meta = dir.filePath(QStringLiteral("meta/sub"));
        KarvoTools::copyMetaData(meta, dir.filePath(QStringLiteral("data")), {},
            QStringLiteral("App"), QStringLiteral("2.0"), {});
        const QString catalogue = meta + QLatin1String("/Updates.xml");
        QCOMPARE(readFile(catalogue), QByteArray("<Updates>\n <ApplicationName>App</ApplicationName>\n"
            " <ApplicationVersion>2.0</ApplicationVersion>\n <Checksum>true</Checksum>\n</Updates>\n"));
        QVERIFY(readsAsCatalogue(catalogue));
    }
};

// The moc include below has to come after the class: Q_OBJECT in a source file declares functions
// that only moc's output defines, and without it the program wouldn't link.
KARVO_TEST(TstRepositoryCatalogue)

#include "tst_repositorycatalogue.moc"
