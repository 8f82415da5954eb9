/*
 * Changes nothing on the system: perform and undo each emit a progress of 1.0 and succeed, and
 * backup keeps nothing because there is nothing to restore.
 */
#include "minimumprogressoperation.h"

namespace Karvo {

MinimumProgressOperation::MinimumProgressOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("MinimumProgress"));
}

void MinimumProgressOperation::backup()
{
}

bool MinimumProgressOperation::performOperation()
{
    emit progressChanged(1.0);
    return true;
}

bool MinimumProgressOperation::undoOperation()
{
    emit progressChanged(1.0);
    return true;
}

bool MinimumProgressOperation::testOperation()
{
    return true;
}

} // namespace Karvo
