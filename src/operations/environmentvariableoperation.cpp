/*
 * Sets a temporary value in the updater's environment and takes it back on undo. Perform first
 * keeps the previous value with the operation; undo reads it to choose between setting it again
 * and removing the name.
 */
#include "environmentvariableoperation.h"

#include <updater/environment.h>

namespace Karvo {

static const QString scOldValue = QStringLiteral("oldvalue");

EnvironmentVariableOperation::EnvironmentVariableOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("EnvironmentVariable"));
}

void EnvironmentVariableOperation::backup()
{
}

// A name that had no value anywhere keeps "oldvalue" null, so that undo
// removes it again.
bool EnvironmentVariableOperation::performOperation()
{
    if (!checkArgumentCount(2, 4))
        return false;
    const QStringList args = arguments();
    const QString &name = args.at(0);
    ZvUpdater::Environment &environment = ZvUpdater::Environment::instance();
    const QString oldValue = environment.value(name);
    // A QVariant made from a null string would still be valid, so the invalid one is stored
    // explicitly; an old value that was empty but not null is set again.
    setValue(scOldValue, oldValue.isNull() ? QVariant() : QVariant(oldValue));
    environment.setTemporaryValue(name, args.at(1));
    return true;
}

bool EnvironmentVariableOperation::undoOperation()
{
    const QStringList args = arguments();
    if (args.size() < 2 || args.size() > 4)
        return false;
    const QString &name = args.at(0);
    ZvUpdater::Environment &environment = ZvUpdater::Environment::instance();
    // A value changed since perform is left as it is, and undo still succeeds.
    if (environment.value(name) != args.at(1))
        return true;
    const QVariant oldValue = value(scOldValue);
    if (oldValue.isValid())
        environment.setTemporaryValue(name, oldValue.toString());
    else
        environment.removeTemporaryValue(name);
    return true;
}

bool EnvironmentVariableOperation::testOperation()
{
    return true;
}

} // namespace Karvo
