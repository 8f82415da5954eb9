/*
 * Hands each path of one comma-separated argument to the package manager core to kill, in perform
 * and undo alike, keeping no record of what was ended.
 */
#include "stopprocessforupdateoperation.h"

#include <core/packagemanagercore.h>

namespace Karvo {

StopProcessForUpdateOperation::StopProcessForUpdateOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("StopProcessForUpdate"));
}

void StopProcessForUpdateOperation::backup()
{
}

bool StopProcessForUpdateOperation::performOperation()
{
    setError(NoError);
    if (!checkArgumentCount(1, 1, QLatin1String("<comma separated list of executable paths>")))
        return false;
    PackageManagerCore *const core = packageManager();
    if (!core) {
        setError(OperationFailed, tr("Cannot get package manager core."));
        return false;
    }

    // Empty parts are dropped but spaces stay: "a,,b" gives "a" and "b", while "a, b" gives "a"
    // and " b".
    const QStringList paths = arguments().first().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &path : paths) {
        // The first failure ends the step; later paths are not tried.
        if (!core->killProcess(path, 5000)) {
            setError(OperationFailed, tr("Could not terminate process \"%1\"").arg(path));
            return false;
        }
    }
    return true;
}

bool StopProcessForUpdateOperation::undoOperation()
{
    // So an undo can fail for the same reasons as a perform.
    return performOperation();
}

bool StopProcessForUpdateOperation::testOperation()
{
    return true;
}

} // namespace Karvo
