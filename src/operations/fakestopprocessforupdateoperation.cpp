/*
 * Does nothing when performed and leaves the work to undo, which asks the core about each process
 * named in its single argument and fails with the names of those that still run.
 */
#include "fakestopprocessforupdateoperation.h"

#include <core/packagemanagercore.h>

#include <QDir>

namespace Karvo {

FakeStopProcessForUpdateOperation::FakeStopProcessForUpdateOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("FakeStopProcessForUpdate"));
}

void FakeStopProcessForUpdateOperation::backup()
{
}

bool FakeStopProcessForUpdateOperation::performOperation()
{
    return true;
}

bool FakeStopProcessForUpdateOperation::undoOperation()
{
    setError(NoError);
    if (!checkArgumentCount(1))
        return false;
    PackageManagerCore *const core = packageManager();
    if (!core) {
        setError(OperationFailed, tr("Cannot get package manager core."));
        return false;
    }

    QStringList running;
    // Empty parts drop out: "a,,b" asks about a and b, and an empty argument about none, so the
    // undo succeeds.
    const QStringList processes = arguments().first().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &process : processes) {
        if (core->isProcessRunning(process))
            running.append(QDir::toNativeSeparators(process));
    }
    if (running.isEmpty())
        return true;
    if (running.size() == 1) {
        setError(OperationFailed, tr("This process should be stopped before continuing: %1").arg(running.first()));
        return false;
    }
    // join() puts the separator only between names, so one more goes in front: a and b each get a
    // bulleted line of their own.
    const QString separator = QStringLiteral("\n   \u2022 ");
    setError(OperationFailed, tr("These processes should be stopped before continuing: %1")
        .arg(separator + running.join(separator)));
    return false;
}

bool FakeStopProcessForUpdateOperation::testOperation()
{
    return true;
}

} // namespace Karvo
