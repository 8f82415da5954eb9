#ifndef ZVUPDATER_MKDIROPERATION_H
#define ZVUPDATER_MKDIROPERATION_H

#include "updateoperation.h"

namespace ZvUpdater {

class MkdirOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(ZvUpdater::MkdirOperation)

public:
    explicit MkdirOperation(Karvo::PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Karvo::HeldEntries::Holding heldEntries() const override;

    // The directory that undoing removes, with what it holds.
    QString directoryToRemove() const;

private:
    QString topToRemove(const QString &dirName) const;
};

// The folders from directory up to createdDir, the topmost that a Mkdir of
// directory made (its "createddir"), both included; none where it made none.
QStringList madeFolders(const QString &directory, const QString &createdDir);

} // namespace ZvUpdater

#endif // ZVUPDATER_MKDIROPERATION_H
