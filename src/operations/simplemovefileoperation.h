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

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

Q_SIGNALS:
    void outputTextChanged(const QString &progress);
};

} // namespace Karvo

#endif // KARVO_SIMPLEMOVEFILEOPERATION_H
