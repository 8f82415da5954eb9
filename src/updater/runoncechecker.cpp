#include "runoncechecker.h"

#include "processnameequals.h"
#include "sysinfo.h"

#include <common/globals.h>

#include <QDir>
#include <QFile>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

RunOnceChecker::RunOnceChecker(const QString &lockFileName)
    : m_lockFile(lockFileName)
    , m_lockFileName(lockFileName)
{
}

// Whether an entry of another user's stands at path: their lock file, which
// tells nothing of this user's instances.
static bool isOthersEntry(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && status.st_uid != ::geteuid();
}

RunOnceChecker::~RunOnceChecker()
{
    if (!m_lockFile.unlock())
        qCWarning(Karvo::lcInstallerInstallLog).noquote() << m_lockFile.errorString();
}

bool RunOnceChecker::isRunning(Conditions conditions, const QString &processName)
{
    // Only the running user's own processes count: another user's run of
    // the same program never keeps this one from starting.
    if (conditions.testFlag(ConditionFlag::ProcessList)) {
        const QList<ZvUpdater::ProcessInfo> processes = ZvUpdater::runningProcesses();
        const ProcessnameEquals sameName(processName);
        const uid_t user = ::geteuid();
        return std::count_if(processes.cbegin(), processes.cend(),
                             [&](const ZvUpdater::ProcessInfo &process) {
                                 return sameName(process) && ZvUpdater::processUser(process.id) == user;
                             }) > 1;
    }
    if (conditions.testFlag(ConditionFlag::Lockfile)) {
        if (m_lockFile.lock())
            return false;
        if (isOthersEntry(m_lockFileName)) {
            qCDebug(Karvo::lcInstallerInstallLog).noquote() << QStringLiteral("Skipping the lock file \"%1\" "
                "of another user.").arg(QDir::toNativeSeparators(m_lockFileName));
            return false;
        }
        qCWarning(Karvo::lcInstallerInstallLog).noquote() << m_lockFile.errorString();
        return true;
    }
    return false;
}
