/*
 * Removes an empty folder as an undoable step: performOperation() records whether it went and its
 * ownership, and undoOperation() makes it again from that record.
 */
#ifndef ZVUPDATER_RMDIROPERATION_H
#define ZVUPDATER_RMDIROPERATION_H

#include "updateoperation.h"

namespace ZvUpdater {

class RmdirOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(ZvUpdater::RmdirOperation)

public:
    explicit RmdirOperation(Karvo::PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_RMDIROPERATION_H
