#ifndef KARVO_ENVIRONMENTVARIABLEOPERATION_H
#define KARVO_ENVIRONMENTVARIABLEOPERATION_H

#include "operation.h"

namespace Karvo {

// Sets a variable for the programs the installation starts; the installer's
// own environment stays as it is.
class EnvironmentVariableOperation : public Operation
{
public:
    explicit EnvironmentVariableOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Karvo

#endif // KARVO_ENVIRONMENTVARIABLEOPERATION_H
