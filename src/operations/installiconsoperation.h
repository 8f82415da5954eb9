#ifndef KARVO_INSTALLICONSOPERATION_H
#define KARVO_INSTALLICONSOPERATION_H

#include "operation.h"

namespace Karvo {

// Moves a tree of icons into the "icons" folder of a data directory,
// optionally renaming each file after a vendor prefix. Icons it replaces
// are backed up; the undo moves the icons back, restores the backups and
// removes the folders it made.
class InstallIconsOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Karvo::Operation)

public:
    explicit InstallIconsOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    HeldEntries::Holding heldEntries() const override;

    // The icon folder, chosen on first use and kept as the value "directory".
    QString targetDirectory();

Q_SIGNALS:
    void outputTextChanged(const QString &progress);
};

} // namespace Karvo

#endif // KARVO_INSTALLICONSOPERATION_H
