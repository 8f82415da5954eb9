/*
 * Fills the data table of a Qt Test data function with HTML fragments and the plain text expected
 * for each; tests fetch the columns "html" and "text" by name.
 */
#ifndef HTMLCASES_H
#define HTMLCASES_H

#include <QTest>

// HTML fragments and their plain text, with and without a GUI application.
inline void addHtmlCases()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << "plain text" << "plain text";
    QTest::newRow("inline tags and entity") << "<b>bold</b> &amp; <i>it</i>" << "bold & it";
    QTest::newRow("paragraphs") << "<p>one</p><p>two</p>" << "one\ntwo";
    QTest::newRow("line break") << "a<br>b<br/>c" << "a\nb\nc";
    QTest::newRow("heading") << "<h1>Title</h1>body" << "Title\nbody";
    QTest::newRow("list") << "<ul><li>x</li><li>y</li></ul>" << "x\ny";
    QTest::newRow("entities") << "&lt;tag&gt; &quot;q&quot; &#65;&#x42;" << "<tag> \"q\" AB";
    // The text inside title and style has to vanish along with the tags, so only the body is left.
    QTest::newRow("document") << "<html><head><title>T</title><style>p {}</style></head>"
                                 "<body><p>text</p></body></html>" << "text";
    QTest::newRow("white space") << "  lots   of\n  space" << "lots of space";
}

#endif // HTMLCASES_H
