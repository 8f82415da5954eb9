#ifndef KARVO_STOPPROCESSFORUPDATEOPERATION_H
#define KARVO_STOPPROCESSFORUPDATEOPERATION_H

#include "operation.h"

namespace Karvo {

// Ends the installation's programs, named by their executable paths, before
// files are changed; undo ends them again.
class StopProcessForUpdateOperation : public Operation
{
public:
    explicit StopProcessForUpdateOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Karvo

#endif // KARVO_STOPPROCESSFORUPDATEOPERATION_H
