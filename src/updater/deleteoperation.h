/*
 * An update step that deletes one file but keeps a backup beside it, which undoOperation() renames
 * back into place and the destructor discards.
 */
#ifndef ZVUPDATER_DELETEOPERATION_H
#define ZVUPDATER_DELETEOPERATION_H

#include "updateoperation.h"

namespace ZvUpdater {

class DeleteOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(ZvUpdater::DeleteOperation)

public:
    explicit DeleteOperation(Karvo::PackageManagerCore *core);
    ~DeleteOperation() override;

    // Optional beforehand: performOperation() calls it when no backup stands.
    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool hasRunBackups() const override;
    void discardRunBackups() override;
    bool testOperation() override;
    QDomDocument toXml() const override;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_DELETEOPERATION_H
