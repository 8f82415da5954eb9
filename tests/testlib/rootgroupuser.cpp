/*
 * Makes a temporary account in group 0 with useradd, looks up its uid and deletes it with userdel
 * at the end. The constructor leaves its first problem in m_failure, which decides isValid(). A
 * non-empty m_name tells the destructor that there is an account to remove. The lock is a member,
 * so it is taken before the constructor's body runs and released after the destructor's.
 */
#include "rootgroupuser.h"

#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <pwd.h>

namespace KarvoTest {

namespace {

constexpr int CommandWait = 60000;

// The command's output when it fails, empty when it succeeds.
QString runCommand(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Also false when the program could not start; the limit is 60000 ms, one minute.
    if (!process.waitForFinished(CommandWait))
        return program + QStringLiteral(" did not finish");
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return QString();
    return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
}

// Administrative commands may lie outside the search path of a test run.
QString systemCommand(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, { QStringLiteral("/usr/sbin"),
                                                                    QStringLiteral("/sbin") })
                           : found;
}

} // namespace

// The name is "tvg" and 12 random hexadecimal digits, 15 characters in all, so that it does not
// meet an existing account.
RootGroupUser::RootGroupUser(Membership membership)
    : m_membership(membership)
    , m_name(QStringLiteral("tvg") + QUuid::createUuid().toString(QUuid::Id128).left(12))
{
    const QString useradd = systemCommand(QStringLiteral("useradd"));
    if (useradd.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        m_failure = QStringLiteral("useradd and setpriv are needed to make a user in group 0");
        m_name.clear();
        return;
    }
    QStringList arguments { QStringLiteral("--no-create-home"), QStringLiteral("--no-user-group"),
        QStringLiteral("--home-dir"), QStringLiteral("/nonexistent"),
        QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin") };
    // Group 0 becomes either the account's own group or a supplementary one beside 65534.
    if (membership == Membership::PrimaryGroup)
        arguments << QStringLiteral("--gid") << QStringLiteral("0");
    else
        arguments << QStringLiteral("--gid") << QStringLiteral("65534") << QStringLiteral("--groups")
                  << QStringLiteral("0");
    m_failure = runCommand(useradd, arguments << m_name);
    if (!m_failure.isEmpty()) {
        m_name.clear();
        return;
    }
    const passwd *entry = ::getpwnam(m_name.toLocal8Bit().constData());
    if (!entry) {
        m_failure = QStringLiteral("The new user %1 cannot be found").arg(m_name);
        // The name is kept here, unlike in the failures above, because useradd succeeded and the
        // account still has to be deleted.
        return;
    }
    m_uid = entry->pw_uid;
}

RootGroupUser::~RootGroupUser()
{
    if (!m_name.isEmpty())
        runCommand(systemCommand(QStringLiteral("userdel")), { m_name });
}

bool RootGroupUser::isValid() const
{
    return m_failure.isEmpty();
}

QString RootGroupUser::failure() const
{
    return m_failure;
}

uid_t RootGroupUser::uid() const
{
    return m_uid;
}

// Use this only when isValid(), because m_uid is otherwise still 0, which is root.
QStringList RootGroupUser::command() const
{
    const QStringList user { QStringLiteral("setpriv"),
                             QStringLiteral("--reuid=%1").arg(m_uid) };
    // Group 0 is already the process's group here, so no supplementary groups are needed. In the
    // other case --init-groups loads them from the group database, which is what brings group 0
    // in.
    if (m_membership == Membership::PrimaryGroup)
        return user + QStringList { QStringLiteral("--regid=0"), QStringLiteral("--clear-groups") };
    return user + QStringList { QStringLiteral("--regid=65534"), QStringLiteral("--init-groups") };
}

} // namespace KarvoTest
