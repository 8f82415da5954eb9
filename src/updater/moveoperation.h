/*
 * Moves a file as an undoable step: performOperation() copies it to the destination and keeps the
 * source under a second name, from which undoOperation() can rename it back.
 */
#ifndef ZVUPDATER_MOVEOPERATION_H
#define ZVUPDATER_MOVEOPERATION_H

#include "updateoperation.h"

namespace ZvUpdater {

class MoveOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(ZvUpdater::MoveOperation)

public:
    explicit MoveOperation(Karvo::PackageManagerCore *core);
    // Discards the run's backups, so a rollback that needs them must come first.
    ~MoveOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool hasRunBackups() const override;
    void discardRunBackups() override;
    bool testOperation() override;
    QDomDocument toXml() const override;
    void settle() override;
    Karvo::HeldEntries::Holding heldEntries() const override;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_MOVEOPERATION_H
