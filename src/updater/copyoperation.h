/*
 * Declares an update operation that supplies its own backup(), performOperation() and
 * undoOperation(), and also overrides settle() and heldEntries(), which DeleteOperation leaves to
 * their shared base class.
 */
#ifndef ZVUPDATER_COPYOPERATION_H
#define ZVUPDATER_COPYOPERATION_H

#include "updateoperation.h"

namespace ZvUpdater {

class CopyOperation : public UpdateOperation
{
    // Gives tr() this class as its translation context without needing Q_OBJECT.
    Q_DECLARE_TR_FUNCTIONS(ZvUpdater::CopyOperation)

public:
    explicit CopyOperation(Karvo::PackageManagerCore *core);
    ~CopyOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool hasRunBackups() const override;
    void discardRunBackups() override;
    bool testOperation() override;
    QDomDocument toXml() const override;
    void settle() override;
    Karvo::HeldEntries::Holding heldEntries() const override;

    QString sourcePath() const;
    QString destinationPath() const;

private:
    QString copiedPath() const;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_COPYOPERATION_H
