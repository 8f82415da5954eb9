#ifndef RUNONCECHECKER_H
#define RUNONCECHECKER_H

#include "lockfile.h"

#include <QFlags>

// The single-instance check: by a lock file held for the checker's lifetime,
// or by the list of the running user's processes. Another user's lock file
// at the name is no instance of this user's, and is passed over.
class RunOnceChecker
{
    Q_DISABLE_COPY(RunOnceChecker)

public:
    enum class ConditionFlag {
        Lockfile = 0x01,
        ProcessList = 0x02
    };
    Q_DECLARE_FLAGS(Conditions, ConditionFlag)

    explicit RunOnceChecker(const QString &lockFileName);
    ~RunOnceChecker();

    bool isRunning(Conditions conditions, const QString &processName);

private:
    ZvUpdater::LockFile m_lockFile;
    QString m_lockFileName;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(RunOnceChecker::Conditions)

#endif // RUNONCECHECKER_H
