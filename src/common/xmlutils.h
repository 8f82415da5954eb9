#ifndef KARVO_XMLUTILS_H
#define KARVO_XMLUTILS_H

#include <QByteArray>
#include <QString>

QT_BEGIN_NAMESPACE
class QDomDocument;
class QIODevice;
QT_END_NAMESPACE

namespace Karvo {

// The deepest element nesting accepted in XML from outside.
constexpr int MaxXmlDepth = 256;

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

} // namespace Karvo

#endif // KARVO_XMLUTILS_H
