#ifndef KARVO_REPLACEOPERATION_H
#define KARVO_REPLACEOPERATION_H

#include "operation.h"

namespace Karvo {

// Replaces every occurrence of a text, or every match of a regular
// expression, in a text file. Keeps nothing for an undo.
class ReplaceOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Karvo::ReplaceOperation)

public:
    explicit ReplaceOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Karvo

#endif // KARVO_REPLACEOPERATION_H
