#ifndef KARVO_SIMPLEMOVEFILEOPERATION_H
#define KARVO_SIMPLEMOVEFILEOPERATION_H

#include "operation.h"

namespace Karvo {

// Moves one file to a new path, replacing a file there, and moves it back on
// undo.
class SimpleMoveFileOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Karvo::Operation)

public:
    explicit SimpleMoveFileOperation(PackageManagerCore *core);
    ~SimpleMoveFileOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool hasRunBackups() const override;
    void discardRunBackups() override;
    bool testOperation() override;
    void settle() override;
    Karvo::HeldEntries::Holding heldEntries() const override;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);

private:
    // What stood at the target and gave way, waiting under a backup name
    // beside it for a rollback in the same run, and its identity; it goes
    // with the object.
    QString m_setAside;
    QString m_setAsideIdentity;
};

} // namespace Karvo

#endif // KARVO_SIMPLEMOVEFILEOPERATION_H
