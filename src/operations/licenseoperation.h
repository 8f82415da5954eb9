#ifndef KARVO_LICENSEOPERATION_H
#define KARVO_LICENSEOPERATION_H

#include "operation.h"

namespace Karvo {

// Writes a component's licence texts into "Licenses" below the target
// directory, one file per licence, and deletes them on undo.
class LicenseOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Karvo::LicenseOperation)

public:
    explicit LicenseOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Karvo

#endif // KARVO_LICENSEOPERATION_H
