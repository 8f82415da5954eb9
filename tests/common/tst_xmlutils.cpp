/*
 * Checks the XML reading and writing helpers: the limits on nesting, text length and file size,
 * and the escaped form for texts that XML cannot hold. The reading tests are table-driven:
 * addColumns() defines one set of columns, readWith() runs a reader and collects what it reports
 * in an Outcome, and compare() checks that against the current row. Where a limit is broken, the
 * rows pin the exact line and column, so a change in where the reader stops shows up. The writing
 * test makes a full round trip from text to XML and back.
 */
#include "testregistry.h"

#include <common/xmlutils.h>

#include <QBuffer>
#include <QDomDocument>
#include <QHashSeed>
#include <QScopeGuard>
#include <QStringEncoder>
#include <QTest>

#include <functional>

namespace {

QByteArray nested(int depth)
{
    return QByteArray("<a>").repeated(depth) + "text" + QByteArray("</a>").repeated(depth);
}

// depth levels, each opened by open and holding inner before the next level.
QByteArray nestedWith(int depth, const QByteArray &open, const QByteArray &inner)
{
    // Only the end tag is fixed: each level is closed as an a element, so open has to start an a
    // element too.
    return (open + inner).repeated(depth) + QByteArray("</a>").repeated(depth);
}

// A document type whose entities expand to elements nested depth deep.
QByteArray nestedThroughEntities(int depth)
{
    // e0 is an empty element and each later entity wraps the one before, so a reference to e299
    // opens 300 levels. With the root r that makes 301, while no entity shows more than one level
    // in its own text.
    QByteArray xml = "<!DOCTYPE r [<!ENTITY e0 \"<a/>\">";
    for (int i = 1; i < depth; ++i) {
        xml += "<!ENTITY e" + QByteArray::number(i) + " \"<a>&e" + QByteArray::number(i - 1)
            + ";</a>\">";
    }
    return xml + "]><r>&e" + QByteArray::number(depth - 1) + ";</r>";
}

struct Outcome
{
    bool read = false;
    QString root;
    QString message;
    int line = 0;
    int column = 0;
};

// What read, given the document and where the error goes, makes of its input.
template <typename Read>
Outcome readWith(Read read)
{
    QDomDocument document;
    Outcome outcome;
    outcome.read = read(&document, &outcome.message, &outcome.line, &outcome.column);
    outcome.root = document.documentElement().tagName();
    return outcome;
}

template <typename Input>
Outcome readInto(const Input &input)
{
    return readWith([&input](QDomDocument *document, QString *message, int *line, int *column) {
        return Karvo::setDomContent(document, input, message, line, column);
    });
}

} // namespace

class TstXmlUtils : public QObject
{
    Q_OBJECT

private:
    // Private but not a slot, so Qt Test does not run it as a test; the same holds for compare().
    void addColumns()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");
    }

    // QFETCH finds the columns of whichever row is running, so the tests that use addColumns() can
    // share this. A failing QCOMPARE here returns from this helper only, and the caller goes on
    // with its next input.
    void compare(const Outcome &outcome)
    {
        QFETCH(bool, read);
        QFETCH(QString, root);
        QFETCH(QString, message);
        QFETCH(int, line);
        QFETCH(int, column);

        QCOMPARE(outcome.read, read);
        // A successful read is judged by its root alone, which is why such rows give an empty
        // message and zeros for the position.
        if (read) {
            QCOMPARE(outcome.root, root);
            return;
        }
        QCOMPARE(outcome.message, message);
        QCOMPARE(outcome.line, line);
        QCOMPARE(outcome.column, column);
    }

