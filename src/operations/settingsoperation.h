#ifndef KARVO_SETTINGSOPERATION_H
#define KARVO_SETTINGSOPERATION_H

#include "operation.h"
#include "settingskey.h"

#include <optional>

namespace Karvo {

// Sets, removes, or adds or removes a list element of, one key of an INI
// file. Its arguments keep their placeholders, so that the undo works on the
// file the variables name at that time.
class SettingsOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Karvo::SettingsOperation)

public:
    explicit SettingsOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    qint64 undoStagingSize() override;
    HeldEntries::Holding heldEntries() const override;

    bool checkArguments();
    // The key that the step changed, once performed.
    std::optional<SettingsKey> changedKey();

private:
    QString replaced(const QString &text) const;
    // The file that the undo changes: the path as the variables of this run
    // name it.
    QString undoPath();
    // Whether the file is the installation's made one, which the undo
    // removes once empty and no other step holds it.
    bool isMadeFile() const;
};

} // namespace Karvo

#endif // KARVO_SETTINGSOPERATION_H
