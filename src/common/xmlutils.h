#ifndef KARVO_XMLUTILS_H
#define KARVO_XMLUTILS_H

#include <QByteArray>
#include <QString>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QDomDocument;
class QDomElement;
class QIODevice;
class QXmlStreamReader;
class QXmlStreamWriter;
QT_END_NAMESPACE

namespace Karvo {

// The deepest element nesting accepted in XML from outside, the largest file
// of it that is read at all, and the longest element text or attribute value
// read from it.
constexpr int MaxXmlDepth = 256;
constexpr qint64 MaxXmlFileSize = 256 * 1024 * 1024;
constexpr qsizetype MaxXmlTextLength = 1024 * 1024;

// False, with a message naming the file, when a file of XML from outside
// holds more than MaxXmlFileSize bytes and so is not to be read.
bool checkXmlFileSize(qint64 size, const QString &fileName, QString *errorMessage);

// The most packages a repository's catalogue may hold; real ones hold a few
// thousand.
constexpr qsizetype MaxCataloguePackages = 100000;

// False, with a message naming the bound, when count packages are more than
// a catalogue may hold.
bool checkCataloguePackageCount(qsizetype count, QString *errorMessage);

// Reads XML from outside into a DOM without namespace processing, as
// QDomDocument::setContent does. A document nested deeper than MaxXmlDepth is
// refused before any node is built: the DOM creates, copies and frees nodes
// recursively, so a deep document would overflow the stack.
bool setDomContent(QDomDocument *document, const QByteArray &data, QString *errorMessage = nullptr,
                   int *errorLine = nullptr, int *errorColumn = nullptr);
bool setDomContent(QDomDocument *document, const QString &text, QString *errorMessage = nullptr,
                   int *errorLine = nullptr, int *errorColumn = nullptr);
bool setDomContent(QDomDocument *document, QIODevice *device, QString *errorMessage = nullptr,
                   int *errorLine = nullptr, int *errorColumn = nullptr);

// As setDomContent, and an element whose own text or one of whose attribute
// values is longer than MaxXmlTextLength is refused as well.
bool setBoundedDomContent(QDomDocument *document, const QByteArray &data,
                          QString *errorMessage = nullptr, int *errorLine = nullptr,
                          int *errorColumn = nullptr);

// Texts of records that must read back as they were written. XML holds
// no control character other than tab, line feed and carriage return, no
// lone surrogate and neither U+FFFE nor U+FFFF, reads every line end as
// a line feed, and a reader drops a text of blanks only. An element whose
// text or attribute values hold such a character, or whose text is blanks
// with a carriage return, carries the attribute XmlEscapedAttribute with
// the value "true"; its text and attribute values are then written
// escaped: a backslash as two, a carriage return and each character XML
// cannot hold as "\u" with four hexadecimal digits. Any other text of
// blanks only is written as CDATA. Every other element is written as plain
// XML, as readers before these rules expect.
extern const QString XmlEscapedAttribute;

// Whether an element with this text and these attribute values is written
// escaped.
bool needsEscapedXml(const QString &text, const QStringList &attributeValues = QStringList());
// Whether the text, as it is written, is blanks only and so goes in CDATA.
bool isBlankXmlText(const QString &text);
QString escapedXmlText(const QString &text);
QString unescapedXmlText(const QString &text);

// Appends to parent an element tag holding text, with the attributes given
// as name and value pairs, in the form that reads back as it was.
void appendXmlTextElement(QDomElement *parent, const QString &tag, const QString &text,
                          const QList<QPair<QString, QString>> &attributes = {});
// An element's text and attribute values as written by these rules.
QString xmlElementText(const QDomElement &element);
QString xmlElementAttribute(const QDomElement &element, const QString &name);

// The same through a stream: writes an element tag that holds text, and
// reads the text of the element the reader stands at, to its end.
void writeXmlTextElement(QXmlStreamWriter *writer, const QString &tag, const QString &text);
QString readXmlElementText(QXmlStreamReader *reader);

} // namespace Karvo

#endif // KARVO_XMLUTILS_H
