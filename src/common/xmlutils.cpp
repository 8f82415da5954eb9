#include "xmlutils.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QIODevice>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>

namespace Karvo {

namespace {

// Marks input whose nesting a plain scan cannot bound.
constexpr int Unbounded = -1;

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

// An upper bound of the element nesting a QXmlStreamReader reaches in the
// text before its first error, or Unbounded. Markup is found as the reader
// finds it: comments, CDATA sections and processing instructions end at their
// first terminator, quoted attribute values may hold '>' and "/>". A document
// type may declare entities that expand to elements, and another encoding
// changes what the bytes mean, so both are left to the reader itself.
template <typename Char>
int nestingBound(const Char *position, const Char *end)
{
    int depth = 0;
    int deepest = 0;
    while ((position = std::find(position, end, Char('<'))) != end) {
        if (++position == end)
            break;
        switch (*position) {
        case '/':
            position = std::find(position, end, Char('>'));
            --depth;
            continue;
        case '?': {
            const Char *close = skipPast(position + 1, end, "?>");
            if (!keepsUtf8(position + 1, close == end ? end : close - 2))
                return Unbounded;
            position = close;
            continue;
        }
        case '!':
            if (startsWith(position, end, "!--"))
                position = skipPast(position + 3, end, "-->");
            else if (startsWith(position, end, "![CDATA["))
                position = skipPast(position + 8, end, "]]>");
            else
                return Unbounded;
            continue;
        default:
            break;
        }
        deepest = std::max(deepest, ++depth);
        Char quote = 0;
        for (; position != end; ++position) {
            if (quote) {
                if (*position == quote)
                    quote = 0;
            } else if (*position == '"' || *position == '\'') {
                quote = *position;
            } else if (*position == '>') {
                break;
            }
        }
        if (position == end)
            break;
        if (position[-1] == '/')
            --depth;
    }
    return deepest;
}

// Bytes are read as UTF-8 unless a byte order mark, a zero byte at the start
// or the XML declaration says otherwise.
int nestingBound(const QByteArray &data)
{
    const QByteArray start = data.left(4);
    if (start.startsWith("\xFE\xFF") || start.startsWith("\xFF\xFE") || start.contains('\0'))
        return Unbounded;
    return nestingBound(data.constData(), data.constData() + data.size());
}

int nestingBound(const QString &text)
{
    const char16_t *begin = reinterpret_cast<const char16_t *>(text.constData());
    return nestingBound(begin, begin + text.size());
}

template <typename Input>
bool setBoundedContent(QDomDocument *document, const Input &input, QString *errorMessage,
                       int *errorLine, int *errorColumn)
{
    const int bound = nestingBound(input);
    if (bound != Unbounded && bound <= MaxXmlDepth)
        return document->setContent(input, false, errorMessage, errorLine, errorColumn);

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
