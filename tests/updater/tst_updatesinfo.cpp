/*
 * Writes small Updates.xml catalogues to temporary files, lets UpdatesInfo read them, and compares
 * the error, the entry count and the values with what is expected. The helpers at the top build
 * both sides: catalogue() and entry() make the XML, entryValues() the hash it should yield, so
 * they have to change together. The tests follow one order of calls: construct with the post-load
 * default, setFileName(), parseFile(), then look at the result. Where an expected error names a
 * line and column, these depend on the exact text and line breaks of the helpers.
 */
#include "testregistry.h"

#include <updater/updatesinfo.h>

#include <QFile>
#include <QLocale>
#include <QSequentialIterable>
#include <QTemporaryDir>
#include <QTest>

using ZvUpdater::UpdatesInfo;

namespace {

using TreeName = QPair<QString, bool>;
using OperationList = QList<QPair<QString, QVariant>>;

QByteArray catalogue(const QByteArray &packages)
{
    return "<Updates>\n"
           " <ApplicationName>{AnyApplication}</ApplicationName>\n"
           " <ApplicationVersion>1.0.0</ApplicationVersion>\n" + packages + "</Updates>\n";
}

// A complete entry named A with the given extra children.
QByteArray entry(const QByteArray &children = QByteArray())
{
    return " <PackageUpdate>\n  <Name>A</Name>\n  <Version>1.0</Version>\n"
           "  <ReleaseDate>2024-01-01</ReleaseDate>\n" + children + " </PackageUpdate>\n";
}

// The values of entry() with the given extra values.
QVariantHash entryValues(const QVariantHash &extra = QVariantHash())
{
    QVariantHash values{
        {QStringLiteral("Name"), QStringLiteral("A")},
        {QStringLiteral("Version"), QStringLiteral("1.0")},
        {QStringLiteral("inheritVersionFrom"), QString()},
        {QStringLiteral("ReleaseDate"), QStringLiteral("2024-01-01")}
    };
    // Inserting a hash overwrites equal keys, so a row can also replace a base value: an extra
    // Name of B gives B and leaves the other three as they are.
    values.insert(extra);
    return values;
}

// A %1 in the detail survives, so a caller can still fill it with arg(), as oversizedFile() does
// with the path.
QString invalidContent(const char *detail)
{
    return QStringLiteral("Updates.xml contains invalid content: ") + QString::fromUtf8(detail);
}

QVariant scripts(const char *kind, const char *file)
{
    return QVariantHash{{QString::fromLatin1(kind), QString::fromLatin1(file)}};
}

// The container types matter to the comparison: a QVariant with a map does not equal one with a
// hash, even for the same content. The priority is text, not a number.
QVariantMap license(const char *file, const char *priority)
{
    return QVariantMap{{QStringLiteral("file"), QString::fromLatin1(file)},
        {QStringLiteral("priority"), QString::fromLatin1(priority)}};
}

// Gives false for a short write too. Empty content passes, since 0 bytes written equal a size of
// 0, and the row with the empty file needs that. The QFile is destroyed on return, which flushes
// and closes it before a reader opens the path.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The catalogue read from a file of the content.
UpdatesInfo readCatalogue(const QByteArray &content)
{
    // The directory and its file are deleted on return, so the result must already hold all that
    // was read. If the write fails, the object comes back unread.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Updates.xml"));
    UpdatesInfo info(false);
    if (!writeFile(path, content))
        return info;
    info.setFileName(path);
    info.parseFile();
    return info;
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot with the _data suffix
// exists, and calls cleanup() after each run. The default locale belongs to the whole process and
// outlives a run, so the class keeps the one it found when it was built.
class TstUpdatesInfo : public QObject
{
    Q_OBJECT

private:
    QLocale m_locale;

private slots:
    void cleanup()
    {
        // Runs after a failed row too, so a German or French row cannot decide how the next test
        // picks its texts.
        QLocale::setDefault(m_locale);
    }

    void parseFile_data()
    {
        // Each row streams its values in the order of these columns and with exactly these types,
        // which is why the error enum goes in as an int. postLoadDefault is the constructor
        // argument and locale the default locale during the read. count is the number of entries
        // kept, also when reading fails, and lastEntry has the values of the last of them.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("postLoadDefault");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<int>("count");
        QTest::addColumn<QVariantHash>("lastEntry");

        const QString en = QStringLiteral("en_US");
        const int invalid = UpdatesInfo::InvalidContentError;

        QTest::newRow("one entry") << catalogue(entry()) << false << en << 0 << QString() << 1
                                   << entryValues();
        QTest::newRow("root Packages")
            << QByteArray("<Packages><ApplicationName>a</ApplicationName></Packages>") << false
            << en << invalid
            << invalidContent("Root element Packages unexpected, should be \"Updates\".") << 0
            << QVariantHash();
        // Reading stops at the first incomplete entry. A stands, B fails for want of a
        // ReleaseDate, and the complete third entry is not reached, so the count is 1.
        QTest::newRow("second entry without ReleaseDate")
            << catalogue(entry() + "<PackageUpdate><Name>B</Name><Version>1</Version>"
                         "</PackageUpdate>" + entry("<Default>true</Default>"))
            << false << en << invalid
            << invalidContent("PackageUpdate element without ReleaseDate") << 1 << entryValues();
        QTest::newRow("entry without Name")
            << catalogue("<PackageUpdate><Version>1</Version><ReleaseDate/></PackageUpdate>")
            << false << en << invalid << invalidContent("PackageUpdate element without Name") << 0
            << QVariantHash();
        QTest::newRow("entry without Version")
            << catalogue("<PackageUpdate><Name>A</Name><ReleaseDate/></PackageUpdate>") << false
            << en << invalid << invalidContent("PackageUpdate element without Version") << 0
            << QVariantHash();
        // Name, Version and ReleaseDate only have to be present; an empty element passes and gives
        // an empty string. The application elements are stricter: an empty ApplicationVersion is
        // reported as missing further down.
        QTest::newRow("empty Name passes")
            << catalogue("<PackageUpdate><Name/><Version>1</Version><ReleaseDate/>"
                         "</PackageUpdate>")
            << false << en << 0 << QString() << 1
            << QVariantHash{{QStringLiteral("Name"), QString()},
                   {QStringLiteral("Version"), QStringLiteral("1")},
                   {QStringLiteral("inheritVersionFrom"), QString()},
                   {QStringLiteral("ReleaseDate"), QString()}};
        QTest::newRow("empty file")
            << QByteArray() << false << en << invalid
            << invalidContent("Line 1, column 0: Premature end of document.") << 0
            << QVariantHash();
        QTest::newRow("not XML") << QByteArray("just text\n") << false << en << invalid
                                 << invalidContent("Line 1, column 1: Start tag expected.") << 0
                                 << QVariantHash();
        QTest::newRow("ApplicationName missing")
            << QByteArray("<Updates><ApplicationVersion>1</ApplicationVersion></Updates>") << false
            << en << invalid << invalidContent("ApplicationName element is missing.") << 0
            << QVariantHash();
        QTest::newRow("ApplicationVersion empty")
            << QByteArray("<Updates><ApplicationName>a</ApplicationName>"
                          "<ApplicationVersion/></Updates>")
            << false << en << invalid << invalidContent("ApplicationVersion element is missing.")
            << 0 << QVariantHash();
        QTest::newRow("truncated after complete entries")
            << catalogue(entry()).left(catalogue(entry()).indexOf("</Updates>")) << false << en
            << invalid << invalidContent("Line 9, column 0: Premature end of document.") << 1
            << entryValues();
        QTest::newRow("truncated inside an entry")
            << catalogue(entry() + entry()).left(catalogue(entry()).size() + 40) << false << en
            << invalid << invalidContent("Line 11, column 17: Premature end of document.") << 1
            << entryValues();
        // The opening Default tag has 9 characters, the letter a is the 10th and the nested empty
        // tag ends at 14, so the error points at the end of that tag.
        QTest::newRow("child element inside a text element")
            << catalogue(entry() + entry("<Default>a<b/></Default>")) << false << en << invalid
            << invalidContent("Line 13, column 14: Expected character data.") << 1
            << entryValues();
        QTest::newRow("content after the root")
            << catalogue(entry()) + "<Updates/>" << false << en << invalid
            << invalidContent("Line 10, column 10: Extra content at end of document.") << 1
            << entryValues();
        QTest::newRow("other root children skipped")
            << catalogue("<RepositoryUpdate><Repository action=\"add\"/></RepositoryUpdate>"
                         "<Checksum>1</Checksum>" + entry())
            << false << en << 0 << QString() << 1 << entryValues();
        QTest::newRow("second Name wins")
            << catalogue(entry("<Name>B</Name>")) << false << en << 0 << QString() << 1
            << entryValues({{QStringLiteral("Name"), QStringLiteral("B")}});
        QTest::newRow("inheritVersionFrom")
            << catalogue("<PackageUpdate><Name>A</Name><Version inheritVersionFrom=\"B\">2"
                         "</Version><ReleaseDate>2024-01-01</ReleaseDate></PackageUpdate>")
            << false << en << 0 << QString() << 1
            << entryValues({{QStringLiteral("Version"), QStringLiteral("2")},
                   {QStringLiteral("inheritVersionFrom"), QStringLiteral("B")}});
        // An UpdateFile element adds both size keys, with an empty string where the attribute is
        // absent. Entries without the element have neither key.
        QTest::newRow("UpdateFile without attributes")
            << catalogue(entry("<UpdateFile/>")) << false << en << 0 << QString() << 1
            << entryValues({{QStringLiteral("CompressedSize"), QString()},
                   {QStringLiteral("UncompressedSize"), QString()}});
        QTest::newRow("UpdateFile sizes stay text")
            << catalogue(entry("<UpdateFile CompressedSize=\"10\" UncompressedSize=\"0x20\"/>"))
            << false << en << 0 << QString() << 1
            << entryValues({{QStringLiteral("CompressedSize"), QStringLiteral("10")},
                   {QStringLiteral("UncompressedSize"), QStringLiteral("0x20")}});

        // The six rows cross three scripts with both constructor defaults. Without the postLoad
        // attribute the default decides. With it the default has no say: TRUE means post-load, and
        // yes means install even when the default is post-load.
        const QByteArray plainScript = entry("<Script>s.qs</Script>");
        const QByteArray trueScript = entry("<Script postLoad=\"TRUE\">s.qs</Script>");
        const QByteArray yesScript = entry("<Script postLoad=\"yes\">s.qs</Script>");
        const QVariantHash postLoad{{QStringLiteral("Script"), scripts("postLoadScript", "s.qs")}};
        const QVariantHash install{{QStringLiteral("Script"), scripts("installScript", "s.qs")}};
        QTest::newRow("Script, default install") << catalogue(plainScript) << false << en << 0
                                                 << QString() << 1 << entryValues(install);
        QTest::newRow("Script, default post-load") << catalogue(plainScript) << true << en << 0
                                                   << QString() << 1 << entryValues(postLoad);
        QTest::newRow("Script TRUE, default install") << catalogue(trueScript) << false << en << 0
                                                      << QString() << 1 << entryValues(postLoad);
        QTest::newRow("Script TRUE, default post-load") << catalogue(trueScript) << true << en << 0
                                                        << QString() << 1 << entryValues(postLoad);
        QTest::newRow("Script yes, default install") << catalogue(yesScript) << false << en << 0
                                                     << QString() << 1 << entryValues(install);
        QTest::newRow("Script yes, default post-load") << catalogue(yesScript) << true << en << 0
                                                       << QString() << 1 << entryValues(install);
        // Both kinds share one hash under separate keys, and a repeat replaces only its own kind:
        // c.qs takes the place of a.qs, while b.qs stays.
        QTest::newRow("both scripts, later replaces")
            << catalogue(entry("<Script>a.qs</Script><Script postLoad=\"true\">b.qs</Script>"
                               "<Script>c.qs</Script>"))
            << false << en << 0 << QString() << 1
            << entryValues({{QStringLiteral("Script"),
                   QVariantHash{{QStringLiteral("installScript"), QStringLiteral("c.qs")},
                       {QStringLiteral("postLoadScript"), QStringLiteral("b.qs")}}}});

        QTest::newRow("TreeName moveChildren True")
            << catalogue(entry("<TreeName moveChildren=\"True\">x.y</TreeName>")) << false << en
            << 0 << QString() << 1
            << entryValues({{QStringLiteral("TreeName"),
                   QVariant::fromValue(TreeName(QStringLiteral("x.y"), true))}});
        QTest::newRow("TreeName without moveChildren")
            << catalogue(entry("<TreeName>x.y</TreeName>")) << false << en << 0 << QString() << 1
            << entryValues({{QStringLiteral("TreeName"),
                   QVariant::fromValue(TreeName(QStringLiteral("x.y"), false))}});

        // An empty Licenses element adds no key, whereas an empty Operations element further down
        // adds one with an empty list. Code that looks up these keys has to allow for both.
        QTest::newRow("empty Licenses") << catalogue(entry("<Licenses/>")) << false << en << 0
                                        << QString() << 1 << entryValues();
        // Licenses are keyed by name, so the second L replaces the first and a.txt is lost.
        // Without a priority attribute the value is the text 0.
        QTest::newRow("Licenses")
            << catalogue(entry("<Licenses><License name=\"L\" file=\"a.txt\"/>"
                               "<License name=\"M\" file=\"m.txt\" priority=\"5\"/>"
                               "<License name=\"L\" file=\"b.txt\"/></Licenses>"))
            << false << en << 0 << QString() << 1
            << entryValues({{QStringLiteral("Licenses"),
                   QVariantHash{{QStringLiteral("L"), license("b.txt", "0")},
                       {QStringLiteral("M"), license("m.txt", "5")}}}});
        QTest::newRow("empty Operations")
            << catalogue(entry("<Operations/>")) << false << en << 0 << QString() << 1
            << entryValues({{QStringLiteral("Operations"), QVariant::fromValue(OperationList())}});
        // An empty Argument still counts, as an empty string, so the arguments keep their
        // positions. An operation without arguments holds an empty list, and @TargetDir@ is passed
        // on unexpanded.
        QTest::newRow("Operations")
            << catalogue(entry("<Operations><Operation name=\"Mkdir\"><Argument>@TargetDir@/a"
                               "</Argument><Argument/></Operation><Operation name=\"Noop\"/>"
                               "</Operations>"))
            << false << en << 0 << QString() << 1
            << entryValues({{QStringLiteral("Operations"),
                   QVariant::fromValue(OperationList{{QStringLiteral("Mkdir"),
                                                         QStringList{QStringLiteral("@TargetDir@/a"),
                                                             QString()}},
                       {QStringLiteral("Noop"), QStringList()}})}});

        // One plain text and two with a language, put in different orders below, show which one
        // wins. A text whose language matches the locale wins wherever it stands; without a match,
        // the plain one does.
        const QByteArray t1 = "<DisplayName>T1</DisplayName>";
        const QByteArray t2 = "<DisplayName xml:lang=\"de\">T2</DisplayName>";
        const QByteArray t3 = "<DisplayName xml:lang=\"fr\">T3</DisplayName>";
        auto displayName = [](const char *text) {
            return entryValues({{QStringLiteral("DisplayName"), QString::fromLatin1(text)}});
        };
        const QString fr = QStringLiteral("fr_FR");
        const QString de = QStringLiteral("de_DE");
        QTest::newRow("fr_FR, T1 T2 T3") << catalogue(entry(t1 + t2 + t3)) << false << fr << 0
                                         << QString() << 1 << displayName("T3");
        QTest::newRow("fr_FR, T3 T2 T1") << catalogue(entry(t3 + t2 + t1)) << false << fr << 0
                                         << QString() << 1 << displayName("T3");
        QTest::newRow("en_US, T2 T1 T3") << catalogue(entry(t2 + t1 + t3)) << false << en << 0
                                         << QString() << 1 << displayName("T1");
        // A plain text is taken only while there is no value yet, so P1 stays. A matching one is
        // taken each time: in the next row M2 replaces M1, and the plain P after it changes
        // nothing.
        QTest::newRow("de_DE, first plain text wins")
            << catalogue(entry("<DisplayName>P1</DisplayName><DisplayName>P2</DisplayName>"))
            << false << de << 0 << QString() << 1 << displayName("P1");
        QTest::newRow("de_DE, last matching wins")
            << catalogue(entry("<DisplayName xml:lang=\"de\">M1</DisplayName>"
                               "<DisplayName xml:lang=\"DE\">M2</DisplayName>"
                               "<DisplayName>P</DisplayName>"))
            << false << de << 0 << QString() << 1 << displayName("M2");
        // A language matches when the locale's name, here de_DE, begins with it, regardless of
        // case. So de_de and even the single letter d match, while de-DE fails on its hyphen.
        QTest::newRow("de_DE, de_de matches")
            << catalogue(entry(t1 + "<DisplayName xml:lang=\"de_de\">M</DisplayName>")) << false
            << de << 0 << QString() << 1 << displayName("M");
        QTest::newRow("de_DE, d matches")
            << catalogue(entry(t1 + "<DisplayName xml:lang=\"d\">M</DisplayName>")) << false << de
            << 0 << QString() << 1 << displayName("M");
        QTest::newRow("de_DE, de-DE and en do not match")
            << catalogue(entry("<DisplayName xml:lang=\"de-DE\">H</DisplayName>"
                               "<DisplayName xml:lang=\"en\">E</DisplayName>" + t1))
            << false << de << 0 << QString() << 1 << displayName("T1");
        QTest::newRow("de_DE, Description by language")
            << catalogue(entry("<Description>plain</Description>"
                               "<Description xml:lang=\"de\">deutsch</Description>"))
            << false << de << 0 << QString() << 1
            << entryValues({{QStringLiteral("Description"), QStringLiteral("deutsch")}});
        QTest::newRow("lang without prefix is not xml:lang")
            << catalogue(entry("<DisplayName lang=\"en\">E</DisplayName>" + t1)) << false << en
            << 0 << QString() << 1 << displayName("E");

        // Texts and attribute values up to 1 MiB are read; the first beyond
        // it ends the reading, wherever it stands.
        const QByteArray mib(1024 * 1024, 'd');
        const QByteArray half(512 * 1024, 'd');
        QTest::newRow("Description of 1 MiB")
            << catalogue(entry("<Description>" + mib + "</Description>")) << false << en << 0
            << QString() << 1 << entryValues({{QStringLiteral("Description"), QString::fromLatin1(mib)}});
        // The bound holds for each element on its own: together these texts make 2 MiB and still
        // pass.
        QTest::newRow("two Descriptions of 1 MiB each")
            << catalogue(entry("<Description>" + mib + "</Description><Description>" + mib
                               + "</Description>"))
            << false << en << 0 << QString() << 1
            << entryValues({{QStringLiteral("Description"), QString::fromLatin1(mib)}});
        // The opening tag has 13 characters and the text 1048576 + 1, which makes 1048590; the
        // reported column is the next one. The entry was not finished, so none is kept.
        QTest::newRow("Description of 1 MiB and one character")
            << catalogue(entry("<Description>" + mib + "d</Description>")) << false << en << invalid
            << invalidContent("Line 8, column 1048591: The text of element \"Description\" is "
                              "longer than 1 MiB.") << 0 << QVariantHash();
        // The 8 characters of the comment move the column from 1048591 to 1048599 but do not count
        // as text. The halves are added up across it: 524288 + 524288 + 1 is one too many.
        QTest::newRow("text beyond 1 MiB around a comment")
            << catalogue(entry("<Description>" + half + "<!-- -->" + half + "d</Description>"))
            << false << en << invalid
            << invalidContent("Line 8, column 1048599: The text of element \"Description\" is "
                              "longer than 1 MiB.") << 0 << QVariantHash();
        // For an attribute the position is the end of the tag: 28 characters up to and including
        // the opening quote, 1048577 of value and 3 to close quote and tag give 1048608.
        QTest::newRow("attribute of 1 MiB and one character")
            << catalogue(entry("<UpdateFile CompressedSize=\"" + mib + "d\"/>")) << false << en
            << invalid
            << invalidContent("Line 8, column 1048608: The attribute \"CompressedSize\" of element "
                              "\"UpdateFile\" is longer than 1 MiB.") << 0 << QVariantHash();
        // Skipping an element does not lift the bound, and the complete package after it is no
        // longer reached. The two opening tags have 18 and 12 characters, so the column is 30 +
        // 1048577 + 1 = 1048608.
        QTest::newRow("text beyond 1 MiB in a skipped element")
            << catalogue("<RepositoryUpdate><Repository>" + mib + "d</Repository></RepositoryUpdate>"
                         + entry())
            << false << en << invalid
            << invalidContent("Line 4, column 1048608: The text of element \"Repository\" is "
                              "longer than 1 MiB.") << 0 << QVariantHash();
    }

    void parseFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, postLoadDefault);
        QFETCH(QString, locale);
        QFETCH(int, error);
        QFETCH(QString, errorString);
        QFETCH(int, count);
        QFETCH(QVariantHash, lastEntry);

        // Set before the UpdatesInfo is built, so the row's locale is in force for construction as
        // well as for reading.
        QLocale::setDefault(QLocale(locale));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Updates.xml"));
        QVERIFY(writeFile(path, content));

        UpdatesInfo info(postLoadDefault);
        info.setFileName(path);
        info.parseFile();
        QCOMPARE(info.errorString(), errorString);
        QCOMPARE(int(info.error()), error);
        QCOMPARE(info.isValid(), error == 0);
        QCOMPARE(info.updateInfoCount(), count);
        QCOMPARE(info.updatesInfo().size(), count);
        // With a count of 0 this asks for index -1, which has to give an entry without values
        // rather than fail.
        QCOMPARE(info.updateInfo(count - 1).data, lastEntry);
        // The rows that succeed all build their XML with catalogue(), so these two values are
        // known. Failing rows may have another root or none.
        if (error == 0) {
            QCOMPARE(info.applicationName(), QStringLiteral("{AnyApplication}"));
            QCOMPARE(info.applicationVersion(), QStringLiteral("1.0.0"));
        }
    }

