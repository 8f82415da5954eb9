/*
 * Refuses its work on this platform: performing sets an error code and a message, undoing sets the
 * message alone, and both return false, while the test still reports success.
 */
#include "registerfiletypeoperation.h"

namespace Karvo {

RegisterFileTypeOperation::RegisterFileTypeOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("RegisterFileType"));
}

void RegisterFileTypeOperation::backup()
{
}

bool RegisterFileTypeOperation::performOperation()
{
    setError(OperationFailed, tr("Registering file types is only supported on Windows."));
    return false;
}

bool RegisterFileTypeOperation::undoOperation()
{
    setErrorString(tr("Registering file types is only supported on Windows."));
    return false;
}

bool RegisterFileTypeOperation::testOperation()
{
    return true;
}

} // namespace Karvo
