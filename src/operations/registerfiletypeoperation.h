#ifndef KARVO_REGISTERFILETYPEOPERATION_H
#define KARVO_REGISTERFILETYPEOPERATION_H

#include "operation.h"

namespace Karvo {

// File types are not registered on this platform: perform and undo fail.
class RegisterFileTypeOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Karvo::Operation)

public:
    explicit RegisterFileTypeOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Karvo

#endif // KARVO_REGISTERFILETYPEOPERATION_H
