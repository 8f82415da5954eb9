#ifndef KARVO_RUNOPERATION_H
#define KARVO_RUNOPERATION_H

#include <operations/operation.h>

namespace Karvo {

// The action word of a phase in the installation log; empty for no phase.
QString operationAction(Operation::OperationType type);

// Runs one phase: a backup always reports true, perform and undo report the
// operation's result, any other value false without touching the operation.
// A step performed holds its entries (HeldEntries) until its undo starts.
bool runOperationPhase(Operation *operation, Operation::OperationType type);

// The same, traced into the installation log.
bool runOperation(Operation *operation, Operation::OperationType type);

} // namespace Karvo

#endif // KARVO_RUNOPERATION_H
