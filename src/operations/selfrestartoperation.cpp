/*
 * Sets the process-wide flag that SelfRestarter keeps for quitting, and puts its earlier state
 * back on undo. The backup has to run before the operation is performed, or it would keep the new
 * state instead of the earlier one.
 */
#include "selfrestartoperation.h"

#include <core/packagemanagercore.h>
#include <updater/selfrestarter.h>

namespace Karvo {

static const QString scPreviousSelfRestart = QStringLiteral("PreviousSelfRestart");

SelfRestartOperation::SelfRestartOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("SelfRestart"));
}

void SelfRestartOperation::backup()
{
    setValue(scPreviousSelfRestart, SelfRestarter::restartOnQuit());
}

bool SelfRestartOperation::performOperation()
{
    PackageManagerCore *const core = packageManager();
    // The core is needed to tell whether this is a maintenance run, so a missing one is an error
    // rather than a no.
    if (!core) {
        setError(OperationFailed, tr("Installer object needed in operation %1 is empty.").arg(name()));
        return false;
    }
    if (!core->isMaintainer()) {
        setError(OperationFailed, tr("Self Restart: Only valid within updater or package manager mode."));
        return false;
    }
    if (!arguments().isEmpty()) {
        setError(InvalidArguments, tr("Self Restart: Invalid arguments"));
        return false;
    }
    SelfRestarter::setRestartOnQuit(true);
    return SelfRestarter::restartOnQuit();
}

bool SelfRestartOperation::undoOperation()
{
    // Without a stored value toBool() gives false, so the flag is then cleared.
    SelfRestarter::setRestartOnQuit(value(scPreviousSelfRestart).toBool());
    return true;
}

bool SelfRestartOperation::testOperation()
{
    return true;
}

} // namespace Karvo
