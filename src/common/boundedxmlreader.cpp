/*
 * Reads XML token by token, counts the open elements and the length of each one's own text, and
 * stops with a reader error once a limit is passed. readNext() does the counting;
 * readNextStartElement() and skipCurrentElement() loop over it, so the tokens they pass are
 * counted too. m_depth tells how many slots of m_elements are in use, and slots beyond it wait for
 * reuse.
 */
#include "boundedxmlreader.h"

#include "xmlutils.h"

namespace Karvo {

BoundedXmlReader::BoundedXmlReader(QIODevice *device, TextBound textBound)
    : QXmlStreamReader(device)
    , m_textBound(textBound)
{
}

BoundedXmlReader::BoundedXmlReader(const QByteArray &data, TextBound textBound)
    : QXmlStreamReader(data)
    , m_textBound(textBound)
{
}

BoundedXmlReader::BoundedXmlReader(const QString &text, TextBound textBound)
    : QXmlStreamReader(text)
    , m_textBound(textBound)
{
}

QXmlStreamReader::TokenType BoundedXmlReader::readNext()
{
    switch (QXmlStreamReader::readNext()) {
    case StartElement:
        openElement();
        break;
    case EndElement:
        --m_depth;
        break;
    case Characters:
    case EntityReference:
        addText(text().size());
        break;
    default:
        break;
    }
    // Asked anew, because a refusal turns the token just read into Invalid, and that is what ends
    // the loops below.
    return tokenType();
}

bool BoundedXmlReader::readNextStartElement()
{
    while (readNext() != Invalid) {
        if (isEndElement() || isEndDocument())
            return false;
        if (isStartElement())
            return true;
    }
    return false;
}

void BoundedXmlReader::skipCurrentElement()
{
    int depth = 1;
    while (depth > 0 && readNext() != Invalid) {
        if (isEndElement())
            --depth;
        else if (isStartElement())
            ++depth;
    }
}

bool BoundedXmlReader::isOutOfBounds() const
{
    return m_outOfBounds;
}

void BoundedXmlReader::openElement()
{
    // Checked before counting up: MaxXmlDepth open elements are allowed, the next one is refused.
    if (m_depth == MaxXmlDepth) {
        refuse(tr("Elements are nested deeper than %1 levels.").arg(MaxXmlDepth));
        return;
    }
    if (m_depth == m_elements.size())
        m_elements.append(OpenElement());
    OpenElement &element = m_elements[m_depth++];
    // The slot may still hold the count of an earlier element at this depth.
    element.textLength = 0;
    if (m_textBound == UnboundedText)
        return;

    const QStringView tag = qualifiedName();
    element.name.assign(tag.utf16(), size_t(tag.size()));
    const QXmlStreamAttributes attributes = QXmlStreamReader::attributes();
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (attribute.value().size() > MaxXmlTextLength) {
            refuse(tr("The attribute \"%1\" of element \"%2\" is longer than %3 MiB.")
                       .arg(attribute.qualifiedName(), QString::fromStdU16String(element.name))
                       .arg(MaxXmlTextLength / (1024 * 1024)));
            return;
        }
    }
}

void BoundedXmlReader::addText(qsizetype length)
{
    if (m_textBound == UnboundedText || m_depth == 0)
        return;
    OpenElement &element = m_elements[m_depth - 1];
    // Text can arrive in several tokens with children between them: for "a<b/>c" the outer element
    // counts 2.
    element.textLength += length;
    if (element.textLength > MaxXmlTextLength) {
        refuse(tr("The text of element \"%1\" is longer than %2 MiB.")
                   .arg(QString::fromStdU16String(element.name))
                   .arg(MaxXmlTextLength / (1024 * 1024)));
    }
}

void BoundedXmlReader::refuse(const QString &message)
{
    m_outOfBounds = true;
    raiseError(message);
}

} // namespace Karvo
