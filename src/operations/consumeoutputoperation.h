#ifndef KARVO_CONSUMEOUTPUTOPERATION_H
#define KARVO_CONSUMEOUTPUTOPERATION_H

#include "operation.h"

namespace Karvo {

// Runs a program and stores what it writes to standard output, trimmed, as
// a value of the core.
class ConsumeOutputOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Karvo::ConsumeOutputOperation)

public:
    explicit ConsumeOutputOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Karvo

#endif // KARVO_CONSUMEOUTPUTOPERATION_H
