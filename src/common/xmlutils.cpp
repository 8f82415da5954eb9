#include "xmlutils.h"

#include "boundedxmlreader.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QPair>
#include <QIODevice>
#include <QVarLengthArray>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstring>
#include <optional>

namespace Karvo {

namespace {

template <typename Char>
bool startsWith(const Char *position, const Char *end, const char *text)
{
    const std::size_t length = std::strlen(text);
    if (std::size_t(end - position) < length)
        return false;
    return std::equal(text, text + length, position,
                      [](char expected, Char actual) { return Char(expected) == actual; });
}

// The position just past the first terminator at or after position, or end.
template <typename Char>
const Char *skipPast(const Char *position, const Char *end, const char *terminator)
{
    for (;; ++position) {
        position = std::find(position, end, Char(terminator[0]));
        if (position == end)
            return end;
        if (startsWith(position, end, terminator))
            return position + std::strlen(terminator);
    }
}

template <typename Char>
bool isSpace(Char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

template <typename Char>
bool equalsIgnoringCase(const Char *begin, const Char *end, const char *text)
{
    if (std::size_t(end - begin) != std::strlen(text))
        return false;
    return std::equal(begin, end, text, [](Char actual, char expected) {
        return (actual >= 'A' && actual <= 'Z' ? Char(actual - 'A' + 'a') : actual)
            == Char(expected);
    });
}

// Whether the processing instruction [begin, end) (from its target on) leaves
// the document in UTF-8: it is not an XML declaration, or one that names no
// encoding or UTF-8.
template <typename Char>
bool keepsUtf8(const Char *begin, const Char *end)
{
    if (end - begin < 3 || !equalsIgnoringCase(begin, begin + 3, "xml")
        || (begin + 3 != end && !isSpace(begin[3]))) {
        return true;
    }
    const Char *position = begin + 3;
    for (; position != end && !startsWith(position, end, "encoding"); ++position) { }
    if (position == end)
        return true;
    position += 8;
    while (position != end && isSpace(*position))
        ++position;
    if (position == end || *position != '=')
        return false;
    ++position;
    while (position != end && isSpace(*position))
        ++position;
    if (position == end || (*position != '"' && *position != '\''))
        return false;
    const Char *value = position + 1;
    const Char *valueEnd = std::find(value, end, *position);
    return valueEnd != end && equalsIgnoringCase(value, valueEnd, "utf-8");
}

// Upper bounds of what a QXmlStreamReader meets in the text before its first
// error: the element nesting, and the longest own text of one element (its
// character data apart from that of its children) or attribute value.
struct ScannedBounds
{
    int depth = 0;
    qsizetype text = 0;
};

// Markup is found as the reader finds it: comments, CDATA sections and
// processing instructions end at their first terminator, quoted attribute
// values may hold '>' and "/>". Lengths are counted in the input's units, as
// written: references and decoding only shorten them. A document type may
// declare entities that expand to elements, and another encoding changes
// what the bytes mean, so both are left to the reader itself.
template <typename Char>
std::optional<ScannedBounds> scanBounds(const Char *position, const Char *end)
{
    ScannedBounds bounds;
    QVarLengthArray<qsizetype, 64> texts; // the own text of each open element
    const auto addText = [&bounds, &texts](qsizetype length) {
        if (texts.isEmpty())
            return;
        texts.last() += length;
        bounds.text = std::max(bounds.text, texts.last());
    };
    const auto closeElement = [&texts] {
        if (!texts.isEmpty())
            texts.removeLast();
    };
    const Char *textStart = position;
    while ((position = std::find(position, end, Char('<'))) != end) {
        addText(position - textStart);
        if (++position == end)
            break;
        switch (*position) {
        case '/':
            position = std::find(position, end, Char('>'));
            closeElement();
            textStart = position;
            continue;
        case '?': {
            const Char *close = skipPast(position + 1, end, "?>");
            if (!keepsUtf8(position + 1, close == end ? end : close - 2))
                return std::nullopt;
            position = textStart = close;
            continue;
        }
        case '!':
            if (startsWith(position, end, "!--")) {
                position = skipPast(position + 3, end, "-->");
            } else if (startsWith(position, end, "![CDATA[")) {
                const Char *content = position + 8;
                position = skipPast(content, end, "]]>");
                addText(position - content);
            } else {
                return std::nullopt;
            }
            textStart = position;
            continue;
        default:
            break;
        }
        texts.append(0);
        bounds.depth = std::max(bounds.depth, int(texts.size()));
        Char quote = 0;
        const Char *valueStart = position;
        for (; position != end; ++position) {
            if (quote) {
                if (*position == quote) {
                    quote = 0;
                    bounds.text = std::max(bounds.text, qsizetype(position - valueStart));
                }
            } else if (*position == '"' || *position == '\'') {
                quote = *position;
                valueStart = position + 1;
            } else if (*position == '>') {
                break;
            }
        }
        if (position == end) {
            if (quote)
                bounds.text = std::max(bounds.text, qsizetype(end - valueStart));
            return bounds;
        }
        if (position[-1] == '/')
            closeElement();
        textStart = position;
    }
    addText(end - textStart);
    return bounds;
}

// Bytes are read as UTF-8 unless a byte order mark, a zero byte at the start
// or the XML declaration says otherwise.
std::optional<ScannedBounds> scanBounds(const QByteArray &data)
{
    const QByteArray start = data.left(4);
    if (start.startsWith("\xFE\xFF") || start.startsWith("\xFF\xFE") || start.contains('\0'))
        return std::nullopt;
    return scanBounds(data.constData(), data.constData() + data.size());
}

std::optional<ScannedBounds> scanBounds(const QString &text)
{
    const char16_t *begin = reinterpret_cast<const char16_t *>(text.constData());
    return scanBounds(begin, begin + text.size());
}

template <typename Input>
bool setBoundedContent(QDomDocument *document, const Input &input,
                       BoundedXmlReader::TextBound textBound, QString *errorMessage,
                       int *errorLine, int *errorColumn)
{
    const std::optional<ScannedBounds> bounds = scanBounds(input);
    if (bounds && bounds->depth <= MaxXmlDepth
        && (textBound == BoundedXmlReader::UnboundedText || bounds->text <= MaxXmlTextLength)) {
        return document->setContent(input, false, errorMessage, errorLine, errorColumn);
    }

    // A document that is not well-formed stops this reading at the same
    // place as the DOM's own parser, which then reports the error.
    BoundedXmlReader reader(input, textBound);
    while (!reader.atEnd())
        reader.readNext();
    if (reader.isOutOfBounds()) {
        if (errorMessage)
            *errorMessage = reader.errorString();
        if (errorLine)
            *errorLine = int(reader.lineNumber());
        if (errorColumn)
            *errorColumn = int(reader.columnNumber());
        *document = QDomDocument();
        return false;
    }
    return document->setContent(input, false, errorMessage, errorLine, errorColumn);
}

// Whether the code unit at index, with the low surrogate after it where
// it is a high one, is a character that XML holds; count is set to the
// units it takes.
bool isXmlChar(const QString &text, qsizetype index, qsizetype *count)
{
    const char16_t unit = text.at(index).unicode();
    *count = 1;
    if (QChar::isHighSurrogate(unit)) {
        if (index + 1 < text.size() && QChar::isLowSurrogate(text.at(index + 1).unicode())) {
            *count = 2;
            return true;
        }
        return false;
    }
    if (unit < 0x20)
        return unit == u'\t' || unit == u'\n' || unit == u'\r';
    return !QChar::isLowSurrogate(unit) && unit != 0xfffe && unit != 0xffff;
}

bool holdsXmlText(const QString &text)
{
    qsizetype count = 1;
    for (qsizetype i = 0; i < text.size(); i += count) {
        if (!isXmlChar(text, i, &count))
            return false;
    }
    return true;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// The code unit of the four hexadecimal digits at index, or -1.
int hexUnit(const QString &text, qsizetype index)
{
    if (index + 4 > text.size())
        return -1;
    int unit = 0;
    for (qsizetype i = index; i < index + 4; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c >= u'0' && c <= u'9')
            unit = unit * 16 + (c - u'0');
        else if (c >= u'a' && c <= u'f')
            unit = unit * 16 + (c - u'a' + 10);
        else if (c >= u'A' && c <= u'F')
            unit = unit * 16 + (c - u'A' + 10);
        else
            return -1;
    }
    return unit;
}

bool isEscaped(const QDomElement &element)
{
    return element.attribute(XmlEscapedAttribute) == QLatin1String("true");
}

} // namespace

const QString XmlEscapedAttribute = QStringLiteral("escaped");

bool isBlankXmlText(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), isBlank);
}

