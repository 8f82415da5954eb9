#ifndef KARVO_LICENSEOPERATION_H
#define KARVO_LICENSEOPERATION_H

#include "operation.h"

namespace Karvo {

// Writes a component's licence texts into "Licenses" below the target
// directory, one file per licence, and deletes them on undo; a licence that
// another installed component holds gets that component's text back.
class LicenseOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Karvo::LicenseOperation)

public:
    explicit LicenseOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    HeldEntries::Holding heldEntries() const override;
};

} // namespace Karvo

#endif // KARVO_LICENSEOPERATION_H
