#include "xmlutils.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QIODevice>
#include <QXmlStreamReader>

namespace Karvo {

namespace {

template <typename Input>
bool setBoundedContent(QDomDocument *document, const Input &input, QString *errorMessage,
                       int *errorLine, int *errorColumn)
{
    // A document that is not well-formed stops this scan at the same place
    // as the DOM's own parser, which then reports the error.
    QXmlStreamReader reader(input);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::StartElement && ++depth > MaxXmlDepth) {
            if (errorMessage) {
                *errorMessage = QCoreApplication::translate("Karvo",
                    "Elements are nested deeper than %1 levels.").arg(MaxXmlDepth);
            }
            if (errorLine)
                *errorLine = int(reader.lineNumber());
            if (errorColumn)
                *errorColumn = int(reader.columnNumber());
            *document = QDomDocument();
            return false;
        }
    }
    return document->setContent(input, false, errorMessage, errorLine, errorColumn);
}

} // namespace

bool setDomContent(QDomDocument *document, const QByteArray &data, QString *errorMessage,
                   int *errorLine, int *errorColumn)
{
    return setBoundedContent(document, data, errorMessage, errorLine, errorColumn);
}

bool setDomContent(QDomDocument *document, const QString &text, QString *errorMessage,
                   int *errorLine, int *errorColumn)
{
    return setBoundedContent(document, text, errorMessage, errorLine, errorColumn);
}

bool setDomContent(QDomDocument *document, QIODevice *device, QString *errorMessage,
                   int *errorLine, int *errorColumn)
{
    return setDomContent(document, device->readAll(), errorMessage, errorLine, errorColumn);
}

} // namespace Karvo