    // Entries that repeat texts of the entry before them, in other orders and
    // with other continuations, still read as written.
    void repeatedValues_data()
    {
        // packages is wrapped by catalogue() later, and entries has the expected values in
        // document order. No text in these rows names a language, so the locale does not matter.
        QTest::addColumn<QByteArray>("packages");
        QTest::addColumn<QList<QVariantHash>>("entries");

        const auto named = [](const char *name, QVariantHash extra) {
            extra.insert(QStringLiteral("Name"), QString::fromLatin1(name));
            return entryValues(extra);
        };
        const QString d = QStringLiteral("Default");
        const QString s = QStringLiteral("Script");

        // An equal beginning must not pass for an equal text: after a come ab, split by a comment,
        // and abc.
        QTest::newRow("text continues after the repeated part")
            << QByteArray("<PackageUpdate><Name>A</Name><Version>1.0</Version>"
                          "<ReleaseDate>2024-01-01</ReleaseDate><Default>a</Default>"
                          "</PackageUpdate>"
                          "<PackageUpdate><Name>B</Name><Version>1.0</Version>"
                          "<ReleaseDate>2024-01-01</ReleaseDate><Default>a<!--c-->b</Default>"
                          "</PackageUpdate>"
                          "<PackageUpdate><Name>C</Name><Version>1.0</Version>"
                          "<ReleaseDate>2024-01-01</ReleaseDate><Default>abc</Default>"
                          "</PackageUpdate>")
            << QList<QVariantHash>{named("A", {{d, QStringLiteral("a")}}),
                   named("B", {{d, QStringLiteral("ab")}}),
                   named("C", {{d, QStringLiteral("abc")}})};
        // x is the Default and Virtual of the first entry and the Name of the second, so a text
        // met before must not bring its old key along. Nor may the second entry inherit a Default
        // it does not have.
        QTest::newRow("other order and fewer elements")
            << QByteArray("<PackageUpdate><Name>A</Name><Version>1.0</Version>"
                          "<ReleaseDate>2024-01-01</ReleaseDate><Default>x</Default>"
                          "<Virtual>x</Virtual></PackageUpdate>"
                          "<PackageUpdate><Virtual>x</Virtual><ReleaseDate>2024-01-01"
                          "</ReleaseDate><Version>1.0</Version><Name>x</Name></PackageUpdate>")
            << QList<QVariantHash>{named("A", {{d, QStringLiteral("x")},
                                       {QStringLiteral("Virtual"), QStringLiteral("x")}}),
                   named("x", {{QStringLiteral("Virtual"), QStringLiteral("x")}})};
        QTest::newRow("same keys in other orders")
            << QByteArray("<PackageUpdate><Name>A</Name><Version>1.0</Version>"
                          "<ReleaseDate>2024-01-01</ReleaseDate><Default>a</Default>"
                          "<Virtual>a</Virtual></PackageUpdate>"
                          "<PackageUpdate><Virtual>b</Virtual><Default>b</Default>"
                          "<ReleaseDate>2024-01-01</ReleaseDate><Version>1.0</Version>"
                          "<Name>B</Name></PackageUpdate>"
                          "<PackageUpdate><Name>x</Name><Default>c</Default><Virtual>c</Virtual>"
                          "<Version>1.0</Version><ReleaseDate>2024-01-01</ReleaseDate>"
                          "<Name>C</Name></PackageUpdate>")
            << QList<QVariantHash>{
                   named("A", {{d, QStringLiteral("a")}, {QStringLiteral("Virtual"), QStringLiteral("a")}}),
                   named("B", {{d, QStringLiteral("b")}, {QStringLiteral("Virtual"), QStringLiteral("b")}}),
                   named("C", {{d, QStringLiteral("c")}, {QStringLiteral("Virtual"), QStringLiteral("c")}})};
        // Each entry has five keys, but the fifth changes from Default to Virtual and back, so an
        // equal number of keys does not prove equal keys.
        QTest::newRow("as many keys, other ones")
            << QByteArray(entry("<Default>a</Default>") + entry("<Virtual>b</Virtual>")
                          + entry("<Default>c</Default>"))
            << QList<QVariantHash>{entryValues({{d, QStringLiteral("a")}}),
                   entryValues({{QStringLiteral("Virtual"), QStringLiteral("b")}}),
                   entryValues({{d, QStringLiteral("c")}})};
        // The CompressedSize element and the UpdateFile attribute write the same key, and the
        // later one in the document wins: 7 then 5 gives 5, the other order gives 7.
        QTest::newRow("elements named like attribute keys")
            << QByteArray(entry("<CompressedSize>7</CompressedSize>"
                                "<UpdateFile CompressedSize=\"5\" UncompressedSize=\"6\"/>")
                          + entry("<UpdateFile CompressedSize=\"5\" UncompressedSize=\"6\"/>"
                                  "<CompressedSize>7</CompressedSize>"))
            << QList<QVariantHash>{
                   entryValues({{QStringLiteral("CompressedSize"), QStringLiteral("5")},
                       {QStringLiteral("UncompressedSize"), QStringLiteral("6")}}),
                   entryValues({{QStringLiteral("CompressedSize"), QStringLiteral("7")},
                       {QStringLiteral("UncompressedSize"), QStringLiteral("6")}})};
        // The second entry leaves out inheritVersionFrom and UncompressedSize, which must come out
        // empty and not as the v and 5 of the entry before.
        QTest::newRow("sizes and inheritVersionFrom")
            << QByteArray("<PackageUpdate><Name>A</Name><Version inheritVersionFrom=\"v\">1.0"
                          "</Version><ReleaseDate>2024-01-01</ReleaseDate>"
                          "<UpdateFile CompressedSize=\"5\" UncompressedSize=\"5\"/>"
                          "</PackageUpdate>"
                          "<PackageUpdate><Name>A</Name><Version>1.0</Version>"
                          "<ReleaseDate>2024-01-01</ReleaseDate>"
                          "<UpdateFile CompressedSize=\"5\"/></PackageUpdate>")
            << QList<QVariantHash>{
                   entryValues({{QStringLiteral("inheritVersionFrom"), QStringLiteral("v")},
                       {QStringLiteral("CompressedSize"), QStringLiteral("5")},
                       {QStringLiteral("UncompressedSize"), QStringLiteral("5")}}),
                   entryValues({{QStringLiteral("CompressedSize"), QStringLiteral("5")},
                       {QStringLiteral("UncompressedSize"), QString()}})};
        // Scripts must not leak from one entry to the next. After the third entry with both kinds,
        // the fourth has its install script alone and the fifth no Script key; the last puts the
        // known name s.qs under the other kind.
        QTest::newRow("script maps")
            << QByteArray(entry("<Script>s.qs</Script>") + entry("<Script>s.qs</Script>")
                          + entry("<Script>s.qs</Script><Script postLoad=\"true\">p.qs</Script>")
                          + entry("<Script>s.qs</Script>") + entry()
                          + entry("<Script postLoad=\"true\">s.qs</Script>"))
            << QList<QVariantHash>{entryValues({{s, scripts("installScript", "s.qs")}}),
                   entryValues({{s, scripts("installScript", "s.qs")}}),
                   entryValues({{s, QVariantHash{{QStringLiteral("installScript"),
                                                     QStringLiteral("s.qs")},
                                         {QStringLiteral("postLoadScript"),
                                             QStringLiteral("p.qs")}}}}),
                   entryValues({{s, scripts("installScript", "s.qs")}}), entryValues(),
                   entryValues({{s, scripts("postLoadScript", "s.qs")}})};

        // More names than are searched one by one.
        QByteArray forward;
        QByteArray backward;
        QVariantHash firstValues;
        QVariantHash secondValues;
        for (int i = 0; i < 40; ++i) {
            const QByteArray name = "N" + QByteArray::number(i);
            forward += "<" + name + ">a</" + name + ">";
            // Prepending makes this entry run from N39 down to N0, against the order of the first.
            // N5 is c here, but the N5 appended after the loop sets it to b, so b is expected for
            // all 40 names.
            backward.prepend("<" + name + ">" + (i == 5 ? "c" : "b") + "</" + name + ">");
            firstValues.insert(QString::fromLatin1(name), QStringLiteral("a"));
            secondValues.insert(QString::fromLatin1(name), QStringLiteral("b"));
        }
        // A text without language only fills a gap.
        forward = "<DisplayName>x</DisplayName>" + forward + "<DisplayName>y</DisplayName>";
        firstValues.insert(QStringLiteral("DisplayName"), QStringLiteral("x"));
        backward += "<N5>b</N5>";
        QTest::newRow("many names, repeated in other orders")
            << QByteArray(entry(forward) + entry(backward) + entry(forward))
            << QList<QVariantHash>{entryValues(firstValues), entryValues(secondValues),
                   entryValues(firstValues)};
    }

