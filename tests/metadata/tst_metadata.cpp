/*
 * Tests one cached metadata item: a directory with a catalogue "Updates.xml", a "repository.txt"
 * record, and package folders whose meta files have SHA-1 markers. Most tests write such a
 * directory into a temporary one, build a Metadata object on it and compare its answers and
 * warnings. Where an object is used again after its files changed, the test shows which answers
 * are read anew and which are held. The catalogue reader is compared with a DOM of the same
 * document, with parsePackageUpdate() giving the values expected for a package; that function also
 * has a test of its own.
 */
#include "fixturefiles.h"
#include "metadatafixture.h"
#include "testregistry.h"

#include <metadata/metadata.h>
#include <metadata/metadatajob.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using KarvoTest::readFile;
using KarvoTest::writeFile;
using MetadataFixture::catalogue;
using MetadataFixture::sha1Hex;
using MetadataFixture::writeMetaFile;

namespace {

// A cache item of a type other than Metadata, for the test that obsoletes() turns down a foreign
// item. It is inactive, so being in use cannot be the reason for the refusal.
class OtherItem : public Karvo::CacheableItem
{
public:
    QByteArray checksum() const override { return QByteArrayLiteral("other"); }
    bool isValid() const override { return true; }
    bool isActive() const override { return false; }
    bool obsoletes(CacheableItem *) override { return false; }
};

// Makes any warning fail the running test function from here on. A test that expects warnings
// first must therefore call this after them; Qt clears the pattern when the function ends.
void expectNoWarning()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

} // namespace

