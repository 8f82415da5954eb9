/*
 * Tests an RCC resource library by writing small collections and source files into a temporary
 * directory, running the library on them in process, and checking the return values, the error
 * text and the bytes produced. Most tests of binary output go through compile(), which reads the
 * collections and writes the result into memory, and then examine it through an RccImage. Tests
 * that need the steps apart, such as removing a source file between reading and writing, drive
 * RCCResourceLibrary directly. The test functions share no state: each builds its own directory
 * and library.
 */
#include "rccfixtures.h"
#include "rccimage.h"
#include "testregistry.h"

#include <tools/rcc/rccfileinfo.h>
#include <tools/rcc/rccresourcelibrary.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace KarvoTools;

namespace {

// QVERIFY2 returns only from this helper. A failed write therefore marks the running test as
// failed, but the caller carries on and may report follow-up failures as well.
void writeFile(const QString &path, const QByteArray &content)
{
    QVERIFY2(writeFixture(path, content), qPrintable(path));
}

struct Compiled
{
    // True only when both reading and writing succeeded.
    bool ok = false;
    QByteArray output;
    // Messages of both steps. They can be present even when ok is true, because warnings such as
    // "No resources in" do not make reading fail.
    QString errors;
};

// Runs reading and writing with one shared error buffer, so the messages appear in the order in
// which the steps reported them. The options are set before readFiles() is called, and errors in
// the collections are not ignored.
Compiled compile(const QStringList &collections, RCCResourceLibrary::Format format,
    int compressLevel = -1)
{
    RCCResourceLibrary library;
    library.setOutputFormat(format);
    library.setCompressLevel(compressLevel);
    library.setInputFiles(collections);
    QBuffer errors;
    errors.open(QIODevice::WriteOnly);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    Compiled result;
    // The short circuit matters: output() is not called after a failed read, so output then stays
    // empty and errors holds only the messages from reading.
    result.ok = library.readFiles(false, errors) && library.output(out, errors);
    result.output = out.data();
    result.errors = QString::fromUtf8(errors.data());
    return result;
}

// Writes a collection with one group into dir and returns its path.
QString writeCollection(const QTemporaryDir &dir, const QString &body,
    const QString &name = QStringLiteral("test.qrc"))
{
    // A test that needs two collections in the same directory must pass different names, since
    // both would otherwise use test.qrc.
    const QString path = dir.filePath(name);
    writeFile(path, QStringLiteral("<RCC>%1</RCC>").arg(body).toUtf8());
    return path;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row. The class has no fields, so rows and
// tests cannot influence each other through it.
class TstRccResourceLibrary : public QObject
{
    Q_OBJECT

private slots:
    // In the messages, %1 stands for the collection's path, which is known only once the temporary
    // directory exists. The columns count the characters consumed when the error is noticed:
    // "<RCC>" is 5 and "<RCC/>" is 6, so the nested root is reported at column 11.
    void readErrors_data()
    {
        QTest::addColumn<QString>("collection");
        QTest::addColumn<bool>("ignoreErrors");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("messages");

        QTest::newRow("RCC inside the root") << "<RCC><RCC/></RCC>" << false << false
            << "RCC Parse Error: '%1' Line: 1 Column: 11 [expected <RCC> tag]\n";
        QTest::newRow("qresource as the root") << "<qresource/>" << false << false
            << "RCC Parse Error: '%1' Line: 1 Column: 12 [unexpected <RESOURCE> tag]\n";
        QTest::newRow("file outside a group") << "<RCC><file>a.png</file></RCC>" << false << false
            << "RCC Parse Error: '%1' Line: 1 Column: 11 [unexpected <FILE> tag]\n";
        QTest::newRow("unknown element") << "<RCC><qresource><image/></qresource></RCC>" << false
            << false << "RCC Parse Error: '%1' Line: 1 Column: 24 [unexpected tag: image]\n";
        // The text ends at character 21 (5 + 11 + 5), but the reported column is 22, because the
        // parser has to see the following "<" to know that the text is over.
        QTest::newRow("text in a group") << "<RCC><qresource>a.png</qresource></RCC>" << false
            << false << "RCC Parse Error: '%1' Line: 1 Column: 22 [unexpected text]\n";
        QTest::newRow("not well formed") << "<RCC><qresource>" << false << false
            << "RCC Parse Error: '%1' Line: 1 Column: 16 [Premature end of document.]\n";
        // An ignored parse error leaves no message at all, unlike the ignored missing file below,
        // which is still reported although reading succeeds.
        QTest::newRow("parse error ignored") << "<RCC><RCC/></RCC>" << true << true << "";
        // Names are not trimmed: the blanks are part of the name that is looked up, so the
        // existing a.png does not match.
        QTest::newRow("blanks around the name")
            << "<RCC><qresource><file> a.png </file></qresource></RCC>" << false << false
            << "RCC: Error in '%1': Cannot find file ' a.png '\n";
        QTest::newRow("missing file ignored")
            << "<RCC><qresource><file>b.png</file><file>a.png</file></qresource></RCC>" << true
            << true << "RCC: Error in '%1': Cannot find file 'b.png'\n";
        // An empty entry only causes a warning. The entry after it must still be read, which
        // readErrors() checks through the resource map.
        QTest::newRow("empty file entry")
            << "<RCC><qresource><file></file><file>a.png</file></qresource></RCC>" << false << true
            << "RCC: Warning: Null node in XML of '%1'\n";
        // An entry of nothing but blanks counts as empty, whereas blanks around a real name are
        // kept as part of it.
        QTest::newRow("blank file entry")
            << "<RCC><qresource><file> </file><file>a.png</file></qresource></RCC>" << false
            << true << "RCC: Warning: Null node in XML of '%1'\n";
        QTest::newRow("no entries") << "<RCC/>" << false << true
            << "RCC: Warning: No resources in '%1'.\n";
        QTest::newRow("comments, doctype and instructions")
            << "<!DOCTYPE RCC><!-- c --><RCC><?pi x?><qresource><!-- c --><file>a.png</file>"
               "</qresource></RCC>"
            << false << true << "";
    }

    void readErrors()
    {
        QFETCH(QString, collection);
        QFETCH(bool, ignoreErrors);
        QFETCH(bool, result);
        QFETCH(QString, messages);

        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("a.png")), "png");
        const QString path = dir.filePath(QStringLiteral("test.qrc"));
        writeFile(path, collection.toUtf8());

        RCCResourceLibrary library;
        library.setInputFiles(QStringList(path));
        QBuffer errors;
        errors.open(QIODevice::WriteOnly);
        QCOMPARE(library.readFiles(ignoreErrors, errors), result);
        // QString::arg() prints a warning when the string has no place marker, so rows expecting
        // no message skip the call.
        QCOMPARE(QString::fromUtf8(errors.data()), messages.contains(QLatin1String("%1")) ? messages.arg(path) : messages);
        // Checks that a.png was really added, and nothing else. The rows with ignored errors are
        // left out, as are the failing ones and the one that names no file.
        if (result && !ignoreErrors && collection.contains(QLatin1String("a.png")))
            QCOMPARE(library.resourceDataFileMap().keys(), QStringList(QStringLiteral(":/a.png")));
    }

