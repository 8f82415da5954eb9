#ifndef KARVO_CREATEDESKTOPENTRYOPERATION_H
#define KARVO_CREATEDESKTOPENTRYOPERATION_H

#include "operation.h"

namespace Karvo {

// Writes a desktop entry into the "applications" folder of a data directory,
// keeping a copy of the entry it replaces, which the undo puts back. The
// undo also removes the folders made for the entry, once empty.
class CreateDesktopEntryOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Karvo::CreateDesktopEntryOperation)

public:
    explicit CreateDesktopEntryOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    HeldEntries::Holding heldEntries() const override;

    // The entry's full path. A relative name goes into the applications
    // folder chosen on first use and kept as the value "directory".
    QString absoluteFileName();
};

} // namespace Karvo

#endif // KARVO_CREATEDESKTOPENTRYOPERATION_H
