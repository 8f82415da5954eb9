#ifndef KARVO_CREATELINKOPERATION_H
#define KARVO_CREATELINKOPERATION_H

#include "operation.h"

namespace Karvo {

// Makes a symbolic link to a target, with the link's missing parents, and
// removes the link it made on undo.
class CreateLinkOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Karvo::CreateLinkOperation)

public:
    explicit CreateLinkOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    HeldEntries::Holding heldEntries() const override;

private:
    // The folders this object's perform made for the link, a folder before
    // its parent; a stored operation rebuilt for a later run has none.
    QStringList m_madeDirectories;
};

} // namespace Karvo

#endif // KARVO_CREATELINKOPERATION_H
