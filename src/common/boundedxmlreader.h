#ifndef KARVO_BOUNDEDXMLREADER_H
#define KARVO_BOUNDEDXMLREADER_H

#include <QCoreApplication>
#include <QList>
#include <QXmlStreamReader>

#include <string>

namespace Karvo {

// A forward-only reader of XML from outside that holds it to its bounds: an
// element nested deeper than MaxXmlDepth, or one whose own text or one of
// whose attribute values is longer than MaxXmlTextLength, ends the reading
// with an error of the reader that names the element. Every token passes
// through readNext(), so the base class is private.
class BoundedXmlReader : private QXmlStreamReader
{
    Q_DECLARE_TR_FUNCTIONS(BoundedXmlReader)

public:
    // Whether texts and attribute values are held to their bound as well as
    // the nesting.
    enum TextBound { BoundedText, UnboundedText };

    explicit BoundedXmlReader(QIODevice *device, TextBound textBound = BoundedText);
    explicit BoundedXmlReader(const QByteArray &data, TextBound textBound = BoundedText);
    explicit BoundedXmlReader(const QString &text, TextBound textBound = BoundedText);

    TokenType readNext();
    bool readNextStartElement();
    void skipCurrentElement();

    // Whether the reading ended at a bound rather than at a fault of the XML.
    bool isOutOfBounds() const;

    using QXmlStreamReader::atEnd;
    using QXmlStreamReader::attributes;
    using QXmlStreamReader::columnNumber;
    using QXmlStreamReader::errorString;
    using QXmlStreamReader::hasError;
    using QXmlStreamReader::isCDATA;
    using QXmlStreamReader::isEndDocument;
    using QXmlStreamReader::isEndElement;
    using QXmlStreamReader::isStartElement;
    using QXmlStreamReader::lineNumber;
    using QXmlStreamReader::name;
    using QXmlStreamReader::qualifiedName;
    using QXmlStreamReader::raiseError;
    using QXmlStreamReader::setNamespaceProcessing;
    using QXmlStreamReader::text;
    using QXmlStreamReader::tokenType;

private:
    struct OpenElement
    {
        std::u16string name;
        qsizetype textLength = 0;
    };

    void openElement();
    void addText(qsizetype length);
    void refuse(const QString &message);

    const TextBound m_textBound;
    // The open elements; a slot's name keeps its storage for the next
    // element at that depth.
    QList<OpenElement> m_elements;
    qsizetype m_depth = 0;
    bool m_outOfBounds = false;
};

} // namespace Karvo

#endif // KARVO_BOUNDEDXMLREADER_H
