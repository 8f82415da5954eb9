#ifndef KARVO_LINEREPLACEOPERATION_H
#define KARVO_LINEREPLACEOPERATION_H

#include "operation.h"

namespace Karvo {

// Replaces every line of a text file that begins, indentation aside, with a
// text. Keeps nothing for an undo.
class LineReplaceOperation : public Operation
{
    Q_DECLARE_TR_FUNCTIONS(Karvo::LineReplaceOperation)

public:
    explicit LineReplaceOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Karvo

#endif // KARVO_LINEREPLACEOPERATION_H
