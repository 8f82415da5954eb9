#ifndef KARVO_SELFRESTARTOPERATION_H
#define KARVO_SELFRESTARTOPERATION_H

#include "operation.h"

namespace Karvo {

// Asks the maintenance tool to start itself again when it exits.
class SelfRestartOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Karvo::SelfRestartOperation)

public:
    explicit SelfRestartOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Karvo

#endif // KARVO_SELFRESTARTOPERATION_H
