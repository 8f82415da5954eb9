/*
 * Rewrites a text file with a search text or pattern replaced. The arguments are file, search,
 * replacement and an optional mode, and they are checked in full before the file is opened, so a
 * wrong call leaves it untouched. Undoing succeeds without changing the file back.
 */
#include "replaceoperation.h"

#include "textfileoperations.h"

#include <QRegularExpression>

namespace Karvo {

ReplaceOperation::ReplaceOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("Replace"));
}

void ReplaceOperation::backup()
{
}

bool ReplaceOperation::performOperation()
{
    if (!checkArgumentCount(3, 4))
        return false;

    const QStringList args = parsePerformOperationArguments();
    const QString fileName = args.at(0);
    const QString before = args.at(1);
    const QString after = args.at(2);
    // A fourth argument that is absent or empty both read as empty here and mean string mode.
    const QString mode = args.value(3).isEmpty() ? QStringLiteral("string") : args.at(3);

    if (before.isEmpty()) {
        setError(InvalidArguments, tr("Current search argument calling \"%1\" with empty search argument is not "
            "supported.").arg(name()));
        return false;
    }
    if (mode != QLatin1String("string") && mode != QLatin1String("regex")) {
        setError(InvalidArguments, tr("Current mode argument calling \"%1\" with arguments \"%2\" is not supported. "
            "Please use string or regex.").arg(name(), arguments().join(QLatin1String("; "))));
        return false;
    }
    // In string mode the pattern is empty, which is valid, so the check below can only reject a
    // regex.
    const QRegularExpression expression(mode == QLatin1String("regex") ? before : QString());
    if (!expression.isValid()) {
        setError(InvalidArguments, tr("Invalid regular expression in %1: %2").arg(name(), expression.errorString()));
        return false;
    }

    QFile file;
    QByteArray bytes;
    QString text;
    if (!readText(this, fileName, &file, &bytes, &text))
        return false;
    // With a regex, \1 in the replacement stands for the first captured group; in string mode it
    // is inserted as it is.
    if (mode == QLatin1String("regex"))
        text.replace(expression, after);
    else
        text.replace(before, after);
    return writeText(this, file, fileName, bytes, text);
}

bool ReplaceOperation::undoOperation()
{
    return true;
}

bool ReplaceOperation::testOperation()
{
    return true;
}

} // namespace Karvo
