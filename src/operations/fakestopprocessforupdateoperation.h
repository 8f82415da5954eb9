#ifndef KARVO_FAKESTOPPROCESSFORUPDATEOPERATION_H
#define KARVO_FAKESTOPPROCESSFORUPDATEOPERATION_H

#include "operation.h"

namespace Karvo {

// Recorded after a component's operations when it asks for programs to be
// stopped: its undo fails while any of them still runs.
class FakeStopProcessForUpdateOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Karvo::Operation)
    Q_DISABLE_COPY(FakeStopProcessForUpdateOperation)

public:
    explicit FakeStopProcessForUpdateOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Karvo

#endif // KARVO_FAKESTOPPROCESSFORUPDATEOPERATION_H
