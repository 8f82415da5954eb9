#ifndef KARVO_CREATESHORTCUTOPERATION_H
#define KARVO_CREATESHORTCUTOPERATION_H

#include "operation.h"

namespace Karvo {

// Prepares a shortcut's link location: its missing folders are made. No
// shortcut file is written on this platform, so what stands at the location
// stays; the undo removes the folders it made.
class CreateShortcutOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Karvo::CreateShortcutOperation)

public:
    explicit CreateShortcutOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    HeldEntries::Holding heldEntries() const override;

private:
    // Takes the key=value settings out of the arguments, once.
    void ensureOptionalArgumentsRead();

    bool m_optionalArgumentsRead = false;
    QString m_iconId;
    QString m_iconPath;
    QString m_workingDirectory;
    QString m_description;
};

} // namespace Karvo

#endif // KARVO_CREATESHORTCUTOPERATION_H
