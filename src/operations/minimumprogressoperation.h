#ifndef KARVO_MINIMUMPROGRESSOPERATION_H
#define KARVO_MINIMUMPROGRESSOPERATION_H

#include "operation.h"

namespace Karvo {

// Reports its whole share of the progress as done, so that every component
// moves the progress.
class MinimumProgressOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Karvo::Operation)
    Q_DISABLE_COPY(MinimumProgressOperation)

public:
    explicit MinimumProgressOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

Q_SIGNALS:
    void progressChanged(double progress);
};

} // namespace Karvo

#endif // KARVO_MINIMUMPROGRESSOPERATION_H