bool needsEscapedXml(const QString &text, const QStringList &attributeValues)
{
    // A blank text keeps its line ends only escaped: XML reads each as a
    // line feed, also in CDATA.
    if (!holdsXmlText(text) || (isBlankXmlText(text) && text.contains(u'\r')))
        return true;
    return !std::all_of(attributeValues.cbegin(), attributeValues.cend(), holdsXmlText);
}

QString escapedXmlText(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    qsizetype count = 1;
    for (qsizetype i = 0; i < text.size(); i += count) {
        const QChar c = text.at(i);
        if (isXmlChar(text, i, &count) && c != u'\\' && c != u'\r') {
            escaped.append(text.mid(i, count));
        } else if (c == u'\\') {
            escaped.append(QLatin1String("\\\\"));
        } else {
            escaped.append(QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0')));
        }
    }
    return escaped;
}

// A backslash that starts neither form stays as it is.
QString unescapedXmlText(const QString &text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\\' && i + 1 < text.size() && text.at(i + 1) == u'\\') {
            plain.append(c);
            ++i;
        } else if (c == u'\\' && i + 1 < text.size() && text.at(i + 1) == u'u'
                   && hexUnit(text, i + 2) >= 0) {
            plain.append(QChar(char16_t(hexUnit(text, i + 2))));
            i += 5;
        } else {
            plain.append(c);
        }
    }
    return plain;
}

