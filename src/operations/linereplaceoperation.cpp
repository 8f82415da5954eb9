/*
 * Rewrites a text file in one pass: the whole file is read, rebuilt line by line in memory, then
 * handed to writeText together with the bytes first read. Undo and test report success without
 * touching the file.
 */
#include "linereplaceoperation.h"

#include "textfileoperations.h"

namespace Karvo {

LineReplaceOperation::LineReplaceOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("LineReplace"));
}

void LineReplaceOperation::backup()
{
}

bool LineReplaceOperation::performOperation()
{
    if (!checkArgumentCount(3))
        return false;

    const QStringList args = parsePerformOperationArguments();
    const QString fileName = args.at(0);
    const QString before = args.at(1);
    const QString after = args.at(2);
    // QString::startsWith is true for an empty text, so every line would be replaced.
    if (before.isEmpty()) {
        setError(InvalidArguments, tr("Invalid argument in %1: Empty search argument is not supported.").arg(name()));
        return false;
    }

    QFile file;
    QByteArray bytes;
    QString text;
    if (!readText(this, fileName, &file, &bytes, &text))
        return false;

    // Lines as a text-mode read gives them: every carriage return dropped,
    // the last line with or without its line feed.
    text.remove(QLatin1Char('\r'));
    QStringList lines = text.split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and an empty piece; keeping that piece would add a blank line.
    // An empty file yields no lines.
    if (text.isEmpty() || text.endsWith(QLatin1Char('\n')))
        lines.removeLast();

    QString replaced;
    replaced.reserve(text.size());
    for (const QString &line : std::as_const(lines)) {
        // Trimming serves only the comparison: a match loses its indentation too, while other
        // lines keep theirs.
        replaced += line.trimmed().startsWith(before) ? after : line;
        replaced += QLatin1Char('\n');
    }
    return writeText(this, file, fileName, bytes, replaced);
}

bool LineReplaceOperation::undoOperation()
{
    return true;
}

bool LineReplaceOperation::testOperation()
{
    return true;
}

} // namespace Karvo