private slots:
    // Each row is read from bytes, from text and from a device; all three
    // must agree. The rows hide nesting where a careless scan would miss it.
    void setDomContent_data()
    {
        addColumns();
        const QString tooDeep = QStringLiteral("Elements are nested deeper than 256 levels.");

        QTest::newRow("flat") << QByteArray("<a><b>x</b><b/></a>") << true << "a" << QString()
            << 0 << 0;
        QTest::newRow("256 deep") << nested(256) << true << "a" << QString() << 0 << 0;
        // The error is placed at the end of the start tag that goes too deep: each tag is 3
        // characters long, and 257 * 3 = 771.
        QTest::newRow("257 deep") << nested(257) << false << QString() << tooDeep << 1 << 771;
        QTest::newRow("100000 deep, never closed") << QByteArray("<a>\n").repeated(100000)
            << false << QString() << tooDeep << 257 << 3;
        QTest::newRow("deep, then not well-formed") << nested(300).left(900) + "<" << false
            << QString() << tooDeep << 1 << 771;
        QTest::newRow("not well-formed, shallow") << QByteArray("<a><b></a>") << false
            << QString() << "Opening and ending tag mismatch." << 1 << 10;
        QTest::newRow("siblings do not add up")
            << "<r>" + QByteArray("<a><b/></a>").repeated(1000) + "</r>" << true << "r"
            << QString() << 0 << 0;
        // Each start tag is 16 characters long, and 257 * 16 = 4112. A scan that ended the tag at
        // the quoted '/>' would take the elements as closed.
        QTest::newRow("'>' and '/>' in quoted values")
            << nestedWith(257, "<a x=\"/>\" y='>'>", QByteArray()) << false << QString()
            << tooDeep << 1 << 4112;
        QTest::newRow("'/' ending a quoted value")
            << nestedWith(257, "<a x=\"/\">", QByteArray()) << false << QString() << tooDeep << 1
            << 2313;
        // A start tag and its comment take 16 characters, so the tag at level 257 ends at 256 * 16
        // + 3 = 4099. The CDATA and instruction rows add up the same way with 19 and 14.
        QTest::newRow("end tags in comments")
            << nestedWith(257, "<a>", "<!-- </a> -->") << false << QString() << tooDeep << 1
            << 4099;
        QTest::newRow("end tags in CDATA")
            << nestedWith(257, "<a>", "<![CDATA[</a>]]>") << false << QString() << tooDeep << 1
            << 4867;
        QTest::newRow("end tags in processing instructions")
            << nestedWith(257, "<a>", "<?p </a> ?>") << false << QString() << tooDeep << 1
            << 3587;
        QTest::newRow("'/>' in text")
            << nestedWith(257, "<a>", "/>") << false << QString() << tooDeep << 1 << 1283;
        // An empty element counts as a level of its own: 256 * 3 characters, then 4 for the
        // element itself, give 772.
        QTest::newRow("empty element at level 257")
            << QByteArray("<a>").repeated(256) + "<b/>" + QByteArray("</a>").repeated(256)
            << false << QString() << tooDeep << 1 << 772;
        QTest::newRow("empty elements at level 256")
            << QByteArray("<a>").repeated(255) + QByteArray("<b/>").repeated(1000)
                + QByteArray("</a>").repeated(255)
            << true << "a" << QString() << 0 << 0;
        // The column is the end of the entity reference inside the root element, since the
        // expanded elements have no position of their own there.
        QTest::newRow("entities nesting through the document type") << nestedThroughEntities(300)
            << false << QString() << tooDeep << 1 << 8795;
        QTest::newRow("document type, shallow")
            << QByteArray("<!DOCTYPE r [<!ENTITY e \"<a><b/></a>\">]><r>&e;</r>") << true << "r"
            << QString() << 0 << 0;
        QTest::newRow("declaration, comment, CDATA and instruction")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- <x> --><r>"
                          "<![CDATA[<x>]]><?p <x>?></r>")
            << true << "r" << QString() << 0 << 0;
        QTest::newRow("'<' in a quoted value, then deep") << "<r x=\"<\">" + nested(300)
            << false << QString() << "Unexpected '<'." << 1 << 7;
        QTest::newRow("comment never closed, shallow") << QByteArray("<r><!-- </r>") << false
            << QString() << "Premature end of document." << 1 << 12;
    }

    void setDomContent()
    {
        QFETCH(QByteArray, xml);

        QBuffer buffer(&xml);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        compare(readInto(xml));
        compare(readInto(QString::fromUtf8(xml)));
        compare(readInto(static_cast<QIODevice *>(&buffer)));
    }

    // Bytes in another encoding: the markup is not where UTF-8 would put it.
    void setDomContentEncoded_data()
    {
        addColumns();
        const QString tooDeep = QStringLiteral("Elements are nested deeper than 256 levels.");
        const QString deep = QString::fromLatin1(nested(257));
        const QString declaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>");
        QStringEncoder utf16(QStringEncoder::Utf16LE);
        QStringEncoder utf16WithMark(QStringEncoder::Utf16BE, QStringEncoder::Flag::WriteBom);

        // Columns count characters and not bytes, so the UTF-16 rows expect the same 771 although
        // each character takes two bytes.
        QTest::newRow("UTF-16, no byte order mark") << QByteArray(utf16(deep)) << false
            << QString() << tooDeep << 1 << 771;
        QTest::newRow("UTF-16, byte order mark") << QByteArray(utf16WithMark(deep)) << false
            << QString() << tooDeep << 1 << 771;
        // The declaration with UTF-16 is 39 characters long, and 39 + 771 = 810; with ISO-8859-1
        // it is 43, which gives 814.
        QTest::newRow("UTF-16, declared")
            << QByteArray(utf16(declaration.arg(QLatin1String("UTF-16")) + deep)) << false
            << QString() << tooDeep << 1 << 810;
        // U+2F3C is written as the bytes "</" in UTF-16LE.
        QTest::newRow("UTF-16, text whose bytes read \"</\"")
            << QByteArray(utf16(QString::fromLatin1(nestedWith(257, "<a>", "x"))
                                    .replace(QLatin1Char('x'), QChar(0x2F3C))))
            << false << QString() << tooDeep << 1 << 1027;
        QTest::newRow("UTF-16, shallow") << QByteArray(utf16(QStringLiteral("<r><a/></r>")))
            << true << "r" << QString() << 0 << 0;
        QTest::newRow("ISO-8859-1, declared")
            << declaration.arg(QLatin1String("ISO-8859-1")).toLatin1() + nested(257) << false
            << QString() << tooDeep << 1 << 814;
    }

    void setDomContentEncoded()
    {
        QFETCH(QByteArray, xml);

        // Only the byte form is read, because text in a QString has no encoding left to detect.
        compare(readInto(xml));
    }

    // Each element's own text and each attribute value are held to 1 MiB,
    // counted as read, not as written.
    void setBoundedDomContent_data()
    {
        addColumns();
        const auto text = [](char c, qsizetype size) { return QByteArray(size, c); };
        const qsizetype mib = 1024 * 1024;
        const QString textTooLong = QStringLiteral("The text of element \"%1\" is longer than 1 MiB.");

        QTest::newRow("text of 1 MiB") << "<r><a>" + text('x', mib) + "</a></r>" << true << "r"
            << QString() << 0 << 0;
        // The error stands at the first character after the text: 6 for the two start tags,
        // 1048577 of text, then 1 more gives 1048584.
        QTest::newRow("text of 1 MiB and one character") << "<r><a>" + text('x', mib + 1) + "</a></r>"
            << false << QString() << textTooLong.arg(QLatin1String("a")) << 1 << 1048584;
        // The limit counts characters: this text takes 2 MiB in UTF-8 and is still allowed.
        QTest::newRow("1 MiB of two-byte characters") << "<r><a>" + QByteArray("\xc3\xa9").repeated(mib)
            + "</a></r>" << true << "r" << QString() << 0 << 0;
        QTest::newRow("1 MiB of references") << "<r><a>" + QByteArray("&amp;").repeated(mib) + "</a></r>"
            << true << "r" << QString() << 0 << 0;
        QTest::newRow("texts around a comment add up")
            << "<r><a>" + text('x', mib / 2) + "<!-- -->" + text('x', mib / 2 + 1) + "</a></r>" << false
            << QString() << textTooLong.arg(QLatin1String("a")) << 1 << 1048592;
        // The child between the two halves does not start a new count: 524288 + 524289 is one more
        // than 1 MiB, charged to the parent.
        QTest::newRow("text around a child adds up")
            << "<r>" + text('x', mib / 2) + "<a/>" + text('x', mib / 2 + 1) + "</r>" << false
            << QString() << textTooLong.arg(QLatin1String("r")) << 1 << 1048585;
        QTest::newRow("texts of siblings do not add up")
            << "<r><a>" + text('x', mib) + "</a><a>" + text('x', mib) + "</a></r>" << true << "r"
            << QString() << 0 << 0;
        // Here the error comes at the end of the section: 15 characters before the text, 1048577
        // of text and 3 that close the CDATA give 1048595. The attribute row likewise points at
        // the end of its tag.
        QTest::newRow("CDATA of 1 MiB and one character")
            << "<r><a><![CDATA[" + text('x', mib + 1) + "]]></a></r>" << false << QString()
            << textTooLong.arg(QLatin1String("a")) << 1 << 1048595;
        QTest::newRow("attribute of 1 MiB") << "<r><a v=\"" + text('x', mib) + "\"/></r>" << true
            << "r" << QString() << 0 << 0;
        QTest::newRow("attribute of 1 MiB and one character")
            << "<r><a v='" + text('x', mib + 1) + "'/></r>" << false << QString()
            << QStringLiteral("The attribute \"v\" of element \"a\" is longer than 1 MiB.") << 1
            << 1048589;
        QTest::newRow("document type, text beyond 1 MiB")
            << "<!DOCTYPE r><r>" + text('x', mib + 1) + "</r>" << false << QString()
            << textTooLong.arg(QLatin1String("r")) << 1 << 1048593;
        // 262 uses come to 1048000 characters and stay below 1048576; the 263rd brings 1052000.
        // The document itself is under 5000 characters, so only the expanded length can exceed the
        // limit.
        QTest::newRow("entity of 4000 characters used 263 times")
            << "<!DOCTYPE r [<!ENTITY e \"" + text('x', 4000) + "\">]><r>"
                   + QByteArray("&e;").repeated(263) + "</r>"
            << false << QString() << textTooLong.arg(QLatin1String("r")) << 1 << 4822;
        QStringEncoder utf16(QStringEncoder::Utf16LE);
        QTest::newRow("UTF-16, text of 1 MiB")
            << QByteArray(utf16(QStringLiteral("<r>") + QString(mib, QLatin1Char('x'))
                                + QStringLiteral("</r>")))
            << true << "r" << QString() << 0 << 0;
        QTest::newRow("UTF-16, text of 1 MiB and one character")
            << QByteArray(utf16(QStringLiteral("<r>") + QString(mib + 1, QLatin1Char('x'))
                                + QStringLiteral("</r>")))
            << false << QString() << textTooLong.arg(QLatin1String("r")) << 1 << 1048581;
        QTest::newRow("nested too deep") << nested(257) << false << QString()
            << QStringLiteral("Elements are nested deeper than 256 levels.") << 1 << 771;
        // The reader stops at column 10, before it gets to the long text, so the tag mismatch is
        // reported and not the length.
        QTest::newRow("not well-formed before a long text")
            << "<r><a></b>" + text('x', mib + 1) + "</r>" << false << QString()
            << "Opening and ending tag mismatch." << 1 << 10;
    }

    void setBoundedDomContent()
    {
        QFETCH(QByteArray, xml);

        compare(readWith([&xml](QDomDocument *document, QString *message, int *line, int *column) {
            return Karvo::setBoundedDomContent(document, xml, message, line, column);
        }));
    }

    // Records written by this program, such as stored operations, keep their
    // long values.
    void setDomContentKeepsLongTexts()
    {
        const QByteArray xml = "<r><a v=\"" + QByteArray(2 * 1024 * 1024, 'x') + "\">"
            + QByteArray(2 * 1024 * 1024, 'x') + "</a></r>";
        // readInto() goes through setDomContent(), which must accept these 2 MiB values, unlike
        // setBoundedDomContent().
        const Outcome outcome = readInto(xml);
        QVERIFY2(outcome.read, qPrintable(outcome.message));
    }

    void checkXmlFileSize_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("allowed");

        QTest::newRow("empty") << qint64(0) << true;
        // The size is passed as a number, so the edge of 256 MiB is tested without a file of that
        // size.
        QTest::newRow("256 MiB") << qint64(256) * 1024 * 1024 << true;
        QTest::newRow("256 MiB and one byte") << qint64(256) * 1024 * 1024 + 1 << false;
    }

    void checkXmlFileSize()
    {
        QFETCH(qint64, size);
        QFETCH(bool, allowed);

        QString message;
        QCOMPARE(Karvo::checkXmlFileSize(size, QStringLiteral("/r/Updates.xml"), &message), allowed);
        QCOMPARE(message, allowed ? QString()
                                  : QStringLiteral("The file \"/r/Updates.xml\" is larger than 256 MiB."));
    }

    // Every text goes into an element's text and into its attribute, and
    // reads back as it was; only a text that XML cannot hold as it is makes
    // the element escaped.
    void textElement_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");

        QTest::newRow("plain") << QStringLiteral("a<b>&c") << QStringLiteral("<e a=\"a&lt;b>&amp;c\">a&lt;b>&amp;c</e>");
        QTest::newRow("empty") << QString() << QStringLiteral("<e a=\"\"></e>");
        // A backslash alone does not call for escaping: without the escaped attribute the text is
        // taken literally, even where it looks like an escape.
        QTest::newRow("backslashes") << QStringLiteral("C:\\u001b\\") << QStringLiteral("<e a=\"C:\\u001b\\\">C:\\u001b\\</e>");
        QTest::newRow("pair of surrogates") << QStringLiteral("\U0001F600") << QStringLiteral("<e a=\"\U0001F600\">\U0001F600</e>");
        // XML parsers turn a literal line feed or tab in an attribute into a space, so these are
        // written as character references; in the element the blanks are kept in CDATA.
        QTest::newRow("blanks") << QStringLiteral(" \n\t ") << QStringLiteral("<e a=\" &#xa;&#x9; \"><![CDATA[ \n\t ]]></e>");
        QTest::newRow("escape sequence") << QStringLiteral("\x1b[0m")
            << QStringLiteral("<e a=\"\\u001b[0m\" escaped=\"true\">\\u001b[0m</e>");
        // Once one character forces escaping, the backslash in the text is doubled, so that it
        // cannot be mistaken for the start of an escape.
        QTest::newRow("form feed beside a backslash") << QStringLiteral("a\x0c\\")
            << QStringLiteral("<e a=\"a\\u000c\\\\\" escaped=\"true\">a\\u000c\\\\</e>");
        QTest::newRow("zero") << QString(QChar(0)) << QStringLiteral("<e a=\"\\u0000\" escaped=\"true\">\\u0000</e>");
        QTest::newRow("lone surrogates") << (QString(QChar(0xd800)) + u'x' + QChar(0xdc00))
            << QStringLiteral("<e a=\"\\ud800x\\udc00\" escaped=\"true\">\\ud800x\\udc00</e>");
        // XML 1.0 excludes U+FFFE and U+FFFF from documents, even as character references.
        QTest::newRow("no characters") << QStringLiteral("\ufffe\uffff")
            << QStringLiteral("<e a=\"\\ufffe\\uffff\" escaped=\"true\">\\ufffe\\uffff</e>");
        // A parser would turn the literal carriage returns into line feeds, so they are escaped.
        // The written text then holds more than blanks and needs no CDATA.
        QTest::newRow("blanks with line ends") << QStringLiteral(" \r\n\r")
            << QStringLiteral("<e a=\" \\u000d&#xa;\\u000d\" escaped=\"true\"> \\u000d\n\\u000d</e>");
    }

    void textElement()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);

        // Attribute order follows the hash seed.
        QHashSeed::setDeterministicGlobalSeed();
        // The guard puts the random seed back even when a failing check leaves the function early.
        const auto resetSeed = qScopeGuard([] { QHashSeed::resetRandomGlobalSeed(); });
        QDomDocument document;
        QDomElement root = document.createElement(QStringLiteral("r"));
        document.appendChild(root);
        Karvo::appendXmlTextElement(&root, QStringLiteral("e"), text, { { QStringLiteral("a"), text } });
        const QString xml = document.toString(-1);
        QCOMPARE(xml, QStringLiteral("<r>%1</r>").arg(written));

        QDomDocument read;
        QString message;
        QVERIFY2(Karvo::setDomContent(&read, xml.toUtf8(), &message), qPrintable(message));
        const QDomElement element = read.documentElement().firstChildElement();
        QCOMPARE(Karvo::xmlElementText(element), text);
        QCOMPARE(Karvo::xmlElementAttribute(element, QStringLiteral("a")), text);
    }

    // A backslash that starts no escape of the written form stays as it is.
    void unescapedXmlText_data()
    {
        QTest::addColumn<QString>("escaped");
        QTest::addColumn<QString>("text");

        QTest::newRow("short") << QStringLiteral("\\u12") << QStringLiteral("\\u12");
        QTest::newRow("not hexadecimal") << QStringLiteral("\\u00g1\\x") << QStringLiteral("\\u00g1\\x");
        // Four hexadecimal digits are required; a number conversion that accepts a sign would read
        // this as 1.
        QTest::newRow("sign") << QStringLiteral("\\u+001") << QStringLiteral("\\u+001");
        QTest::newRow("trailing") << QStringLiteral("a\\") << QStringLiteral("a\\");
        // The doubled backslash is taken as a pair, so the u after it starts no escape: the result
        // is the character 0x1b, one backslash and a u.
        QTest::newRow("upper case") << QStringLiteral("\\u001B\\\\u") << QStringLiteral("\x1b\\u");
    }

    void unescapedXmlText()
    {
        QFETCH(QString, escaped);
        QFETCH(QString, text);

        QCOMPARE(Karvo::unescapedXmlText(escaped), text);
    }
};

KARVO_TEST(TstXmlUtils)
#include "tst_xmlutils.moc"