class TstMetadata : public QObject
{
    Q_OBJECT

private slots:
    void isValid_data()
    {
        // The content of one PackageUpdate element. A row can close it and open another in the
        // text to get two packages.
        QTest::addColumn<QByteArray>("package");
        // Files written with their marker beside them.
        QTest::addColumn<QStringList>("marked");
        // Files changed after their marker was written.
        QTest::addColumn<QStringList>("changed");
        // Files whose marker lies in the package directory.
        QTest::addColumn<QStringList>("markerInPackageDir");
        // A row with an empty warning must pass without a single warning.
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("warning");

        // Names one file in each of the four places a catalogue can refer to: script, license,
        // user interface and translation.
        const QByteArray allMeta = "<Name>A</Name><Script>script.qs</Script>"
            "<Licenses><License name=\"L\" file=\"license.txt\"/></Licenses>"
            "<UserInterfaces><UserInterface>form.ui</UserInterface></UserInterfaces>"
            "<Translations><Translation>de.qm</Translation></Translations>";
        // In the order of the catalogue above, which the rows rely on: mid(1) leaves out the
        // script, mid(0, 3) the translation, and mid(1, 2) both.
        const QStringList allFiles = { QStringLiteral("script.qs"), QStringLiteral("license.txt"),
                                       QStringLiteral("form.ui"), QStringLiteral("de.qm") };

        QTest::newRow("all markers present") << allMeta << allFiles << QStringList() << QStringList()
            << true << QString();
        QTest::newRow("missing script") << allMeta << allFiles.mid(1) << QStringList() << QStringList()
            << false << QStringLiteral("Cannot open \"script.qs\" for reading: \"No such file or directory\"");
        QTest::newRow("missing translation") << allMeta << allFiles.mid(0, 3) << QStringList() << QStringList()
            << false << QStringLiteral("Cannot open \"de.qm\" for reading: \"No such file or directory\"");
        // Only the first failure in catalogue order is told.
        QTest::newRow("first of two missing files") << allMeta << allFiles.mid(1, 2) << QStringList()
            << QStringList() << false
            << QStringLiteral("Cannot open \"script.qs\" for reading: \"No such file or directory\"");
        // With the next row this shows that packages are checked in catalogue order: whichever
        // problem comes first is the one reported, be it a missing file or a refused name.
        QTest::newRow("missing file before a refused package")
            << QByteArray("<Name>A</Name><Script>s.qs</Script></PackageUpdate>"
                          "<PackageUpdate><Name>../B</Name><Script>t.qs</Script>")
            << QStringList() << QStringList() << QStringList() << false
            << QStringLiteral("Cannot open \"s.qs\" for reading: \"No such file or directory\"");
        QTest::newRow("refused package before a missing file")
            << QByteArray("<Name>../B</Name><Script>t.qs</Script></PackageUpdate>"
                          "<PackageUpdate><Name>A</Name><Script>s.qs</Script>")
            << QStringList() << QStringList() << QStringList() << false
            << QStringLiteral("Refusing package name outside the metadata directory: \"../B\"");
        // mid(1) leaves the script out of the plain files, since the "changed" column writes it
        // with its marker and then edits it.
        QTest::newRow("changed file") << allMeta << allFiles.mid(1) << QStringList { QStringLiteral("script.qs") }
            << QStringList() << false << QStringLiteral("Unexpected checksum for file \"script.qs\"");
        // An empty script and a license without a file attribute name no file, so there is nothing
        // to look for.
        QTest::newRow("license without file, empty script")
            << QByteArray("<Name>A</Name><Script></Script><Licenses><License name=\"L\"/></Licenses>")
            << QStringList() << QStringList() << QStringList() << true << QString();
        QTest::newRow("user interfaces without children")
            << QByteArray("<Name>A</Name><UserInterfaces/>")
            << QStringList() << QStringList() << QStringList() << true << QString();
        // The second Licenses element names a file that does not exist, yet the item is valid:
        // that element is not looked at.
        QTest::newRow("only the first licenses")
            << QByteArray("<Name>A</Name><Licenses><License file=\"a.txt\"/></Licenses>"
                          "<Licenses><License file=\"missing.txt\"/></Licenses>")
            << QStringList { QStringLiteral("a.txt") } << QStringList() << QStringList() << true << QString();
        // Unlike Licenses, Script is checked each time it occurs; the second one fails here.
        QTest::newRow("every script element")
            << QByteArray("<Name>A</Name><Script>a.qs</Script><Script>b.qs</Script>")
            << QStringList { QStringLiteral("a.qs") } << QStringList() << QStringList() << false
            << QStringLiteral("Cannot open \"b.qs\" for reading: \"No such file or directory\"");
        // A marker belongs beside its file, here in A/sub and not in A. The next row puts it in A
        // and is refused, although the content and its SHA-1 match.
        QTest::newRow("marker in sub directory")
            << QByteArray("<Name>A</Name><UserInterfaces><UserInterface>sub/x.ui</UserInterface></UserInterfaces>")
            << QStringList { QStringLiteral("sub/x.ui") } << QStringList() << QStringList() << true << QString();
        QTest::newRow("sub directory file, marker in package")
            << QByteArray("<Name>A</Name><UserInterfaces><UserInterface>sub/x.ui</UserInterface></UserInterfaces>")
            << QStringList() << QStringList() << QStringList { QStringLiteral("sub/x.ui") } << false
            << QStringLiteral("Unexpected checksum for file \"sub/x.ui\"");
        // A space and a no-break space written as character references count as blank too, so this
        // is the same as no script.
        QTest::newRow("blank script text, also from references")
            << QByteArray("<Name>A</Name><Script> &#32;&#160; </Script>")
            << QStringList() << QStringList() << QStringList() << true << QString();
        // In CDATA a blank is kept as text, so a file named by a single space is looked for.
        QTest::newRow("blank CDATA script text")
            << QByteArray("<Name>A</Name><Script><![CDATA[ ]]></Script>")
            << QStringList() << QStringList() << QStringList() << false
            << QStringLiteral("Cannot open \" \" for reading: \"No such file or directory\"");
        // The comment and the blank inside the inner element drop out and the reference becomes an
        // ampersand. The line break at the end stays and is part of the file name.
        QTest::newRow("script text around comments and elements")
            << QByteArray("<Name>A</Name><Script>a<!-- c -->&amp;b<x> </x>.qs\n</Script>")
            << QStringList { QStringLiteral("a&b.qs\n") } << QStringList() << QStringList() << true << QString();
        QTest::newRow("last name, around an element")
            << QByteArray("<Name>B</Name><Name>A<x>y</x></Name><Script>s.qs</Script>")
            << QStringList() << QStringList() << QStringList() << false
            << QStringLiteral("Cannot open \"s.qs\" for reading: \"No such file or directory\"");
        // Package B has no directory here. The item is valid because the last Name decides, so the
        // file is looked up below A.
        QTest::newRow("last name")
            << QByteArray("<Name>B</Name><Name><!-- c -->A</Name><Script>s.qs</Script>")
            << QStringList { QStringLiteral("s.qs") } << QStringList() << QStringList() << true << QString();
        QTest::newRow("no meta elements") << QByteArray("<Name>A</Name><Version>1</Version>")
            << QStringList() << QStringList() << QStringList() << true << QString();
        // The name itself is refused, before any attempt to open the file; otherwise the warning
        // would be "Cannot open".
        QTest::newRow("file name leaving the package")
            << QByteArray("<Name>A</Name><Script>../B/script.qs</Script>")
            << QStringList() << QStringList() << QStringList() << false
            << QStringLiteral("Refusing meta file outside the package directory: \"../B/script.qs\"");
        // An absolute path is refused even if such a file exists on the machine.
        QTest::newRow("absolute file name")
            << QByteArray("<Name>A</Name><Script>/etc/hostname</Script>")
            << QStringList() << QStringList() << QStringList() << false
            << QStringLiteral("Refusing meta file outside the package directory: \"/etc/hostname\"");
        QTest::newRow("package name leaving the directory")
            << QByteArray("<Name>../A</Name><Script>script.qs</Script>")
            << QStringList() << QStringList() << QStringList() << false
            << QStringLiteral("Refusing package name outside the metadata directory: \"../A\"");
    }