    void missingCollection()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("missing.qrc"));
        RCCResourceLibrary library;
        library.setInputFiles(QStringList(path));
        QBuffer errors;
        errors.open(QIODevice::WriteOnly);
        QVERIFY(!library.readFiles(false, errors));
        QCOMPARE(QString::fromUtf8(errors.data()),
            QStringLiteral("Unable to open %1 for reading: No such file or directory\n").arg(path));
    }

    // Expected paths are built from ":", the root, the prefix and the alias or file name. Missing
    // slashes around the prefix are filled in: root "/root", prefix "images" and file a.png give
    // ":/root/images/a.png".
    void resourcePaths_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("resourcePath");

        QTest::newRow("no prefix") << "<qresource><file>a.png</file></qresource>" << ""
                                   << ":/a.png";
        QTest::newRow("prefix without slashes")
            << "<qresource prefix=\"images\"><file>a.png</file></qresource>" << "" << ":/images/a.png";
        QTest::newRow("prefix and root")
            << "<qresource prefix=\"images\"><file>a.png</file></qresource>" << "/root"
            << ":/root/images/a.png";
        QTest::newRow("deep prefix") << "<qresource prefix=\"/a/b/c/\"><file>a.png</file></qresource>"
                                     << "" << ":/a/b/c/a.png";
        // Surplus ".." steps stop at the resource root instead of leaving it or causing an error.
        QTest::newRow("alias climbing out")
            << "<qresource><file alias=\"../../x.png\">a.png</file></qresource>" << "" << ":/x.png";
        QTest::newRow("alias cleaned")
            << "<qresource><file alias=\"a/../b.png\">a.png</file></qresource>" << "" << ":/b.png";
        QTest::newRow("alias with directories")
            << "<qresource prefix=\"p\"><file alias=\"d/e/x.png\">a.png</file></qresource>" << ""
            << ":/p/d/e/x.png";
    }

    void resourcePaths()
    {
        QFETCH(QString, group);
        QFETCH(QString, root);
        QFETCH(QString, resourcePath);

        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("a.png")), "png");
        RCCResourceLibrary library;
        library.setResourceRoot(root);
        library.setInputFiles(QStringList(writeCollection(dir, group)));
        QBuffer errors;
        errors.open(QIODevice::WriteOnly);
        QVERIFY(library.readFiles(false, errors));

        const QHash<QString, QString> map = library.resourceDataFileMap();
        QCOMPARE(map.keys(), QStringList(resourcePath));
        // Canonical paths are compared because the temporary directory may be reached through a
        // symbolic link, in which case two spellings of the same file would differ as plain
        // strings.
        QCOMPARE(QFileInfo(map.value(resourcePath)).canonicalFilePath(),
            QFileInfo(dir.filePath(QStringLiteral("a.png"))).canonicalFilePath());
    }

    // The attribute text is pasted directly behind "<qresource", so each non-empty value has to
    // begin with a blank.
    void languages_data()
    {
        QTest::addColumn<QString>("attribute");
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("country");

        QTest::newRow("none") << "" << int(QLocale::C) << int(QLocale::AnyTerritory);
        // A bare language leaves the territory open. Building a QLocale from "de" would fill in
        // Germany, so the territory cannot simply be taken from such an object.
        QTest::newRow("language only") << " lang=\"de\"" << int(QLocale::German)
                                       << int(QLocale::AnyTerritory);
        QTest::newRow("language and territory")
            << " lang=\"de_DE\"" << int(QLocale::German) << int(QLocale::Germany);
    }

    void languages()
    {
        QFETCH(QString, attribute);
        QFETCH(int, language);
        QFETCH(int, country);

        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("a.png")), "png");
        const Compiled compiled = compile(
            QStringList(writeCollection(dir,
                QStringLiteral("<qresource%1><file>a.png</file></qresource>").arg(attribute))),
            RCCResourceLibrary::BinaryOutput);
        QVERIFY2(compiled.ok, qPrintable(compiled.errors));

        const RccImage image(compiled.output);
        const int index = image.find(QStringLiteral("/a.png"));
        // Entry 0 is the root directory, so a file that was found has a positive index. The check
        // also keeps the lookups below from using an invalid index.
        QVERIFY(index > 0);
        QCOMPARE(int(image.entries.at(index).language), language);
        QCOMPARE(int(image.entries.at(index).country), country);
    }

    // Naming a directory adds everything below it. Files from deeper levels are expected directly
    // under the named directory by their bare file name, so img/sub/b.png becomes /img/b.png,
    // while sub itself remains as a directory entry without children.
    void directoryExpansion()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("img/a.png")), "a");
        writeFile(dir.filePath(QStringLiteral("img/sub/b.png")), "b");
        const QString collection =
            writeCollection(dir, QStringLiteral("<qresource><file>img</file></qresource>"));
        const Compiled compiled = compile(QStringList(collection), RCCResourceLibrary::BinaryOutput);
        QVERIFY2(compiled.ok, qPrintable(compiled.errors));

        const RccImage image(compiled.output);
        const int a = image.find(QStringLiteral("/img/a.png"));
        const int b = image.find(QStringLiteral("/img/b.png"));
        const int sub = image.find(QStringLiteral("/img/sub"));
        QVERIFY(a > 0 && b > 0 && sub > 0);
        QCOMPARE(image.data(image.entries.at(a)), QByteArray("a"));
        QCOMPARE(image.data(image.entries.at(b)), QByteArray("b"));
        QVERIFY(image.entries.at(sub).isDirectory());
        QCOMPARE(image.entries.at(sub).childCount, 0u);
        // The three children are a.png, b.png and the empty directory sub.
        QCOMPARE(image.entries.at(image.find(QStringLiteral("/img"))).childCount, 3u);
    }

    // The rows vary the attributes of the file element and the level of the library, and state
    // whether the blob must be stored compressed. As in languages_data(), non-empty attributes
    // begin with a blank.
    void compression_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<int>("libraryLevel");
        QTest::addColumn<bool>("compressed");

        const QByteArray repeated(100, 'x');
        const QByteArray slightlyLarger = contentCompressingTo(1000, 1005);
        const QByteArray larger = contentCompressingTo(1000, 1010);
        // The helper can come back with nothing. Empty content would turn the threshold rows into
        // a different case, so the table is not filled then.
        QVERIFY(!slightlyLarger.isEmpty() && !larger.isEmpty());

        QTest::newRow("repeated byte") << repeated << "" << -1 << true;
        QTest::newRow("random bytes") << randomBytes(7, 100) << "" << -1 << false;
        QTest::newRow("empty file") << QByteArray() << " threshold=\"0\"" << -1 << false;
        // The saving is expected in whole percent, cut toward zero. Going from 1000 to 1005 bytes
        // is -0.5 percent, which becomes 0 and still reaches threshold 0. The 1010 bytes of the
        // next row give -1 and miss it.
        QTest::newRow("saving -0.5 percent at threshold 0")
            << slightlyLarger << " threshold=\"0\"" << -1 << true;
        QTest::newRow("saving -1 percent at threshold 0")
            << larger << " threshold=\"0\"" << -1 << false;
        // This content grows when compressed, so the row passes only if an unreadable threshold
        // counts as 0 or lower.
        QTest::newRow("threshold not a number")
            << slightlyLarger << " threshold=\"many\"" << -1 << true;
        // Even 100 equal bytes need some space when compressed, so a saving of 100 percent is out
        // of reach.
        QTest::newRow("threshold 100") << repeated << " threshold=\"100\"" << -1 << false;
        QTest::newRow("level 0") << repeated << " compress=\"0\"" << -1 << false;
        // An unreadable level must act like level 0, not like the default, with which the same
        // content is compressed in the first row.
        QTest::newRow("level not a number") << repeated << " compress=\"best\"" << -1 << false;
        // The value is 2^32 + 1. Cutting it to 32 bits would leave level 1 and compress the file,
        // so the row shows that it is not wrapped around.
        QTest::newRow("level beyond 32 bits") << repeated << " compress=\"4294967297\"" << -1
                                              << false;
        // The library level -2 switches compression off for good, overriding even an explicit
        // level on the file.
        QTest::newRow("no compression wins") << repeated << " compress=\"9\"" << -2 << false;
        QTest::newRow("library level 9") << repeated << "" << 9 << true;
    }

    void compression()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, attributes);
        QFETCH(int, libraryLevel);
        QFETCH(bool, compressed);

        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("f.bin")), content);
        const Compiled compiled = compile(QStringList(writeCollection(dir,
                QStringLiteral("<qresource><file%1>f.bin</file></qresource>").arg(attributes))),
            RCCResourceLibrary::BinaryOutput, libraryLevel);
        QVERIFY2(compiled.ok, qPrintable(compiled.errors));

        const RccImage image(compiled.output);
        const RccImage::Entry entry = image.entries.at(image.find(QStringLiteral("/f.bin")));
        // Bit 0 of the flags marks a compressed blob. Comparing the whole value also proves that
        // no other flag is set.
        QCOMPARE(entry.flags, quint16(compressed ? 1 : 0));
        const QByteArray stored = image.data(entry);
        if (compressed) {
            // qCompress() puts the uncompressed size in front of the zlib data as a big-endian
            // 32-bit number, and qUncompress() relies on it.
            QCOMPARE(qFromBigEndian<quint32>(stored.constData()), quint32(content.size()));
            QCOMPARE(qUncompress(stored), content);
        } else {
            QCOMPARE(stored, content);
        }
    }

    // For each character the hash becomes hash * 16 + code, so "ab" gives 0x610 + 0x62 = 0x672.
    // Once bits 28 to 31 are set, they are shifted right by 23, XORed in and cleared. Only
    // "abcdefghij" is long enough for that: its last step turns 0x9AB02EFA into 0xAB02FDA.
    void nameHashes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<uint>("hash");

        QTest::newRow("a") << "a" << 0x61u;
        QTest::newRow("ab") << "ab" << 0x672u;
        QTest::newRow("images") << "images" << 0x7037DC3u;
        QTest::newRow("abcdefghij") << "abcdefghij" << 0xAB02FDAu;
        QTest::newRow("a.png") << "a.png" << 0x00645747u;
    }

    void nameHashes()
    {
        QFETCH(QString, name);
        QFETCH(uint, hash);

        // Checks the function by itself first, so that a wrong hash in the image below points to
        // the writing of the name record.
        QCOMPARE(qt_hash(name), hash);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("f")), "f");
        const Compiled compiled = compile(QStringList(writeCollection(dir,
                QStringLiteral("<qresource><file alias=\"%1\">f</file></qresource>").arg(name))),
            RCCResourceLibrary::BinaryOutput);
        QVERIFY2(compiled.ok, qPrintable(compiled.errors));

        const RccImage image(compiled.output);
        QCOMPARE(image.names(), QStringList(name));
        // With a single file in the collection, entry 1 is that file, right after the root.
        QCOMPARE(image.hashAt(image.entries.at(1).nameOffset), hash);
    }

    // Checks two properties of the image: siblings are ordered by name hash, and equal names share
    // one record.
    void siblingsAndNames()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("f")), "f");
        const Compiled compiled = compile(QStringList(writeCollection(dir,
                QStringLiteral("<qresource><file alias=\"ab\">f</file><file alias=\"b\">f</file>"
                               "<file alias=\"d1/b\">f</file><file alias=\"d3/b\">f</file>"
                               "</qresource>"))),
            RCCResourceLibrary::BinaryOutput);
        QVERIFY2(compiled.ok, qPrintable(compiled.errors));

        const RccImage image(compiled.output);
        QStringList rootChildren;
        // The children of a directory lie next to each other, so firstChild and childCount
        // describe them completely.
        for (quint32 i = 0; i < image.entries.at(0).childCount; ++i)
            rootChildren.append(image.name(image.entries.at(int(image.entries.at(0).firstChild + i))));
        // The order follows the hashes 0x62, 0x671, 0x672 and 0x673, not the alphabet, which would
        // put "ab" first. Qt finds a resource by a binary search over these hashes, so another
        // order would make entries unreachable.
        QCOMPARE(rootChildren, QStringList({ "b", "d1", "ab", "d3" }));

        QStringList names = image.names();
        // Only the set of names matters here, not the order of their records. The name "b" is used
        // three times but must be listed once.
        names.sort();
        QCOMPARE(names, QStringList({ "ab", "b", "d1", "d3" }));
        const int d1 = image.find(QStringLiteral("/d1/b"));
        const int d3 = image.find(QStringLiteral("/d3/b"));
        QVERIFY(d1 > 0 && d3 > 0);
        QCOMPARE(image.entries.at(d1).nameOffset, image.entries.at(d3).nameOffset);
    }

    // Two collections that use the same alias are both kept. The duplicate is announced through
    // Qt's warning output and not through the error device, so the error text stays empty.
    void duplicateAliases()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("f")), "f");
        writeFile(dir.filePath(QStringLiteral("g")), "g");
        const QString first = writeCollection(dir,
            QStringLiteral("<qresource><file alias=\"same\">f</file></qresource>"),
            QStringLiteral("first.qrc"));
        const QString second = writeCollection(dir,
            QStringLiteral("<qresource><file alias=\"same\">g</file></qresource>"),
            QStringLiteral("second.qrc"));

        // The expected warnings must be announced before compile() runs. Each one is matched once,
        // and the test fails if one of them never arrives.
        for (const QString &collection : { first, second }) {
            QTest::ignoreMessage(QtWarningMsg,
                qPrintable(QStringLiteral("%1: Warning: potential duplicate alias detected: 'same'")
                               .arg(collection)));
        }
        // Makes any warning beyond the two announced above fail the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const Compiled compiled = compile({ first, second }, RCCResourceLibrary::BinaryOutput);
        QVERIFY2(compiled.ok, qPrintable(compiled.errors));
        QCOMPARE(compiled.errors, QString());

        const RccImage image(compiled.output);
        QCOMPARE(image.entries.at(0).childCount, 2u);
        QByteArrayList contents;
        for (int i = 1; i <= 2; ++i)
            contents.append(image.data(image.entries.at(i)));
        // Both entries have the same name and therefore the same hash, so their order is not
        // determined by it. Sorting makes the comparison independent of that order.
        std::sort(contents.begin(), contents.end());
        QCOMPARE(contents, QByteArrayList({ "f", "g" }));
    }

    // Reading succeeds while the source exists, and its content is needed again only when output()
    // writes the blob. Removing the file in between makes the second step fail.
    void vanishedSource()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("gone.txt"));
        writeFile(source, "gone");
        RCCResourceLibrary library;
        library.setOutputFormat(RCCResourceLibrary::BinaryOutput);
        library.setInputFiles(QStringList(
            writeCollection(dir, QStringLiteral("<qresource><file>gone.txt</file></qresource>"))));
        QBuffer errors;
        errors.open(QIODevice::WriteOnly);
        QVERIFY(library.readFiles(false, errors));

        QVERIFY(QFile::remove(source));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QVERIFY(!library.output(out, errors));
        // The same buffer served both steps, so this also proves that reading reported nothing.
        QCOMPARE(QString::fromUtf8(errors.data()),
            QStringLiteral("Unable to open %1 for reading: No such file or directory\n"
                           "Cannot write data blobs.\n")
                .arg(QFileInfo(source).absoluteFilePath()));
        // A failed run must not leave a partial result on the output device.
        QCOMPARE(out.data(), QByteArray());
    }

    // Offsets have to fit into 32 bits, and a result of 0 means that the record does not. The blob
    // takes a 4-byte length plus 100 bytes; the name takes a 2-byte length, a 4-byte hash and
    // three 2-byte characters. Starting at 0xffffffff - 104, the blob ends exactly at the limit;
    // one byte later it ends at 0x100000000 and is refused. The zeros are written as 0LL because
    // the type of a value must match its column.
    void offsetLimits_data()
    {
        QTest::addColumn<bool>("name");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("next");

        // A 100-byte blob record takes 104 bytes, the name record of "abc" 12.
        QTest::newRow("blob ending at the limit") << false << 0xffffffffLL - 104 << 0xffffffffLL;
        QTest::newRow("blob crossing the limit") << false << 0xffffffffLL - 103 << 0LL;
        QTest::newRow("blob starting beyond") << false << 0x100000000LL << 0LL;
        QTest::newRow("name ending at the limit") << true << 0xffffffffLL - 12 << 0xffffffffLL;
        QTest::newRow("name crossing the limit") << true << 0xffffffffLL - 11 << 0LL;
    }

    // Passes the start offset straight to the node, so the limit is reached without producing
    // gigabytes of data.
    void offsetLimits()
    {
        QFETCH(bool, name);
        QFETCH(qint64, offset);
        QFETCH(qint64, next);

        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("abc"));
        // Random bytes do not shrink, so the blob keeps the 100 bytes that the offsets in the
        // table are based on.
        writeFile(source, randomBytes(7, 100));
        RCCResourceLibrary library;
        library.setOutputFormat(RCCResourceLibrary::BinaryOutput);
        RCCFileInfo node(QStringLiteral("abc"), QFileInfo(source), QLocale::C,
            QLocale::AnyTerritory, RCCFileInfo::NoFlags, 0);

        QString error;
        const qint64 result =
            name ? node.writeDataName(library, offset) : node.writeDataBlob(library, offset, &error);
        QCOMPARE(result, next);
        // Only the blob writer takes an error string, and it has to name the file concerned.
        if (!name && next == 0)
            QVERIFY2(error.contains(QFileInfo(source).absoluteFilePath()), qPrintable(error));
    }

    // Compares the generated C++ source as a whole with a stored file. The parts that change from
    // run to run, namely the creation date and the temporary path, are replaced by fixed words
    // first. Any intended change to the generated text needs the same change in the stored file.
    void sourceOutput()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("hello.txt")), "Hello, world!\nThis file has two lines.\n");
        const Compiled compiled = compile(QStringList(writeCollection(dir,
                QStringLiteral("<qresource prefix=\"texts\" lang=\"de\">"
                               "<file>hello.txt</file></qresource>"))),
            RCCResourceLibrary::SourceOutput);
        QVERIFY2(compiled.ok, qPrintable(compiled.errors));

        QString text = QString::fromLatin1(compiled.output);
        text.replace(QRegularExpression(QStringLiteral("\\*\\* Created: [^\\n]*\\n")),
            QStringLiteral("** Created: DATE\n"));
        text.replace(QFileInfo(dir.filePath(QStringLiteral("hello.txt"))).absoluteFilePath(),
            QStringLiteral("SOURCE"));
        QFile golden(QStringLiteral(TOLVANE_TEST_SOURCE_DIR "/tools/data/onefile.cpp.txt"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        QString expected = QString::fromLatin1(golden.readAll());
        // The stored file holds a marker for the Qt version, so it stays valid when the tests are
        // built with another one.
        expected.replace(QLatin1String("@VERSION@"), QLatin1String(QT_VERSION_STR));
        QCOMPARE(text, expected);
    }

    // A collection without files is no error. The source must contain neither data nor
    // registration calls, yet still define both functions, each returning 1, so that code calling
    // them keeps linking.
    void emptySourceOutput()
    {
        QTemporaryDir dir;
        const Compiled compiled =
            compile(QStringList(writeCollection(dir, QString())), RCCResourceLibrary::SourceOutput);
        QVERIFY(compiled.ok);
        const QByteArray text = compiled.output;
        QVERIFY(!text.contains("qt_resource_data"));
        QVERIFY(!text.contains("qRegisterResourceData"));
        QVERIFY(!text.contains("qUnregisterResourceData"));
        // Comparing the end of the text proves that nothing follows the cleanup hook and that both
        // function bodies consist of the return alone.
        QVERIFY(text.endsWith("int QT_MANGLE_NAMESPACE(qInitResources)()\n{\n    return 1;\n}\n\n"
                              "Q_CONSTRUCTOR_FUNCTION(QT_MANGLE_NAMESPACE(qInitResources))\n\n"
                              "int QT_MANGLE_NAMESPACE(qCleanupResources)()\n{\n    return 1;\n}\n\n"
                              "Q_DESTRUCTOR_FUNCTION(QT_MANGLE_NAMESPACE(qCleanupResources))\n\n"));
    }
};

// The include below has to stay behind the class: Q_OBJECT is used in a source file, so moc's
// generated code must be compiled here, where the class definition is visible.
KARVO_TEST(TstRccResourceLibrary)
#include "tst_rccresourcelibrary.moc"