    void repeatedValues()
    {
        QFETCH(QByteArray, packages);
        QFETCH(QList<QVariantHash>, entries);

        const UpdatesInfo info = readCatalogue(catalogue(packages));
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        // The loop uses one index on both sides, so the counts have to agree first.
        QCOMPARE(info.updateInfoCount(), entries.size());
        for (int i = 0; i < entries.size(); ++i)
            QCOMPARE(info.updateInfo(i).data, entries.at(i));
    }

    void unreadableFile()
    {
        QTemporaryDir dir;
        // The directory exists but this file is never created, so opening it is what fails. That
        // has an error of its own, apart from the one for bad content.
        const QString path = dir.filePath(QStringLiteral("missing.xml"));
        UpdatesInfo info(false);
        info.setFileName(path);
        info.parseFile();
        QCOMPARE(int(info.error()), int(UpdatesInfo::CouldNotReadUpdateInfoFileError));
        QCOMPARE(info.errorString(), QStringLiteral("Cannot read \"%1\"").arg(path));
        QVERIFY(!info.isValid());
    }

    // A file beyond 256 MiB is refused by its size, before any of it is read.
    void oversizedFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Updates.xml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Complete entries before a syntax error are kept, as the row with content after the root
        // shows. With a readable catalogue at the start, the count of 0 below therefore means that
        // the content was not taken in.
        QVERIFY(file.write(catalogue(entry())) > 0);
        // The size is 268435457 bytes, one past the bound. Growing the file with resize() avoids
        // building that much data in memory.
        QVERIFY(file.resize(256 * 1024 * 1024 + 1));
        file.close();