    void isValid()
    {
        QFETCH(QByteArray, package);
        QFETCH(QStringList, marked);
        QFETCH(QStringList, changed);
        QFETCH(QStringList, markerInPackageDir);
        QFETCH(bool, valid);
        QFETCH(QString, warning);

        QTemporaryDir dir;
        // Always "A", whatever name the row's catalogue gives, so a package of another name finds
        // no files.
        const QString packageDir = dir.filePath(QStringLiteral("A"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("Updates.xml")),
                          catalogue("<PackageUpdate>" + package + "</PackageUpdate>\n")));
        // The content is the file's own name, so different files get different markers.
        for (const QString &name : std::as_const(marked))
            QVERIFY(writeMetaFile(packageDir, name, name.toUtf8()));
        // The marker is that of "unpacked"; the second write replaces just the content, so the
        // SHA-1 no longer fits.
        for (const QString &name : std::as_const(changed)) {
            QVERIFY(writeMetaFile(packageDir, name, "unpacked"));
            QVERIFY(writeFile(packageDir + QLatin1Char('/') + name, "edited"));
        }
        // Writes the marker by hand at the top of the package, even if the file lies in a sub
        // directory.
        for (const QString &name : std::as_const(markerInPackageDir)) {
            QVERIFY(writeFile(packageDir + QLatin1Char('/') + name, "content"));
            QVERIFY(writeFile(packageDir + QLatin1Char('/') + QLatin1String(sha1Hex("content"))
                              + QLatin1String(".sha1"), QByteArray()));
        }

