/*
 * Runs one phase of an operation and keeps its held entries in step with the result: they are held
 * after a successful perform, released before an undo and held again if that undo fails.
 * runOperation() wraps the phase in a tracer, which is created only for a type that has an action
 * word.
 */
#include "runoperation.h"

#include "operationtracer.h"

#include <common/confinement/heldentries.h>

namespace Karvo {

QString operationAction(Operation::OperationType type)
{
    switch (type) {
    case Operation::Backup:
        return QStringLiteral("backup");
    case Operation::Perform:
        return QStringLiteral("perform");
    case Operation::Undo:
        return QStringLiteral("undo");
    }
    return QString();
}

bool runOperationPhase(Operation *operation, Operation::OperationType type)
{
    switch (type) {
    case Operation::Backup:
        operation->backup();
        return true;
    case Operation::Perform:
        if (!operation->performOperation())
            return false;
        // The entries are asked for after the operation has run; a failed perform returns earlier
        // and holds nothing here.
        HeldEntries::instance().hold(operation, operation->heldEntries());
        return true;
    case Operation::Undo:
        // What the step leaves to others is theirs from its undo on; one that
        // fails keeps what it still holds.
        HeldEntries::instance().release(operation);
        if (operation->undoOperation())
            return true;
        HeldEntries::instance().hold(operation, operation->heldEntries());
        return false;
    }
    return false;
}

bool runOperation(Operation *operation, Operation::OperationType type)
{
    const QString action = operationAction(type);
    if (action.isEmpty())
        return false;
    // The tracer lives until the phase has returned its result.
    OperationTracer tracer(operation);
    tracer.trace(action);
    return runOperationPhase(operation, type);
}

} // namespace Karvo