        UpdatesInfo info(false);
        info.setFileName(path);
        info.parseFile();
        QCOMPARE(int(info.error()), int(UpdatesInfo::InvalidContentError));
        QCOMPARE(info.errorString(),
                 invalidContent("The file \"%1\" is larger than 256 MiB.").arg(path));
        QCOMPARE(info.updateInfoCount(), 0);
    }

    void packageBound_data()
    {
        QTest::addColumn<int>("packages");
        QTest::addColumn<QString>("errorString");

        // Both rows end with 100000 entries: package 100001 causes the error, while those before
        // it remain readable.
        QTest::newRow("at the bound") << 100000 << QString();
        QTest::newRow("past the bound") << 100001
            << invalidContent("The catalogue holds more than 100000 packages.");
    }

    // A catalogue of more packages than any repository holds is refused.
    void packageBound()
    {
        QFETCH(int, packages);
        QFETCH(QString, errorString);

        QByteArray entries;
        // The names differ, p0, p1 and so on. The release date is just the letter d, which passes
        // because it is taken as text and not checked as a date.
        for (int i = 0; i < packages; ++i) {
            entries += "<PackageUpdate><Name>p" + QByteArray::number(i)
                + "</Name><Version>1</Version><ReleaseDate>d</ReleaseDate></PackageUpdate>\n";
        }
        const UpdatesInfo info = readCatalogue(catalogue(entries));
        QCOMPARE(info.errorString(), errorString);
        QCOMPARE(info.isValid(), errorString.isEmpty());
        QCOMPARE(info.updateInfoCount(), 100000);
    }

    void setFileNameKeepsError()
    {
        QTemporaryDir dir;
        const QString good = dir.filePath(QStringLiteral("good.xml"));
        const QString bad = dir.filePath(QStringLiteral("bad.xml"));
        QVERIFY(writeFile(good, catalogue(entry())));
        QVERIFY(writeFile(bad, "<Packages/>"));

        UpdatesInfo info(false);
        info.setFileName(good);
        // Naming a file does not read it; until parseFile() the state is NotYetReadError with an
        // empty text.
        QCOMPARE(int(info.error()), int(UpdatesInfo::NotYetReadError));
        QVERIFY(info.errorString().isEmpty());
        info.parseFile();
        QVERIFY(info.isValid());

        // Setting the same name again is no change, so the values already read stay.
        info.setFileName(good);
        QCOMPARE(info.updateInfoCount(), 1);
        QCOMPARE(info.applicationName(), QStringLiteral("{AnyApplication}"));

        // A new name drops the values of the old file at once, but not the outcome of the last
        // read. The object therefore still counts as valid although bad.xml is unread, and
        // isValid() says something about this file only after parseFile().
        info.setFileName(bad);
        QCOMPARE(info.fileName(), bad);
        QCOMPARE(info.updateInfoCount(), 0);
        QVERIFY(info.applicationName().isEmpty());
        QVERIFY(info.applicationVersion().isEmpty());
        QVERIFY(info.isValid());
        info.parseFile();
        QCOMPARE(int(info.error()), int(UpdatesInfo::InvalidContentError));

        // A failure is kept in the same way: going back to the good file does not clear it.
        info.setFileName(good);
        QCOMPARE(int(info.error()), int(UpdatesInfo::InvalidContentError));
    }

    void outOfRangeEntry()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Updates.xml"));
        QVERIFY(writeFile(path, catalogue(entry())));
        UpdatesInfo info(false);
        info.setFileName(path);
        info.parseFile();
        // Valid indexes run from 0 to the count minus 1. One step outside on either side gives an
        // entry with empty data, and index 0 shows that the file was really read.
        QVERIFY(info.updateInfo(-1).data.isEmpty());
        QVERIFY(info.updateInfo(info.updateInfoCount()).data.isEmpty());
        QVERIFY(!info.updateInfo(0).data.isEmpty());
    }

    void copiesDetach()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Updates.xml"));
        QVERIFY(writeFile(path, catalogue(entry())));
        UpdatesInfo info(false);
        info.setFileName(path);
        // Copied after the name is set but before the read. Reading must change info alone, so the
        // copy keeps its count of 0 and NotYetReadError.
        const UpdatesInfo unread = info;
        info.parseFile();
        QCOMPARE(info.updateInfoCount(), 1);
        QCOMPARE(unread.updateInfoCount(), 0);
        QCOMPARE(int(unread.error()), int(UpdatesInfo::NotYetReadError));
    }

    void structuredValuesConvert()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Updates.xml"));
        QVERIFY(writeFile(path, catalogue(entry("<TreeName moveChildren=\"true\">t</TreeName>"
            "<Operations><Operation name=\"Copy\"><Argument>a</Argument></Operation>"
            "</Operations>"))));
        UpdatesInfo info(false);
        info.setFileName(path);
        info.parseFile();
        const QVariantHash values = info.updateInfo(0).data;

        const QVariant operations = values.value(QStringLiteral("Operations"));
        // Through QSequentialIterable, code can walk the operations without naming the exact list
        // type. Each element comes out as a QVariant with a pair: the operation's name, and its
        // arguments in a QVariant of their own.
        QVERIFY(operations.canConvert<QSequentialIterable>());
        const QSequentialIterable iterable = operations.value<QSequentialIterable>();
        QCOMPARE(iterable.size(), 1);
        const auto operation = iterable.at(0).value<QPair<QString, QVariant>>();
        QCOMPARE(operation.first, QStringLiteral("Copy"));
        QCOMPARE(operation.second.toStringList(), QStringList{QStringLiteral("a")});

        const QVariant treeName = values.value(QStringLiteral("TreeName"));
        // Asks for the converter through which Qt opens a pair in a QVariant without knowing its
        // two types. The target type is in a private Qt namespace, so a new Qt version may require
        // a change here.
        QVERIFY(QMetaType::hasRegisteredConverterFunction(treeName.metaType(),
            QMetaType::fromType<QtMetaTypePrivate::QPairVariantInterfaceImpl>()));
        QCOMPARE(treeName.value<TreeName>(), TreeName(QStringLiteral("t"), true));
    }
};

// The moc file is included last because the Q_OBJECT class is declared in this source file, and
// the generated code needs its full declaration.
KARVO_TEST(TstUpdatesInfo)
#include "tst_updatesinfo.moc"
