#ifndef KARVO_XMLUTILS_H
#define KARVO_XMLUTILS_H

#include <QByteArray>
#include <QString>

QT_BEGIN_NAMESPACE
class QDomDocument;
class QIODevice;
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

} // namespace Karvo

#endif // KARVO_XMLUTILS_H
