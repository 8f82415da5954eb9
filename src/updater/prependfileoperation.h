/*
 * Puts text before a file's content as an undoable step: performOperation() reads the whole file,
 * empties it, then writes the text followed by the old content.
 */
#ifndef ZVUPDATER_PREPENDFILEOPERATION_H
#define ZVUPDATER_PREPENDFILEOPERATION_H

#include "updateoperation.h"

namespace ZvUpdater {

class PrependFileOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(ZvUpdater::PrependFileOperation)

public:
    explicit PrependFileOperation(Karvo::PackageManagerCore *core);
    ~PrependFileOperation() override;

    // performOperation() does the same when nothing was recorded before.
    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Karvo::HeldEntries::Holding heldEntries() const override;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_PREPENDFILEOPERATION_H