void appendXmlTextElement(QDomElement *parent, const QString &tag, const QString &text,
                          const QList<QPair<QString, QString>> &attributes)
{
    QStringList values;
    for (const auto &attribute : attributes)
        values.append(attribute.second);
    const bool escaped = needsEscapedXml(text, values);

    QDomDocument document = parent->ownerDocument();
    QDomElement element = document.createElement(tag);
    if (escaped)
        element.setAttribute(XmlEscapedAttribute, QStringLiteral("true"));
    for (const auto &attribute : attributes)
        element.setAttribute(attribute.first, escaped ? escapedXmlText(attribute.second) : attribute.second);
    const QString written = escaped ? escapedXmlText(text) : text;
    if (isBlankXmlText(written))
        element.appendChild(document.createCDATASection(written));
    else
        element.appendChild(document.createTextNode(written));
    parent->appendChild(element);
}

QString xmlElementText(const QDomElement &element)
{
    return isEscaped(element) ? unescapedXmlText(element.text()) : element.text();
}

QString xmlElementAttribute(const QDomElement &element, const QString &name)
{
    const QString value = element.attribute(name);
    return isEscaped(element) ? unescapedXmlText(value) : value;
}

void writeXmlTextElement(QXmlStreamWriter *writer, const QString &tag, const QString &text)
{
    // The stream writes a carriage return as it is, which XML reads as a
    // line feed.
    if (!needsEscapedXml(text) && !text.contains(u'\r')) {
        writer->writeTextElement(tag, text);
        return;
    }
    writer->writeStartElement(tag);
    writer->writeAttribute(XmlEscapedAttribute, QStringLiteral("true"));
    writer->writeCharacters(escapedXmlText(text));
    writer->writeEndElement();
}

QString readXmlElementText(QXmlStreamReader *reader)
{
    const bool escaped = reader->attributes().value(XmlEscapedAttribute) == QLatin1String("true");
    const QString text = reader->readElementText();
    return escaped ? unescapedXmlText(text) : text;
}

bool checkXmlFileSize(qint64 size, const QString &fileName, QString *errorMessage)
{
    if (size <= MaxXmlFileSize)
        return true;
    *errorMessage = QCoreApplication::translate("Karvo", "The file \"%1\" is larger than %2 MiB.")
                        .arg(fileName).arg(MaxXmlFileSize / (1024 * 1024));
    return false;
}

bool checkCataloguePackageCount(qsizetype count, QString *errorMessage)
{
    if (count <= MaxCataloguePackages)
        return true;
    *errorMessage = QCoreApplication::translate("Karvo", "The catalogue holds more than %1 packages.")
                        .arg(MaxCataloguePackages);
    return false;
}

bool setDomContent(QDomDocument *document, const QByteArray &data, QString *errorMessage,
                   int *errorLine, int *errorColumn)
{
    return setBoundedContent(document, data, BoundedXmlReader::UnboundedText, errorMessage,
                             errorLine, errorColumn);
}

bool setDomContent(QDomDocument *document, const QString &text, QString *errorMessage,
                   int *errorLine, int *errorColumn)
{
    return setBoundedContent(document, text, BoundedXmlReader::UnboundedText, errorMessage,
                             errorLine, errorColumn);
}

bool setDomContent(QDomDocument *document, QIODevice *device, QString *errorMessage,
                   int *errorLine, int *errorColumn)
{
    return setDomContent(document, device->readAll(), errorMessage, errorLine, errorColumn);
}

bool setBoundedDomContent(QDomDocument *document, const QByteArray &data, QString *errorMessage,
                          int *errorLine, int *errorColumn)
{
    return setBoundedContent(document, data, BoundedXmlReader::BoundedText, errorMessage,
                             errorLine, errorColumn);
}

} // namespace Karvo
