/*
 * An undoable step that appends text to a file: performing records a backup itself if none is
 * recorded yet, and writes nothing when that fails.
 */
#ifndef ZVUPDATER_APPENDFILEOPERATION_H
#define ZVUPDATER_APPENDFILEOPERATION_H

#include "updateoperation.h"

namespace ZvUpdater {

class AppendFileOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(ZvUpdater::AppendFileOperation)

public:
    explicit AppendFileOperation(Karvo::PackageManagerCore *core);
    ~AppendFileOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    Karvo::HeldEntries::Holding heldEntries() const override;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_APPENDFILEOPERATION_H
