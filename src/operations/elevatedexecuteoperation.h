#ifndef KARVO_ELEVATEDEXECUTEOPERATION_H
#define KARVO_ELEVATEDEXECUTEOPERATION_H

#include "operation.h"

#include <memory>

namespace Karvo {

// Runs a program on perform and, after "UNDOEXECUTE", another on undo. The
// arguments keep their placeholders until each run, and the programs run
// through the process wrapper, so with administrator rights while they are
// held. A cancel ends the perform's program; the undo's runs to its end.
class ElevatedExecuteOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Karvo::Operation)
    Q_DISABLE_COPY(ElevatedExecuteOperation)

public:
    explicit ElevatedExecuteOperation(PackageManagerCore *core);
    ~ElevatedExecuteOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

Q_SIGNALS:
    void cancelProcess();
    void outputTextChanged(const QString &text);

public Q_SLOTS:
    void cancelOperation();

private:
    class Private;
    Q_PRIVATE_SLOT(d, void readProcessOutput())
    std::unique_ptr<Private> const d;
};

} // namespace Karvo

#endif // KARVO_ELEVATEDEXECUTEOPERATION_H