        // An ignored message that never appears fails the test, so the warning is required and not
        // merely allowed.
        if (warning.isEmpty())
            expectNoWarning();
        else
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QCOMPARE(Karvo::Metadata(dir.path()).isValid(), valid);
    }

    void isValidCatalogueErrors()
    {
        QTemporaryDir dir;
        // One object for all three steps: a failed check must not be remembered once the catalogue
        // is there and readable.
        Karvo::Metadata metadata(dir.path());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^Cannot open \".*/Updates.xml\" for reading: \"No such file or directory\"$")));
        QVERIFY(!metadata.isValid());

        QVERIFY(writeFile(dir.filePath(QStringLiteral("Updates.xml")), "<Updates><PackageUpdate>"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot set document content: ")));
        QVERIFY(!metadata.isValid());

        // A catalogue without packages names no files and is valid.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("Updates.xml")), catalogue(QByteArray())));
        expectNoWarning();
        QVERIFY(metadata.isValid());
    }

    // One content is read once: a check after the catalogue or a meta file
    // changed sees the change.
    void isValidAfterChanges()
    {
        QTemporaryDir dir;
        const QString updates = dir.filePath(QStringLiteral("Updates.xml"));
        const QString packageDir = dir.filePath(QStringLiteral("A"));
        QVERIFY(writeFile(updates, catalogue("<PackageUpdate><Name>A</Name><Script>s.qs</Script>"
                                             "</PackageUpdate>\n")));
        QVERIFY(writeMetaFile(packageDir, QStringLiteral("s.qs"), "script"));
        Karvo::Metadata metadata(dir.path());
        QVERIFY(metadata.isValid());

        // The marker still carries the SHA-1 of "script", so the second check notices the edit
        // although the first one passed.
        QVERIFY(writeFile(packageDir + QLatin1String("/s.qs"), "edited"));
        QTest::ignoreMessage(QtWarningMsg, "Unexpected checksum for file \"s.qs\"");
        QVERIFY(!metadata.isValid());

        // The edited file is still there, but the catalogue no longer names it, so it does not
        // matter.
        QVERIFY(writeFile(updates, catalogue("<PackageUpdate><Name>A</Name></PackageUpdate>\n")));
        QVERIFY(metadata.isValid());
        QVERIFY(writeFile(updates, catalogue("<PackageUpdate><Name>A</Name><Script>t.qs</Script>"
                                             "</PackageUpdate>\n")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot open \"t.qs\"")));
        QVERIFY(!metadata.isValid());

        // An empty file is no XML document; the result held for the earlier content must not be
        // used for it.
        QVERIFY(writeFile(updates, QByteArray()));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot set document content: ")));
        QVERIFY(!metadata.isValid());
    }

    void filesLinkedToAFifo_data()
    {
        // The path, relative to the item, of the file that gets replaced by the link.
        QTest::addColumn<QString>("linked");
        QTest::addColumn<QString>("warning");

        // The two cases differ in their wording: the catalogue is refused for what the link leads
        // to, a meta file for being a link at all.
        QTest::newRow("catalogue") << QStringLiteral("Updates.xml")
            << QStringLiteral("^Cannot open \".*/Updates.xml\" for reading: .*/Updates.xml.* is not a regular file");
        QTest::newRow("meta file") << QStringLiteral("A/s.qs")
            << QStringLiteral("^Refusing meta file that is, or lies below, a link: .*/A/s.qs");
    }

    // A file of the item that is a link to a FIFO is never waited on: the
    // item is invalid, and its checksum unknown when it is the catalogue.
    void filesLinkedToAFifo()
    {
        QFETCH(QString, linked);
        QFETCH(QString, warning);

        QTemporaryDir dir;
        const QByteArray content = catalogue("<PackageUpdate><Name>A</Name><Script>s.qs</Script></PackageUpdate>\n");
        QVERIFY(writeFile(dir.filePath(QStringLiteral("Updates.xml")), content));
        QVERIFY(writeMetaFile(dir.filePath(QStringLiteral("A")), QStringLiteral("s.qs"), "script"));
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        // Opening a FIFO for reading normally blocks until a writer comes. None does here, so a
        // reader that waits would hang this test instead of failing it.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // QFile::link() does not replace an existing file, so the regular one has to go first.
        QVERIFY(QFile::remove(dir.filePath(linked)));
        QVERIFY(QFile::link(fifo, dir.filePath(linked)));

        Karvo::Metadata metadata(dir.path());
        // The checksum is taken from the catalogue alone, so a linked meta file leaves it known.
        QCOMPARE(metadata.checksum().isEmpty(), linked == QLatin1String("Updates.xml"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        QVERIFY(!metadata.isValid());
    }

    // The single pass reads what the DOM reads; documents it leaves to the
    // DOM are read there.
    void readCatalogue_data()
    {
        QTest::addColumn<QByteArray>("document");

        QTest::newRow("plain") << catalogue("<PackageUpdate><Name>A</Name><Version>1.0</Version>"
            "<SHA1>abc</SHA1><Script>s.qs</Script></PackageUpdate>\n<PackageUpdate><Name>B</Name>"
            "</PackageUpdate>\n");
        // Checksum and SHA1 occur twice with different values to show that the first is taken. The
        // blanks and the comment in the first SHA1 check that the text is put together as the DOM
        // does it.
        QTest::newRow("top-level elements, the first counts")
            << QByteArray("<Updates><Checksum>False</Checksum><SHA1> x<!-- c -->y </SHA1>"
                          "<MetadataName>m.7z</MetadataName><Checksum>true</Checksum><SHA1>z</SHA1>"
                          "<RepositoryUpdate><Repository action=\"add\" url=\"u\"/></RepositoryUpdate>"
                          "</Updates>");
        // The elements exist but hold no text, which must be told apart from elements that are
        // absent.
        QTest::newRow("empty top-level elements")
            << QByteArray("<Updates><Checksum/><SHA1></SHA1><MetadataName><![CDATA[]]></MetadataName>"
                          "</Updates>");
        // The inner SHA1 is part of the outer one's text and not an element of the package. Of the
        // two names, the later "C" is the one that counts.
        QTest::newRow("text around elements, CDATA and references")
            << QByteArray("<Updates><PackageUpdate><Name>A<x>b</x>&amp;</Name><Version>\n 1.<![CDATA[ 0]]>"
                          "</Version><SHA1>a<SHA1>b</SHA1></SHA1><Name>C</Name><Licenses><License "
                          "file=\"l.txt\"/></Licenses></PackageUpdate></Updates>");
        // Only direct children count: the PackageUpdate inside x is no package, and the Name
        // inside y is no name. What remains is one package named "C".
        QTest::newRow("nested names") << QByteArray("<Updates><x><PackageUpdate><Name>A</Name>"
            "</PackageUpdate></x><PackageUpdate><y><Name>B</Name></y><Name>C</Name></PackageUpdate></Updates>");
        // Needs the entity declared in the document type to be replaced, both in the top-level
        // SHA1 and in the package.
        QTest::newRow("document type and entity") << QByteArray("<!DOCTYPE Updates [<!ENTITY e \"E\">]>"
            "<Updates><SHA1>&e;</SHA1><PackageUpdate><Name>&e;</Name><Version>&e;1</Version>"
            "</PackageUpdate></Updates>");
    }

    void readCatalogue()
    {
        QFETCH(QByteArray, document);

        // The DOM serves as the measure, so the rows need no expected values.
        QDomDocument dom;
        QVERIFY(dom.setContent(document));
        const QDomElement root = dom.documentElement();
        // Returns nothing for a missing element and an empty string for an empty one, as the
        // fields of the catalogue do.
        const auto firstText = [&root](const QString &name) -> std::optional<QString> {
            const QDomElement element = root.firstChildElement(name);
            return element.isNull() ? std::nullopt : std::optional<QString>(element.text());
        };

        // The directory stays empty, because readCatalogue() gets the document passed in and does
        // not need the file.
        QTemporaryDir dir;
        Karvo::Metadata::Catalogue read;
        QString error;
        QVERIFY(Karvo::Metadata(dir.path()).readCatalogue(document, &read, &error));
        QCOMPARE(read.checksum, firstText(QStringLiteral("Checksum")));
        QCOMPARE(read.sha1, firstText(QStringLiteral("SHA1")));
        QCOMPARE(read.metadataName, firstText(QStringLiteral("MetadataName")));
        QCOMPARE(read.hasRepositoryUpdate, !root.firstChildElement(QStringLiteral("RepositoryUpdate")).isNull());

        qsizetype index = 0;
        for (QDomElement entry = root.firstChildElement(QStringLiteral("PackageUpdate")); !entry.isNull();
             entry = entry.nextSiblingElement(QStringLiteral("PackageUpdate")), ++index) {
            QString name;
            QString version;
            QString hash;
            // Both flags are true so that the version and the hash are filled in as well.
            const bool hasMeta = Karvo::MetadataJob::parsePackageUpdate(entry.childNodes(), name, version,
                                                                        hash, true, true);
            // Stops the test before at() would reach past the end if the reader found too few
            // packages.
            QVERIFY(index < read.packages.size());
            const Karvo::Metadata::CataloguePackage &package = read.packages.at(index);
            QCOMPARE(package.name, name);
            QCOMPARE(package.version, version);
            QCOMPARE(package.hash, hash);
            QCOMPARE(package.hasMetaData, hasMeta);
        }
        // The loop has compared every package of the DOM; this catches any the reader found beyond
        // those.
        QCOMPARE(read.packages.size(), index);
    }

    void readCatalogueNotWellFormed()
    {
        QTemporaryDir dir;
        Karvo::Metadata::Catalogue read;
        QString error;
        // Neither element is closed. The failure must come with a text, whose wording is left open
        // here.
        QVERIFY(!Karvo::Metadata(dir.path()).readCatalogue("<Updates><PackageUpdate>", &read, &error));
        QVERIFY(!error.isEmpty());
    }

    void catalogueBeyondBounds_data()
    {
        QTest::addColumn<QByteArray>("packages");
        QTest::addColumn<QString>("warning");

        // Refused before a DOM is built, which would overflow the stack.
        QTest::newRow("nested 100000 deep")
            << "<PackageUpdate>" + QByteArray("<Name>").repeated(100000)
                   + QByteArray("</Name>").repeated(100000) + "</PackageUpdate>\n"
            << QStringLiteral("Cannot set document content: \"Elements are nested deeper than 256 levels.\"");
        // One byte over the limit of 1024 * 1024; the next row does the same with an attribute.
        QTest::newRow("description beyond 1 MiB")
            << "<PackageUpdate><Name>A</Name><Description>" + QByteArray(1024 * 1024 + 1, 'd')
                   + "</Description></PackageUpdate>\n"
            << QStringLiteral("Cannot set document content: \"The text of element \\\"Description\\\" is "
                              "longer than 1 MiB.\"");
        QTest::newRow("licence file name beyond 1 MiB")
            << "<PackageUpdate><Name>A</Name><Licenses><License file=\"" + QByteArray(1024 * 1024 + 1, 'f')
                   + "\"/></Licenses></PackageUpdate>\n"
            << QStringLiteral("Cannot set document content: \"The attribute \\\"file\\\" of element "
                              "\\\"License\\\" is longer than 1 MiB.\"");
        // The empty content makes the test enlarge the file instead, and %1 becomes its path.
        QTest::newRow("larger than 256 MiB") << QByteArray()
            << QStringLiteral("The file \"%1\" is larger than 256 MiB.");
    }

    // A cached catalogue beyond the bounds of XML from outside is neither
    // valid nor read.
    void catalogueBeyondBounds()
    {
        QFETCH(QByteArray, packages);
        QFETCH(QString, warning);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Updates.xml"));
        QVERIFY(writeFile(path, catalogue(packages)));
        // 256 * 1024 * 1024 + 1 = 268435457 is one byte too many and still fits into an int.
        // Resizing avoids building that much content in memory.
        if (packages.isEmpty())
            QVERIFY(QFile::resize(path, 256 * 1024 * 1024 + 1));
        Karvo::Metadata metadata(dir.path());
        // replace() changes the string it is called on, so it works on a copy. The rows without %1
        // come through unchanged.
        const QByteArray expected = QString(warning).replace(QLatin1String("%1"), path).toUtf8();
        QTest::ignoreMessage(QtWarningMsg, expected.constData());
        QVERIFY(!metadata.isValid());
        // One ignoreMessage() covers one message, so the second read needs its own. It also shows
        // that updatesDocument() applies the same bounds as isValid().
        QTest::ignoreMessage(QtWarningMsg, expected.constData());
        QVERIFY(metadata.updatesDocument().isNull());
    }

    void catalogueCounts_data()
    {
        QTest::addColumn<QByteArray>("document");
        // The number of packages read, compared just in the rows without an error.
        QTest::addColumn<qsizetype>("packages");
        QTest::addColumn<QString>("error");

        const QByteArray package = "<PackageUpdate><Name>p</Name><Version>1</Version></PackageUpdate>\n";
        const QByteArray repository = "<Repository action=\"add\" url=\"u\"/>\n";
        const QString tooManyPackages = QStringLiteral("The catalogue holds more than 100000 packages.");
        // Exactly 100000 packages are still accepted; the next row has one more and is refused.
        QTest::newRow("100000 packages") << catalogue(package.repeated(100000)) << qsizetype(100000)
                                         << QString();
        QTest::newRow("100001 packages") << catalogue(package.repeated(100001)) << qsizetype(0)
                                         << tooManyPackages;
        // The limit must hold as well for a document with a document type declaration.
        QTest::newRow("100001 packages after a document type")
            << "<!DOCTYPE Updates>" + catalogue(package.repeated(100001)) << qsizetype(0)
            << tooManyPackages;
        // What is counted are the Repository elements, here all within a single RepositoryUpdate:
        // 1000 pass and 1001 do not.
        QTest::newRow("1000 repository updates")
            << catalogue(package + "<RepositoryUpdate>" + repository.repeated(1000) + "</RepositoryUpdate>")
            << qsizetype(1) << QString();
        QTest::newRow("1001 repository updates")
            << catalogue(package + "<RepositoryUpdate>" + repository.repeated(1001) + "</RepositoryUpdate>")
            << qsizetype(0) << QStringLiteral("The catalogue holds more than 1000 repository updates.");
    }

    // A catalogue of more packages or repository updates than any real one
    // holds is refused as it is read, fresh or cached.
    void catalogueCounts()
    {
        QFETCH(QByteArray, document);
        QFETCH(qsizetype, packages);
        QFETCH(QString, error);

        QTemporaryDir dir;
        Karvo::Metadata::Catalogue read;
        QString readError;
        // This is the fresh case, with the document passed in. On success the error text must stay
        // empty.
        QCOMPARE(Karvo::Metadata(dir.path()).readCatalogue(document, &read, &readError), error.isEmpty());
        QCOMPARE(readError, error);
        if (error.isEmpty()) {
            QCOMPARE(read.packages.size(), packages);
            return;
        }

        // The cached case: the same document, read from the file by isValid(), must be refused for
        // the same reason.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("Updates.xml")), document));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Cannot set document content: \"%1\"")
                                                          .arg(error)));
        QVERIFY(!Karvo::Metadata(dir.path()).isValid());
    }

    void checksum()
    {
        QTemporaryDir dir;
        Karvo::Metadata metadata(dir.path());
        QVERIFY(metadata.checksum().isEmpty());

        // An empty result is not kept: the next call reads again.
        const QByteArray content = catalogue(QByteArray());
        QVERIFY(writeFile(dir.filePath(QStringLiteral("Updates.xml")), content));
        QCOMPARE(metadata.checksum(), sha1Hex(content));

        // A checksum once read is held, so the later edit goes unseen. An item thus keeps the
        // identity it had when first read.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("Updates.xml")), "changed"));
        QCOMPARE(metadata.checksum(), sha1Hex(content));

        // A value set from outside replaces the one held and is returned as it is, without a look
        // at the file.
        metadata.setChecksum("0123");
        QCOMPARE(metadata.checksum(), QByteArray("0123"));
    }

    void updatesDocument()
    {
        QTemporaryDir dir;
        // The same object is asked three times: both failures give a null document, and neither
        // prevents the last read from succeeding.
        Karvo::Metadata metadata(dir.path());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot open \".*/Updates.xml\"")));
        QVERIFY(metadata.updatesDocument().isNull());

        QVERIFY(writeFile(dir.filePath(QStringLiteral("Updates.xml")), "<Updates>"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot set document content: ")));
        QVERIFY(metadata.updatesDocument().isNull());

        // Only the first repository update, its elements and attributes.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("Updates.xml")), catalogue(
            "<PackageUpdate><Name>A</Name><Description>text</Description></PackageUpdate>"
            "<RepositoryUpdate><Repository action=\"add\" url=\"http://a\" displayname=\"A\">text</Repository>"
            "</RepositoryUpdate><RepositoryUpdate><Repository action=\"remove\" url=\"http://b\"/>"
            "</RepositoryUpdate>")));
        const QDomElement root = metadata.updatesDocument().documentElement();
        QCOMPARE(root.tagName(), QStringLiteral("Updates"));
        // The document is a reduced one: of the catalogue's three children just the first
        // RepositoryUpdate is left, and the package is gone.
        QCOMPARE(root.childNodes().count(), 1);
        const QDomElement repository = root.firstChildElement(QStringLiteral("RepositoryUpdate"))
            .firstChildElement(QStringLiteral("Repository"));
        QCOMPARE(repository.attribute(QStringLiteral("action")), QStringLiteral("add"));
        QCOMPARE(repository.attribute(QStringLiteral("url")), QStringLiteral("http://a"));
        QCOMPARE(repository.attribute(QStringLiteral("displayname")), QStringLiteral("A"));
        // The "remove" entry of the second RepositoryUpdate must not show up beside the first.
        QVERIFY(repository.nextSiblingElement().isNull());
    }

    void obsoletes_data()
    {
        // A null record means no readable "repository.txt"; an empty URL an
        // item the current run does not use.
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("otherRecord");
        QTest::addColumn<QString>("otherUrl");
        // True requires that this item is in use, the other is not, and their repository paths
        // agree.
        QTest::addColumn<bool>("obsoletes");

        // The URL's path "/new" differs from the record, yet the result is true: the records are
        // compared first.
        QTest::newRow("equal persistent paths") << QByteArray("/repo") << QStringLiteral("http://a/new")
            << QByteArray("/repo") << QString() << true;
        QTest::newRow("both records unreadable") << QByteArray() << QStringLiteral("http://a/repo")
            << QByteArray() << QString() << true;
        // Without a record of its own, the item falls back on the path of its URL. The host plays
        // no part, so a repository that moved to another server still replaces its old item.
        QTest::newRow("two hosts, one path") << QByteArray() << QStringLiteral("http://one.example/repo")
            << QByteArray("/repo") << QString() << true;
        // The path from the URL is compared in its percent-encoded form, which is how records are
        // written.
        QTest::newRow("encoded path") << QByteArray() << QStringLiteral("http://a/my repo")
            << QByteArray("/my%20repo") << QString() << true;
        QTest::newRow("other path") << QByteArray("/repo") << QStringLiteral("http://a/repo")
            << QByteArray("/other") << QString() << false;
        // An item in use is never made obsolete, even by one with the same record and URL.
        QTest::newRow("other active") << QByteArray("/repo") << QStringLiteral("http://a/repo")
            << QByteArray("/repo") << QStringLiteral("http://a/repo") << false;
        QTest::newRow("this inactive") << QByteArray("/repo") << QString()
            << QByteArray("/repo") << QString() << false;
    }

    void obsoletes()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, url);
        QFETCH(QByteArray, otherRecord);
        QFETCH(QString, otherUrl);
        QFETCH(bool, obsoletes);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("this"));
        const QString otherPath = dir.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(path) && QDir().mkpath(otherPath));
        // isNull() and not isEmpty(): a null record means that no file is written.
        if (!record.isNull())
            QVERIFY(writeFile(path + QLatin1String("/repository.txt"), record));
        if (!otherRecord.isNull())
            QVERIFY(writeFile(otherPath + QLatin1String("/repository.txt"), otherRecord));

        Karvo::Metadata item(path);
        Karvo::Metadata other(otherPath);
        // Without a repository set, an item counts as inactive.
        if (!url.isEmpty())
            item.setRepository(Karvo::Repository(QUrl(url), false));
        if (!otherUrl.isEmpty())
            other.setRepository(Karvo::Repository(QUrl(otherUrl), false));

        QCOMPARE(item.obsoletes(&other), obsoletes);
    }

    void obsoletesOtherItems()
    {
        QTemporaryDir dir;
        Karvo::Metadata item(dir.path());
        // Makes the item active, so that the refusals below come from the argument and not from
        // the item itself.
        item.setRepository(Karvo::Repository(QUrl(QStringLiteral("http://a/repo")), false));
        OtherItem other;
        QVERIFY(!item.obsoletes(nullptr));
        QVERIFY(!item.obsoletes(&other));
    }

    void persistentRepositoryPath()
    {
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("repository.txt"));
        Karvo::Metadata metadata(dir.path());

        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral(
            "Cannot open \"%1\" for reading: \"No such file or directory\"").arg(record)));
        // The missing file gives an empty path and a warning. The next read finds the file, so the
        // failure is not held.
        QCOMPARE(metadata.persistentRepositoryPath(), QString());

        // Blanks and the line break around the path are cut off.
        QVERIFY(writeFile(record, " /read/path \n"));
        QCOMPARE(metadata.persistentRepositoryPath(), QStringLiteral("/read/path"));

        // Just the path is recorded, percent-encoded: the user, the host and the query drop out,
        // the space becomes %20, and the umlaut its two UTF-8 bytes %C3%A4.
        metadata.setPersistentRepositoryPath(QUrl(QStringLiteral("https://user@host/my repo/ä?x=1")));
        QCOMPARE(readFile(record), QByteArray("/my%20repo/%C3%A4"));
        QCOMPARE(metadata.persistentRepositoryPath(), QStringLiteral("/my%20repo/%C3%A4"));

        // The same path does not touch the file.
        QVERIFY(writeFile(record, "edited"));
        // Another host and an already encoded path, but the encoded result equals the value held,
        // so nothing is written and "edited" stays in the file.
        metadata.setPersistentRepositoryPath(QUrl(QStringLiteral("http://other/my%20repo/%C3%A4")));
        QCOMPARE(readFile(record), QByteArray("edited"));

        // A record that cannot be written keeps the value held, and the file
        // its content.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral(
            "Cannot write \"%1\" : \"File too large\"").arg(record)));
        {
            // The block ends the limit before anything else is written; "/longer/path" with its 12
            // characters does not fit into 3.
            const MetadataFixture::FileSizeLimit limit(3);
            metadata.setPersistentRepositoryPath(QUrl(QStringLiteral("http://a/longer/path")));
        }
        QCOMPARE(readFile(record), QByteArray("edited"));
        // The value comes from memory, since the file says "edited" by now. Had the failed path
        // been taken over, the object and its record would disagree.
        QCOMPARE(metadata.persistentRepositoryPath(), QStringLiteral("/my%20repo/%C3%A4"));

        Karvo::Metadata missing(dir.filePath(QStringLiteral("missing")));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("missing/repository.txt")), "/old"));
        // Reads the record while it exists, so that the object holds a value when the directory is
        // removed.
        QCOMPARE(missing.persistentRepositoryPath(), QStringLiteral("/old"));
        QVERIFY(QDir(dir.filePath(QStringLiteral("missing"))).removeRecursively());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^Cannot open \".*/missing/repository.txt\" for writing: ")));
        missing.setPersistentRepositoryPath(QUrl(QStringLiteral("http://a/new")));
        // Opening the file fails this time, not writing to it, and again the earlier value stays.
        QCOMPARE(missing.persistentRepositoryPath(), QStringLiteral("/old"));
    }

    void containsRepositoryUpdates_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("found");

        // The search is for the literal tag in the text and not a parse; the next row is not even
        // well-formed and still counts as found.
        QTest::newRow("own line") << QByteArray("<Updates>\n<RepositoryUpdate>\n</RepositoryUpdate>\n</Updates>")
            << true;
        QTest::newRow("surrounding blanks") << QByteArray("<Updates>\n \t <RepositoryUpdate>  \r\n") << true;
        QTest::newRow("inside a line") << QByteArray("<Updates><RepositoryUpdate><Repository/></RepositoryUpdate>")
            << true;
        // An attribute, blanks inside the brackets or a line break within the name keep the text
        // from matching, so the last rows find nothing.
        QTest::newRow("with attributes") << QByteArray("<Updates>\n<RepositoryUpdate a=\"1\">\n") << false;
        QTest::newRow("blanks in the brackets") << QByteArray("<Updates>\n< RepositoryUpdate >\n") << false;
        QTest::newRow("split lines") << QByteArray("<Updates>\n<Repository\nUpdate>\n") << false;
        QTest::newRow("none") << QByteArray("<Updates>\n<PackageUpdate/>\n</Updates>") << false;
    }

    void containsRepositoryUpdates()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, found);

        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("Updates.xml")), content));
        QCOMPARE(Karvo::Metadata(dir.path()).containsRepositoryUpdates(), found);
    }

    void containsRepositoryUpdatesWithoutCatalogue()
    {
        QTemporaryDir dir;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot open \".*/Updates.xml\"")));
        // An unreadable catalogue counts as one without repository updates and is reported by a
        // warning.
        QVERIFY(!Karvo::Metadata(dir.path()).containsRepositoryUpdates());
    }

    void parsePackageUpdate_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("testCheckSum");
        // "unset" in the next three columns means that the call must leave the variable as it was.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("hash");
        QTest::addColumn<bool>("hasMeta");

        // The comment and the loose text check that nodes other than elements are passed over. The
        // empty Licenses element is enough for the entry to count as having meta data.
        const QByteArray full = "<Name>A</Name><!-- note --><Version>1.0</Version><SHA1>abc</SHA1>"
                                "<Licenses/>text";
        QTest::newRow("online, checksums") << full << true << true << "A" << "1.0" << "abc" << true;
        // Offline the version is cleared although the entry has one, while the hash is still read.
        QTest::newRow("offline") << full << false << true << "A" << "" << "abc" << true;
        // Without the checksum test the hash is not touched, so it keeps the value the caller put
        // in.
        QTest::newRow("no checksum test") << full << true << false << "A" << "1.0" << "unset" << true;
        QTest::newRow("later element wins")
            << QByteArray("<Name>A</Name><Name>B</Name><Script>s.qs</Script>")
            << true << true << "B" << "unset" << "unset" << true;
        // Elements such as Description do not make an entry one with meta data; Script or Licenses
        // do.
        QTest::newRow("no meta elements") << QByteArray("<Name>A</Name><Description>d</Description>")
            << true << true << "A" << "unset" << "unset" << false;
        // Element names in lower case are not recognized, neither for the name nor for the script.
        QTest::newRow("case matters") << QByteArray("<name>A</name><script>s.qs</script>")
            << true << true << "unset" << "unset" << "unset" << false;
    }

    void parsePackageUpdate()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, online);
        QFETCH(bool, testCheckSum);

        QDomDocument document;
        QVERIFY(document.setContent("<PackageUpdate>" + entry + "</PackageUpdate>"));
        // A start value that no entry contains shows whether the call wrote to a variable, even
        // when it wrote an empty string.
        QString name = QStringLiteral("unset");
        QString version = name;
        QString hash = name;
        // Takes the child nodes of the entry and not the entry itself, the same way
        // readCatalogue() above calls it.
        const bool hasMeta = Karvo::MetadataJob::parsePackageUpdate(document.documentElement().childNodes(),
                                                                    name, version, hash, online, testCheckSum);
        QTEST(name, "name");
        QTEST(version, "version");
        QTEST(hash, "hash");
        QTEST(hasMeta, "hasMeta");
    }
};

KARVO_TEST(TstMetadata)
#include "tst_metadata.moc"
