#include "runoperation.h"

#include "operationtracer.h"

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
        return operation->performOperation();
    case Operation::Undo:
        return operation->undoOperation();
    }
    return false;
}

bool runOperation(Operation *operation, Operation::OperationType type)
{
    const QString action = operationAction(type);
    if (action.isEmpty())
        return false;
    OperationTracer tracer(operation);
    tracer.trace(action);
    return runOperationPhase(operation, type);
}

} // namespace Karvo
