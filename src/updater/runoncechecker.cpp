#include "runoncechecker.h"

#include "processnameequals.h"
#include "sysinfo.h"

#include <common/globals.h>

#include <algorithm>

RunOnceChecker::RunOnceChecker(const QString &lockFileName)
    : m_lockFile(lockFileName)
{
}

RunOnceChecker::~RunOnceChecker()
{
    if (!m_lockFile.unlock())
        qCWarning(Karvo::lcInstallerInstallLog).noquote() << m_lockFile.errorString();
}

bool RunOnceChecker::isRunning(Conditions conditions, const QString &processName)
{
    if (conditions.testFlag(ConditionFlag::ProcessList)) {
        const QList<ZvUpdater::ProcessInfo> processes = ZvUpdater::runningProcesses();
        return std::count_if(processes.cbegin(), processes.cend(), ProcessnameEquals(processName)) > 1;
    }
    if (conditions.testFlag(ConditionFlag::Lockfile)) {
        if (m_lockFile.lock())
            return false;
        qCWarning(Karvo::lcInstallerInstallLog).noquote() << m_lockFile.errorString();
        return true;
    }
    return false;
}
